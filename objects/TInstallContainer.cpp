#include "objects/TInstallContainer.h"

#include <algorithm>

#include "objects/TFileContainer.h"
#include "paths/TPathSpecifier.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "routines/routines_Registry.h"
#include "routines/routines_Strings.h"

namespace kv {

const TEnumInfo InstallTypeInfo{"TInstallType", {"itFull", "itDefault", "itCompact", "itAlways", "itCustom"}};

namespace {

IInstallDriver* gCurrentDriver = nullptr;
bool gDeferRegistrations = false;

// The standard specifier that makes an object install into its container's folder.
constexpr const char* kContainerDestDir = "TpsContainerDestDir";

}  // namespace

KV_REGISTER_CLASS(TMessageParameter, TObject) {}

IInstallDriver* CurrentInstallDriver() { return gCurrentDriver; }
void SetCurrentInstallDriver(IInstallDriver* driver) {
    gCurrentDriver = driver;
    SetCurrentPathDriver(driver);
}

// ---- process-wide lists ------------------------------------------------------------------

int TInstallContainerList::Add(TInstallContainer* item) {
    if (!item) throw IEContainerList("Cannot add a blank entry to the TInstallContainerList object");
    return TIndexedRefList::Add(item);
}

int TCustomInstallFileList::Add(TCustomInstallFile* item) {
    if (!item) throw IECustomInstallFileList("Cannot add a blank entry to the TCustomInstallFileList object");
    return TIndexedRefList::Add(item);
}

// Created on first use and kept to the end of the process, like the unit's globals.
TInstallContainerList& InstallContainerList() {
    static TInstallContainerList list;
    return list;
}

TCustomInstallFileList& InstallFileList() {
    static TCustomInstallFileList list;
    return list;
}

bool DeferRegistrations() { return gDeferRegistrations; }
void SetDeferRegistrations(bool value) { gDeferRegistrations = value; }

TCustomInstallFileList& DeferredRegistrations() {
    static TCustomInstallFileList list;
    return list;
}

namespace {
// The containers that hear of every destruction, not only of their neighbours in the tree.
TInstallContainerList& DestructionListeners() {
    static TInstallContainerList list;
    return list;
}
}  // namespace

// ---- TInstallContainer -----------------------------------------------------------------------

KV_REGISTER_CLASS(TInstallContainer, TComponent) {}

namespace {
// The standard path specifiers exist before the first container of a form is made.
TComponent* PrepareOwner(TComponent* owner) {
    CreateMissingStandardSpecifiers(owner);
    return owner;
}
}  // namespace

TInstallContainer::TInstallContainer(TComponent* owner) : TComponent(PrepareOwner(owner)) {
    InstallContainerList().Add(this);
}

TInstallContainer::~TInstallContainer() { NotifyContainerDestroyed(); }

void TInstallContainer::NotifyContainerDestroyed() {
    if (FDestroyNotified) return;
    FDestroyNotified = true;
    auto& list = InstallContainerList();
    list.Remove(this);
    DestructionListeners().Remove(this);
    // Only the containers linked to this one can be concerned; they hear it in the
    // order of the process-wide list, from the last, as a walk over all would reach them.
    std::vector<TInstallContainer*> targets = FListedIn;
    targets.insert(targets.end(), FHelpers.begin(), FHelpers.end());
    if (auto* obj = dynamic_cast<TInstallObject*>(this); obj && obj->Container()) targets.push_back(obj->Container());
    targets.insert(targets.end(), DestructionListeners().begin(), DestructionListeners().end());
    std::vector<std::pair<size_t, TInstallContainer*>> ordered;
    for (TInstallContainer* c : targets)
        if (c != this && list.Contains(c)) ordered.emplace_back(list.RawPosition(c), c);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    for (auto& [pos, c] : ordered)
        if (list.Contains(c)) c->ContainerDestroyed(this);  // an earlier one may have freed it
    for (TInstallContainer* h : FHelpers) {
        auto& in = h->FListedIn;
        in.erase(std::remove(in.begin(), in.end(), this), in.end());
    }
    FHelpers.Clear();
    FOrderState = osNumbered;
}

void TInstallContainer::HearEveryContainerDestroyed() {
    if (!FDestroyNotified && !DestructionListeners().Contains(this)) DestructionListeners().Add(this);
}

void TInstallContainer::StoreOrder(int32_t value) {
    FOrder = value;
    for (TInstallContainer* c : FListedIn) c->FOrderState = osUnknown;
}

void TInstallContainer::SetDestDir(const std::string& value) { FDestDir = value; }

void TInstallContainer::SetDestDirType(TCustomPathSpecifier* value) {
    DestDirTypeSet = true;
    if (!InState(csLoading) && value) value->Validate(this);
    SetReference(FDestDirType, value);
}

int TInstallContainer::FileContainerCount() const { return CompCount(TFileContainer::StaticClass()); }

TFileContainer* TInstallContainer::FileContainers(int index) const {
    return static_cast<TFileContainer*>(Comp(index, TFileContainer::StaticClass()));
}

void TInstallContainer::ContainerDestroyed(TInstallContainer* container) {
    if (auto* obj = dynamic_cast<TInstallObject*>(container)) RemoveHelper(obj);
}

void TInstallContainer::ShowStatusMessage(const std::string& text) {
    TMessageParameter param(text);
    NotifyHelpers(this, ncStatusMessage, &param);
}

void TInstallContainer::ClearStatusMessage() { NotifyHelpers(this, ncClearStatusMessage, nullptr); }

void TInstallContainer::DoInformationEventControl(TObject*, int32_t, TObject*) {}

void TInstallContainer::ReceiveMessage(TObject*, int32_t, TObject*) {}

std::string TInstallContainer::GetDestDir() {
    std::string path;
    RemoveBackslash(FDestDirType ? FDestDirType->GetPath(this) + FDestDir : FDestDir, path);
    return path;
}

int32_t TInstallContainer::RegisteredType() const {
    throw IEInstallContainer("Class must declare a registered type");
}

TInstallObject* TInstallContainer::Helpers(int index) const {
    if (index < 0 || index >= FHelpers.Count())
        throw IEInstallContainer(
            "Tried to reference a helper component in the following component: %s. The following index was used: %d",
            {Name(), index});
    return FHelpers[index];
}

int TInstallContainer::CompCount(const TClass* componentType) const {
    int n = 0;
    for (TInstallObject* h : FHelpers)
        if (h->InheritsFrom(componentType)) ++n;
    return n;
}

TInstallObject* TInstallContainer::Comp(int index, const TClass* componentType) const {
    int n = 0;
    for (TInstallObject* h : FHelpers) {
        if (!h->InheritsFrom(componentType)) continue;
        if (n++ == index) return h;
    }
    // The component type is shown by its class name in place of the second number.
    std::string fmt = TranslateText(
        "Bad call to the Comp procedure which returns a TInstallObject for a TInstallContainer component. The "
        "parameters are probably reversed. Index: %d, ComponentType: %d");
    size_t at = fmt.rfind("%d");
    if (at != std::string::npos) fmt.replace(at, 2, "%s");
    throw IEInstallContainer(Format(fmt, {index, componentType ? componentType->Name : std::string("nil")}));
}

void TInstallContainer::FreeHelpers(const TClass* componentType) {
    for (int i = FHelpers.Count() - 1; i >= 0; --i) {
        if (i >= FHelpers.Count()) continue;
        TInstallObject* h = FHelpers[i];
        if (h->InheritsFrom(componentType)) delete h;  // it leaves the list through ContainerDestroyed
    }
}

void TInstallContainer::NotifyHelpers(TObject* sender, int32_t code, TObject* po) {
    // Helpers are ordered by registered type, so the dialog managers are one run found by
    // bisection, not a walk over every install file. By index: a receiver may run dialogs
    // that change the tree, so the run's end is checked afresh at each step.
    for (int i = TypeRange(rtDialog).first; i < FHelpers.Count(); ++i) {
        TInstallObject* h = FHelpers[i];
        if (h->FHelperType > rtDialog) break;
        if (h->RegisteredType() == rtDialog) h->ReceiveMessage(sender, code, po);
    }
}

void TInstallContainer::AddHelper(TInstallObject* obj) {
    if (!obj) throw IEInstallContainer("Cannot add a blank base helper component to %s", {Name()});
    if (obj == this) throw IEInstallContainer("Circular reference");
    // The chain above this container; it holds no cycle, as every link passed this test.
    for (TInstallContainer* c = this; auto* o = dynamic_cast<TInstallObject*>(c);) {
        c = o->Container();
        if (!c) break;
        if (c == obj) throw IEInstallContainer("Circular reference");
    }
    const int32_t type = obj->RegisteredType();
    const int32_t order = obj->Order();
    // The first helper of a greater type, or of this type whose Order is not below the
    // object's (unless that is -1, which goes last): helpers of smaller types never stop
    // the walk, so only this type's run is searched.
    auto [first, last] = TypeRange(type);
    int pos = last;
    auto& items = FHelpers.Items();
    if (order != -1) {
        if (FOrderState == osUnknown) FOrderState = ScanOrderState();
        if (FOrderState == osUnsorted) {
            for (int i = first; i < last; ++i)
                if (items[i]->Order() >= order) {
                    pos = i;
                    break;
                }
        } else {
            pos = static_cast<int>(std::partition_point(items.begin() + first, items.begin() + last,
                                                        [&](const TInstallObject* h) { return h->Order() < order; }) -
                                   items.begin());
        }
    }
    const bool wasNumbered = FOrderState == osNumbered;
    if (FOrderState == osSorted || FOrderState == osNumbered)
        FOrderState = order == -1 && pos > first && items[pos - 1]->Order() > -1 ? osUnsorted : osSorted;
    FHelpers.Insert(pos, obj);
    obj->FHelperType = type;
    obj->FListedIn.push_back(this);
    if (InState(csLoading)) return;
    if (wasNumbered) RenumberFrom(pos, type);
    else RenumberHelpers();
}

void TInstallContainer::RemoveHelper(TInstallObject* obj) {
    if (!obj) return;
    const int pos = FindHelper(obj);
    if (pos < 0) {
        if (!InState(csLoading) && FOrderState != osNumbered) RenumberHelpers();
        return;
    }
    const bool wasNumbered = FOrderState == osNumbered;
    if (FOrderState == osUnsorted) FOrderState = osUnknown;  // the only descent may have gone
    FHelpers.Delete(pos);
    auto& in = obj->FListedIn;
    in.erase(std::find(in.begin(), in.end(), this));
    // A container that goes with its owner keeps no order worth renumbering.
    if (InState(csLoading) || InState(csDestroying)) {
        if (wasNumbered) FOrderState = osSorted;
        return;
    }
    if (wasNumbered) RenumberFrom(pos, obj->FHelperType);
    else RenumberHelpers();
}

void TInstallContainer::RenumberHelpers() {
    int32_t n = 0, previous = 0;
    for (int i = 0; i < FHelpers.Count(); ++i) {
        TInstallContainer* h = FHelpers[i];
        const int32_t type = h->FHelperType;
        if (i == 0 || type != previous) n = 0;
        if (h->FOrder != n && h->FListedIn.size() > 1) h->StoreOrder(n);  // listed elsewhere too
        h->FOrder = n++;
        previous = type;
    }
    FOrderState = osNumbered;
}

void TInstallContainer::RenumberFrom(int index, int32_t type) {
    auto [first, last] = TypeRange(type);
    for (int i = index; i < last; ++i) {
        TInstallContainer* h = FHelpers[i];
        if (h->FOrder != i - first && h->FListedIn.size() > 1) h->StoreOrder(i - first);
        h->FOrder = i - first;
    }
    FOrderState = osNumbered;
}

TInstallContainer::TOrderState TInstallContainer::ScanOrderState() const {
    bool numbered = true;
    for (int i = 0, n = 0; i < FHelpers.Count(); ++i, ++n) {
        const TInstallContainer* h = FHelpers[i];
        const bool runStarts = i == 0 || h->FHelperType != FHelpers[i - 1]->FHelperType;
        if (runStarts) n = 0;
        else if (h->FOrder < FHelpers[i - 1]->FOrder) return osUnsorted;
        if (h->FOrder != n) numbered = false;
    }
    return numbered ? osNumbered : osSorted;
}

std::pair<int, int> TInstallContainer::TypeRange(int32_t type) const {
    // Registered types ascend along the list: every insert keeps them so.
    const auto& items = const_cast<TRefList<TInstallObject>&>(FHelpers).Items();
    auto lo = std::partition_point(items.begin(), items.end(),
                                   [&](const TInstallObject* h) { return h->FHelperType < type; });
    auto hi = std::partition_point(lo, items.end(), [&](const TInstallObject* h) { return h->FHelperType <= type; });
    return {static_cast<int>(lo - items.begin()), static_cast<int>(hi - items.begin())};
}

// The object's position, found without asking it anything virtual: it may be in its destructor.
int TInstallContainer::FindHelper(const TInstallObject* obj) const {
    const auto& in = obj->FListedIn;
    if (std::find(in.begin(), in.end(), this) == in.end()) return -1;
    const auto& items = const_cast<TRefList<TInstallObject>&>(FHelpers).Items();
    auto [first, last] = TypeRange(obj->FHelperType);
    const int32_t order = obj->FOrder;
    if (FOrderState == osNumbered && order >= 0 && order < last - first && items[first + order] == obj)
        return first + order;
    if (FOrderState == osSorted || FOrderState == osNumbered) {
        auto [lo, hi] = std::equal_range(items.begin() + first, items.begin() + last, order,
                                         [](auto a, auto b) {
                                             if constexpr (std::is_pointer_v<decltype(a)>) return a->Order() < b;
                                             else return a < b->Order();
                                         });
        for (auto it = hi; it != lo;)
            if (*--it == obj) return static_cast<int>(it - items.begin());
    }
    // From both ends at once: objects are mostly freed last first, and a definition's
    // links are made in read order, which takes them from the front.
    for (int i = 0, j = static_cast<int>(items.size()) - 1; i <= j; ++i, --j) {
        if (items[j] == obj) return j;
        if (items[i] == obj) return i;
    }
    return -1;
}

bool TInstallContainer::Selected() const {
    return CurrentInstallType == itAlways || CurrentInstallType == itCustom || InSet(FInstallTypes, itAlways) ||
           InSet(FInstallTypes, CurrentInstallType);
}

bool TInstallContainer::IsSelected() const { return Include && Selected(); }

void TInstallContainer::Process() {
    try {
        OnBeforeProcess(this);
        NotifyHelpers(this, ncBeforeProcess, nullptr);
        if (!Include) return;
        NotifyHelpers(this, ncIncluded, nullptr);
        if (!Selected()) return;
        Install();
        Processed = true;
        if (IInstallDriver* driver = CurrentInstallDriver())
            WriteUninstallInfo(kUninstallKeyPrefix + driver->DriverProductName());
        OnAfterProcess(this);
        NotifyHelpers(this, ncAfterProcess, nullptr);
    } catch (const EAbort&) {
        // The silent abort skips the rest of this object only.
    }
}

void TInstallContainer::Install() {
    Processed = true;
    for (int i = 0; i < FHelpers.Count(); ++i) {
        TInstallObject* h = FHelpers[i];
        if (!h->AutoProcess) continue;
        if (h->RegisteredType() != rtDialog) {
            h->Process();
            continue;
        }
        TRegistryBatch::TPause letRegistryGo;  // a dialog waits for the user
        h->Process();
    }
}

void TInstallContainer::WriteUninstallInfo(const std::string&) {}

void TInstallContainer::Loaded() {
    if (DefaultDestDirType && !DestDirTypeSet) SetDestDirType(nullptr);
    DefaultDestDirType = false;
    inherited::Loaded();
}

void TInstallContainer::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation == opRemove && component && component == FDestDirType) SetReference(FDestDirType, {});
}

