#include "paths/TPathSpecifier.h"

#include "forms/Forms.h"
#include "paths/routines_ExpandPaths.h"
#include "routines/routines_API.h"
#include "routines/routines_Registry.h"
#include "routines/routines_Strings.h"

namespace kv {

namespace {

// Set through SetCurrentPathDriver; while it is null, every specifier that goes through
// RequireDriver throws.
IPathDriver* gCurrentDriver = nullptr;

std::string WithoutBackslash(const std::string& path) {
    std::string s;
    RemoveBackslash(path, s);
    return s;
}

// Example: folder "C:\Tools" and name "a.exe" give "C:\Tools\a.exe".
std::string Join(const std::string& folder, const std::string& name) {
    std::string s;
    AddBackslash(folder, s);
    return s + name;
}

// Only for error messages, so a null component can still be named in the text.
std::string NameOf(const TComponent* component) { return component ? component->Name() : std::string("nil"); }

// The class is looked up by name at run time. An unregistered name or a null component gives false
// rather than an exception.
bool IsOfClass(const TComponent* component, const char* className) {
    const TClass* cls = GetClass(className);
    return component && cls && component->InheritsFrom(cls);
}

// The component's Container, once Validate has made sure it has one.
IPathClient* ContainerOf(TComponent* component) {
    // The reference casts throw std::bad_cast when the component is not an IPathClient. Callers
    // run Validate first, and the component must not be null.
    return dynamic_cast<IPathClient*>(dynamic_cast<IPathClient&>(*component).PathContainer());
}

IPathDriver& RequireDriver(const TComponent* component) {
    IPathDriver* driver = CurrentPathDriver();
    if (!driver)
        throw IEPathSpecifier("There is no TInstall component so the path specifier could not be expanded for %s",
                              {NameOf(component)});
    return *driver;
}

// Component must be an install object with a Container.
void RequireContainer(TComponent* component, const std::string& specifier, const char* missing) {
    // This check comes first: a null component fails here as "nil" before the reference cast below
    // would dereference it.
    if (!IsOfClass(component, "TInstallObject"))
        throw IEPathSpecifier("%s must be a %s to use the %s path specifier",
                              {NameOf(component), "TInstallObject", specifier});
    if (!dynamic_cast<IPathClient&>(*component).PathContainer()) throw IEPathSpecifier(missing, {component->Name()});
}

}  // namespace

IPathDriver* CurrentPathDriver() { return gCurrentDriver; }
void SetCurrentPathDriver(IPathDriver* driver) { gCurrentDriver = driver; }

// ---- lists ---------------------------------------------------------------------------------

// Never freed: specifiers that outlive the end of the program still find them.
TPathSpecifierList& PathSpecifierList() {
    // A function-local static is built on first use, so a specifier constructed during static
    // initialisation still finds the list.
    static auto* list = new TPathSpecifierList;
    return *list;
}

TStandardPathSpecList& StandardPathSpecList() {
    static auto* list = new TStandardPathSpecList;
    return *list;
}

// Null is refused, but a specifier already in the list is not checked for, so it can be added
// twice.
void TPathSpecifierList::Add(TCustomPathSpecifier* specifier) {
    if (!specifier) throw IEPathSpecifierList("Tried to add a nil object to the path specifier list");
    FItems.Add(specifier);
}

void TPathSpecifierList::Remove(TCustomPathSpecifier* specifier) { FItems.Remove(specifier); }

TCustomPathSpecifier* TPathSpecifierList::Items(int index) const {
    if (index < 0 || index >= FItems.Count()) throw EListError("List index out of bounds (%d)", {index});
    return FItems[index];
}

// Returns the first specifier in list order whose class is cls or derives from it, so a subclass
// can answer for its base. A null cls gives null.
TCustomPathSpecifier* TPathSpecifierList::Find(const TClass* cls) const {
    for (TCustomPathSpecifier* s : FItems)
        if (cls && s->InheritsFrom(cls)) return s;
    return nullptr;
}

// The throwing form of Find, for callers that cannot go on without the specifier.
TCustomPathSpecifier* TPathSpecifierList::FindByClass(const TClass* cls) const {
    TCustomPathSpecifier* s = Find(cls);
    if (!s) throw IEPathSpecifier("Could not find the path specifier");
    return s;
}

namespace {
// The standard classes in the order they are created.
struct TStandardClass {
    // Returns the class, for the existence check before creation.
    const TClass* (*Class)();
    // Builds one instance owned by the given owner.
    TStandardPathSpecifier* (*Make)(TComponent* owner);
};
template <class T>
constexpr TStandardClass Standard() {
    return {&T::StaticClass, [](TComponent* owner) -> TStandardPathSpecifier* { return Create<T>(owner); }};
}
// Fourteen classes, created in this order by CreateMissingStandard.
const TStandardClass kStandardClasses[] = {
    Standard<TpsBDEDLL>(),          Standard<TpsCommonFiles>(),  Standard<TpsContainerArchiveFile>(),
    Standard<TpsContainerDestDir>(), Standard<TpsDesktopMenu>(),  Standard<TpsInstallSource>(),
    Standard<TpsMainInstall>(),     Standard<TpsProgramFiles>(), Standard<TpsProgramMenu>(),
    Standard<TpsStartMenu>(),       Standard<TpsStartupMenu>(),  Standard<TpsSystem>(),
    Standard<TpsMainArchiveFile>(), Standard<TpsWindow>(),
};
}  // namespace

// Without an owner nothing is made. When checkExisting is set, a class is skipped if any specifier
// in the whole list is of that class or derives from it. If naming throws, the specifiers made
// before it stay.
void TStandardPathSpecList::CreateMissingStandard(TComponent*, TComponent* owner, bool checkExisting) {
    if (!owner) return;
    for (const TStandardClass& c : kStandardClasses) {
        if (checkExisting && PathSpecifierList().Find(c.Class())) continue;
        NameAsStandIn(c.Make(owner));
    }
}

// On failure the specifier is deleted before the rethrow. Its destructors take it out of both
// lists, so neither list keeps a freed pointer.
TStandardPathSpecifier* NameAsStandIn(TStandardPathSpecifier* pathSpec) {
    try {
        pathSpec->SetName(pathSpec->CanonicalName());
    } catch (...) {
        delete pathSpec;  // the owner holds another component of that name
        throw;
    }
    pathSpec->MarkStandIn();  // a definition may still list its own further on
    return pathSpec;
}

// Only forms and data modules get the standard set, and existing specifiers are never duplicated.
void CreateMissingStandardSpecifiers(TComponent* owner) {
    if (owner && (owner->Is<TCustomForm>() || owner->Is<TDataModule>()))
        StandardPathSpecList().CreateMissingStandard(nullptr, owner, true);
}

// Searches the standard list only. An unknown class name gives a null class, and Find then returns
// null.
TCustomPathSpecifier* FindStandardSpecifier(const std::string& className) {
    return StandardPathSpecList().Find(GetClass(className));
}

bool IsSpecifierOf(const TCustomPathSpecifier* pathSpec, const std::string& className) {
    const TClass* cls = GetClass(className);
    return pathSpec && cls && pathSpec->InheritsFrom(cls);
}

// ---- TCustomPathSpecifier, TPathSpecifier, TStandardPathSpecifier ------------------------------

KV_REGISTER_CLASS(TCustomPathSpecifier, TComponent) {}

// The constructor adds the specifier to the list and the destructor removes it. This pairing is
// what keeps lookups away from destroyed specifiers.
TCustomPathSpecifier::TCustomPathSpecifier(TComponent* owner) : TComponent(owner) { PathSpecifierList().Add(this); }

TCustomPathSpecifier::~TCustomPathSpecifier() { PathSpecifierList().Remove(this); }

// The base accepts any component, even null.
void TCustomPathSpecifier::Validate(TComponent*) {}

std::string TCustomPathSpecifier::GetDescription() { return "Unspecified"; }

std::string TCustomPathSpecifier::GetDescriptionFor(TComponent*) { return GetDescription(); }

// The path starts empty and holds whatever the OnGetPath handler leaves in it.
std::string TCustomPathSpecifier::GetPath(TComponent* component) {
    std::string path;
    OnGetPath(component, path);
    return path;
}

KV_REGISTER_CLASS(TPathSpecifier, TCustomPathSpecifier) {
    b.String("Description", &TPathSpecifier::Description, &TPathSpecifier::Description, "My cool new path specifier");
    b.Event("OnGetPath", &TPathSpecifier::OnGetPath);
}

TPathSpecifier::TPathSpecifier(TComponent* owner) : TCustomPathSpecifier(owner) {}

std::string TPathSpecifier::GetDescription() { return Description; }

KV_REGISTER_CLASS(TStandardPathSpecifier, TCustomPathSpecifier) {}

// The base constructor has already put this specifier in the general list, so a standard specifier
// sits in both lists.
TStandardPathSpecifier::TStandardPathSpecifier(TComponent* owner) : TCustomPathSpecifier(owner) {
    StandardPathSpecList().Add(this);
}

TStandardPathSpecifier::~TStandardPathSpecifier() { StandardPathSpecList().Remove(this); }

// ---- the standard family -------------------------------------------------------------------

// Class information, the constructor that names the class, and its description.
#define KV_STANDARD(Cls, Description)                                                     \
    KV_REGISTER_CLASS(Cls, TStandardPathSpecifier) {}                                     \
    Cls::Cls(TComponent* owner) : TStandardPathSpecifier(owner) {                          \
        FCanonicalName = std::string(#Cls).substr(1);                                      \
    }                                                                                      \
    std::string Cls::GetDescription() { return Description; }

// The canonical name is the class name without its first character, so TpsSystem is named
// "psSystem".
KV_STANDARD(TpsBDEDLL, "Borland Database Engine DLL Path")
KV_STANDARD(TpsCommonFiles, "Path of the common files directory under the program files directory")
KV_STANDARD(TpsContainerArchiveFile, "Path to the archive file of the container")
KV_STANDARD(TpsContainerDestDir, "Path of the group (container)")
KV_STANDARD(TpsDesktopMenu, "Path of the Desktop")
KV_STANDARD(TpsInstallSource, "Path from which the user ran the install")
KV_STANDARD(TpsMainInstall, "Path of the destination directory of the TInstall")
KV_STANDARD(TpsProgramFiles, "Path of the program files directory")
KV_STANDARD(TpsProgramMenu, "Path of the Programs folder under the Start Menu")
KV_STANDARD(TpsStartMenu, "Path of Start Menu")
KV_STANDARD(TpsStartupMenu, "Path of the Startup folder in the Programs folder under the Start Menu")
KV_STANDARD(TpsSystem, "Path of system directory")
KV_STANDARD(TpsMainArchiveFile, "Archive containing most or all non-internet installation files")
KV_STANDARD(TpsWindow, "Path of the Windows directory")
KV_STANDARD(TpsObjectLink, "Path of the file or file group in the ObjectLink property")

#undef KV_STANDARD

// The folder lookups; each has removed one trailing backslash already.
#define KV_FOLDER_PATH(Cls, Lookup)                        \
    std::string Cls::GetPath(TComponent*) {                \
        std::string path;                                  \
        Lookup(path);                                      \
        return path;                                       \
    }

KV_FOLDER_PATH(TpsDesktopMenu, GetDesktopFolder)
KV_FOLDER_PATH(TpsProgramMenu, GetProgramsFolder)
KV_FOLDER_PATH(TpsStartMenu, GetStartMenuFolder)
KV_FOLDER_PATH(TpsStartupMenu, GetStartupFolder)

#undef KV_FOLDER_PATH

std::string TpsCommonFiles::GetPath(TComponent*) {
    std::string path;
    GetCommonFilesFolder(path, FCurrentVersion);
    return path;
}

std::string TpsProgramFiles::GetPath(TComponent*) {
    std::string path;
    GetProgramFilesFolder(path, FCurrentVersion);
    return path;
}

// The system lookup may end in a backslash, and it is removed here.
std::string TpsSystem::GetPath(TComponent*) {
    std::string path;
    GetSystemDir(path);
    return WithoutBackslash(path);
}

std::string TpsWindow::GetPath(TComponent*) {
    std::string path;
    GetWindowsDir(path);
    return WithoutBackslash(path);
}

// Reads the engine's DLLPath from the registry. When the value is empty, it falls back to
// Borland\Common Files\BDE under the program files folder.
std::string TpsBDEDLL::GetPath(TComponent*) {
    std::string path;
    ReadRegString(hkLocalMachine, "\\Software\\Borland\\Database Engine", "DLLPath", path, "");
    if (path.empty()) {
        std::string programFiles;
        GetProgramFilesFolder(programFiles);
        path = Join(programFiles, "Borland\\Common Files\\BDE");
    }
    // Only the first entry of a semicolon list is kept: "C:\BDE;D:\Other" becomes "C:\BDE". A path
    // with no semicolon is returned whole.
    return path.substr(0, path.find(';'));
}

void TpsContainerArchiveFile::Validate(TComponent* component) {
    RequireContainer(component, FCanonicalName, "Cannot use ddContainerArchiveFile for %s unless you assign a Container");
    // The Container must be a TFileRelated descendant, the class that has an archive.
    if (!IsOfClass(dynamic_cast<IPathClient&>(*component).PathContainer(), "TFileRelated"))
        throw IEPathSpecifier(
            "Cannot use the ddContainerArchiveFile path specifier for %s because the Container is not a TFileRelated "
            "descendant",
            {component->Name()});
}

// Validating first means the cast in ContainerOf meets a component known to have a Container.
std::string TpsContainerArchiveFile::GetPath(TComponent* component) {
    Validate(component);
    return ContainerOf(component)->GetArchivePath();  // without its trailing backslash already
}

void TpsContainerDestDir::Validate(TComponent* component) {
    RequireContainer(component, FCanonicalName, "Cannot use ddContainerDestDir for %s unless you assign a Container");
}

std::string TpsContainerDestDir::GetPath(TComponent* component) {
    Validate(component);
    return ContainerOf(component)->GetDestDir();  // without its trailing backslash already
}

// Any validation failure gives the generic description instead of an exception, so a component
// without a Container can still be described.
std::string TpsContainerDestDir::GetDescriptionFor(TComponent* component) {
    try {
        Validate(component);
        return Format("Path of the <%s> group", {ContainerOf(component)->PathGroupName()});
    } catch (const std::exception&) {
        return GetDescription();
    }
}

void TpsInstallSource::Validate(TComponent* component) { RequireDriver(component); }

std::string TpsInstallSource::GetPath(TComponent* component) {
    Validate(component);
    // RequireDriver in Validate has ensured the driver is not null here.
    return WithoutBackslash(CurrentPathDriver()->SourceDir());
}

void TpsMainInstall::Validate(TComponent* component) {
    IPathDriver& driver = RequireDriver(component);
    // The install driver itself may not use this specifier; any other component, even null, passes
    // once a driver exists.
    if (component && dynamic_cast<IPathDriver*>(component) == &driver)
        throw IEPathSpecifier("Cannot use the ddMainInstallDir path specifier for a TInstall component");
}

std::string TpsMainInstall::GetPath(TComponent* component) {
    Validate(component);
    // The driver must also be an IPathClient; otherwise the reference cast throws std::bad_cast.
    return dynamic_cast<IPathClient&>(*CurrentPathDriver()).GetDestDir();
}

void TpsMainArchiveFile::Validate(TComponent* component) { RequireDriver(component); }

std::string TpsMainArchiveFile::GetPath(TComponent* component) {
    Validate(component);
    return WithoutBackslash(MainArchivePath(*CurrentPathDriver()));
}

void TpsObjectLink::Validate(TComponent* component) {
    // The link class lives above this folder; it is known here by name.
    auto* link = dynamic_cast<IObjectLinkClient*>(component);
    // Both the interface and the class named by text are required.
    if (!link || !IsOfClass(component, "TCustomInstallShellLink"))
        throw IEPathSpecifier("%s must be a %s to use the %s path specifier",
                              {NameOf(component), "TCustomInstallShellLink", FCanonicalName});
    if (!link->PathObjectLink())
        throw IEPathSpecifier("Cannot use ddObjectLink for %s unless you assign a value to ObjectLink",
                              {component->Name()});
}

std::string TpsObjectLink::GetPath(TComponent* component) {
    Validate(component);
    // Validate only showed that a link is set; this checks that it can also supply a path.
    auto* linked = dynamic_cast<IPathClient*>(dynamic_cast<IObjectLinkClient&>(*component).PathObjectLink());
    if (!linked)
        throw IEPathSpecifier("Cannot use ddObjectLink for %s unless you assign a value to ObjectLink",
                              {component->Name()});
    return WithoutBackslash(linked->PathLinkTarget());
}

// Without a self-extracting name, the archive is "files.1" in the source folder. A name that is
// given but blank throws. Otherwise the executable is the archive: source "D:\Setup" and
// "Setup.exe" give "D:\Setup\Setup.exe".
std::string MainArchivePath(const IPathDriver& driver) {
    std::string exeName;
    if (!driver.SelfExtractName(exeName)) return Join(driver.SourceDir(), "files.1");
    if (Trim(exeName).empty())
        throw IEInstall("You forgot to pass in the name of the self-extracting executable. Usage example: \"-eSetup.exe\"");
    return Join(driver.SourceDir(), exeName);
}

}  // namespace kv
