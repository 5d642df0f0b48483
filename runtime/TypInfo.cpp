/*
 * Answers questions about class information: enumeration and integer-ident name lookups, property
 * kind names and read-only tests, inheritance walks, property lookup, and instance creation.
 * AllProps and ReferenceProps share one lazily built pair of lists per class. RegisterClass puts
 * classes into a process-wide registry keyed by upper-cased name and guarded by a mutex. GetClass
 * and FindClass read that registry: GetClass returns nullptr for an unknown name and FindClass
 * throws.
 */
#include "runtime/TypInfo.h"

#include <mutex>
#include <unordered_map>

#include "runtime/Classes.h"

namespace kv {

// This is a linear scan where the first case-insensitive match wins. On false, value is left
// untouched.
bool TIntIdents::ToInt(const std::string& name, int64_t& value) const {
    for (const auto& [n, v] : Map) {
        if (SameText(n, name)) {
            value = v;
            return true;
        }
    }
    return false;
}

// The first pair holding the value wins, so when several names share one value the earliest in Map
// is the one written.
bool TIntIdents::ToIdent(int64_t value, std::string& name) const {
    for (const auto& [n, v] : Map) {
        if (v == value) {
            name = n;
            return true;
        }
    }
    return false;
}

int TEnumInfo::IndexOf(const std::string& name) const {
    for (size_t i = 0; i < Names.size(); ++i)
        if (SameText(Names[i], name)) return static_cast<int>(i);
    return -1;
}

std::string TEnumInfo::NameOf(int64_t ordinal) const {
    // An out-of-range ordinal, negative or not (say 5 with three names), comes back as its digits.
    if (ordinal >= 0 && ordinal < static_cast<int64_t>(Names.size())) return Names[static_cast<size_t>(ordinal)];
    return std::to_string(ordinal);
}

const char* PropKindName(TPropKind k) {
    switch (k) {
    case TPropKind::Integer: return "Integer";
    case TPropKind::Int64: return "Int64";
    case TPropKind::Word: return "Word";
    case TPropKind::Byte: return "Byte";
    case TPropKind::Boolean: return "Boolean";
    case TPropKind::Float: return "Float";
    case TPropKind::String: return "String";
    case TPropKind::Enum: return "Enumeration";
    case TPropKind::Set: return "Set";
    case TPropKind::Class: return "Class";
    case TPropKind::Strings: return "TStrings";
    case TPropKind::Collection: return "TCollection";
    case TPropKind::Component: return "Component";
    case TPropKind::Method: return "Method";
    }
    return "?";
}

// Each kind is writable when its own setter is present. Owned objects (Class, Strings, Collection)
// count as writable with just a getter because they are filled in place, and events count as
// writable when GetMethod exists.
bool TPropInfo::ReadOnly() const {
    switch (Kind) {
    case TPropKind::Float: return !SetFloat;
    case TPropKind::String: return !SetStr;
    case TPropKind::Class:
    case TPropKind::Strings:
    case TPropKind::Collection: return !GetObj;
    case TPropKind::Component: return !SetComp;
    case TPropKind::Method: return !GetMethod;
    default: return !SetOrd;
    }
}

// The walk includes this class itself, so a class inherits from itself; a null other never
// matches.
bool TClass::InheritsFrom(const TClass* other) const {
    for (const TClass* c = this; c; c = c->Parent)
        if (c == other) return true;
    return false;
}

bool TClass::IsComponent() const { return InheritsFrom(TComponent::StaticClass()); }

// The own class is searched before its parents, so a property redeclared in a subclass hides the
// parent's one.
const TPropInfo* TClass::FindProp(const std::string& name) const {
    for (const TClass* c = this; c; c = c->Parent)
        for (const TPropInfo& p : c->Props)
            if (SameText(p.Name, name)) return &p;
    return nullptr;
}

const std::vector<const TPropInfo*>& TClass::AllProps() const {
    // Both accessors share one once_flag, so the first call of either builds both lists, and
    // concurrent first calls wait for that single build.
    std::call_once(FPropListsOnce, [this] { BuildPropLists(); });
    return FAllProps;
}

const std::vector<const TPropInfo*>& TClass::ReferenceProps() const {
    std::call_once(FPropListsOnce, [this] { BuildPropLists(); });
    return FReferenceProps;
}

void TClass::BuildPropLists() const {
    std::vector<const TClass*> chain;
    for (const TClass* c = this; c; c = c->Parent) chain.push_back(c);
    // The walk runs from the root class down. A descendant's property with the same name (ignoring
    // case) replaces the ancestor's pointer in its existing slot: a parent with A and B and a
    // child with B and C give A, the child's B, then C.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const TPropInfo& p : (*it)->Props) {
            auto same = std::find_if(FAllProps.begin(), FAllProps.end(),
                                     [&](const TPropInfo* q) { return SameText(q->Name, p.Name); });
            if (same != FAllProps.end()) *same = &p;
            else FAllProps.push_back(&p);
        }
    }
    // Only component properties that have both a getter and a setter count as references.
    for (const TPropInfo* p : FAllProps)
        if (p->Kind == TPropKind::Component && p->GetComp && p->SetComp) FReferenceProps.push_back(p);
}

TObject* TClass::Create(TComponent* owner) const {
    if (!Factory) throw EComponentError("Cannot create an instance of abstract class " + Name);
    TObject* obj = Factory(owner);
    // If AfterConstruction throws, the new object is deleted and the exception rethrown, so the
    // caller never receives a half-built instance.
    try {
        obj->AfterConstruction();
    } catch (...) {
        delete obj;
        throw;
    }
    return obj;
}

namespace {
// By the upper-cased name: classes are looked up by name for every path a file asks for.
std::unordered_map<std::string, const TClass*>& Registry() {
    static std::unordered_map<std::string, const TClass*> r;
    return r;
}
std::mutex& RegistryLock() {
    static std::mutex m;
    return m;
}
}  // namespace

void RegisterClass(const TClass* cls) {
    std::lock_guard<std::mutex> g(RegistryLock());
    // Registering a second class under the same upper-cased name replaces the earlier entry.
    Registry()[AnsiUpperCase(cls->Name)] = cls;
}

const TClass* GetClass(const std::string& name) {
    // The key is computed before taking the lock, so the lock is held only for the lookup.
    const std::string key = AnsiUpperCase(name);
    std::lock_guard<std::mutex> g(RegistryLock());
    auto it = Registry().find(key);
    return it == Registry().end() ? nullptr : it->second;
}

const TClass* FindClass(const std::string& name) {
    const TClass* c = GetClass(name);
    if (!c) throw EClassNotFound("Class " + name + " not found");
    return c;
}

}  // namespace kv