// ---- TInstallObject --------------------------------------------------------------------------

KV_REGISTER_CLASS(TInstallObject, TInstallContainer) {}

TInstallObject::TInstallObject(TComponent* owner) : TInstallContainer(owner) {}

TInstallObject::~TInstallObject() { NotifyContainerDestroyed(); }

void TInstallObject::AfterConstruction() {
    inherited::AfterConstruction();
    IInstallDriver* d = CurrentInstallDriver();
    if (!InState(csDesigning) || !d) return;
    TInstallContainer* driver = d->DriverContainer();
    if (driver == this) return;
    DefaultContainer = true;
    driver->AddHelper(this);
    SetReference(FContainer, driver);
    // Stored directly, as the stream would store them: no assignment marks.
    StoreDestDirType(FindStandardSpecifier(kContainerDestDir));
    SetDestDir("");
    DefaultDestDirType = true;
}

void TInstallObject::SetContainer(TInstallContainer* value) {
    ContainerSet = true;
    if (value == FContainer) return;
    if (value) value->AddHelper(this);
    if (FContainer) FContainer->RemoveHelper(this);
    SetReference(FContainer, value);
    if (InState(csLoading)) return;
    if (value) {
        SetDestDirType(FindStandardSpecifier(kContainerDestDir));
        SetDestDir("");
    } else if (IsSpecifierOf(DestDirType(), kContainerDestDir)) {
        SetDestDirType(nullptr);
    }
}

void TInstallObject::SetInstallTypes(TInstallTypeSet value) {
    const TInstallTypeSet always = InstallTypeBit(itAlways);
    value &= 0x1F;
    if (value == 0) value = always;
    else if ((value & always) && !(FInstallTypes & always)) value = always;
    else if (value & ~always) value &= static_cast<TInstallTypeSet>(~always);
    FInstallTypes = value;
}

void TInstallObject::SetCurrentInstallType(TInstallType type) {
    for (int i = 0; i < HelperCount(); ++i) Helpers(i)->SetCurrentInstallType(type);
    CurrentInstallType = type;
}

void TInstallObject::ContainerDestroyed(TInstallContainer* container) {
    inherited::ContainerDestroyed(container);
    if (container == FContainer) SetContainer(nullptr);
}

void TInstallObject::Notification(TComponent* component, TOperation operation) {
    // A container being freed told its helpers already; one that still names this object
    // here is past its own part of the destructor and can only be forgotten. A container
    // that merely leaves its owner is let go through SetContainer, as any reference is.
    if (operation == opRemove && component && component == FContainer && component->InState(csDestroying))
        SetReference(FContainer, {});
    inherited::Notification(component, operation);
}

void TInstallObject::Loaded() {
    if (DefaultContainer && !ContainerSet) SetContainer(nullptr);
    DefaultContainer = false;
    inherited::Loaded();
}

// ---- the component set's folder --------------------------------------------------------------

std::string FindComponentSetDir(bool raiseIfMissing) {
    const char* kMissing = "Cannot find the the Kelvane directory on the VCL library search path";
    std::string searchPath;
    ReadRegString(hkCurrentUser, kLibrarySettingsKey, "Search Path", searchPath, "");
    searchPath = Trim(searchPath);
    if (searchPath.empty() && raiseIfMissing) throw IENoKelvanePath(kMissing);
    TStringList entries;
    SplitList(searchPath, ";", entries);
    for (int i = 0; i < entries.Count(); ++i) {
        std::string dir, result;
        AddBackslash(entries[i], dir);
        if (FileExists(dir + "K32V35.TXT")) {
            RemoveBackslash(entries[i], result);
            return result;
        }
    }
    if (raiseIfMissing) throw IENoKelvanePath(kMissing);
    return {};
}

}  // namespace kv
