// Reads object records into components: creates them, applies their properties with
// setters only storing, resolves references by name after the whole text and then
// calls Loaded in read order.
#include <optional>

#include "runtime/CollectingFiler.h"
#include "runtime/Streaming.h"

namespace kv {

namespace {

// Holds the state of one read: the root, the handler source, the components read, the components
// created and the pending references. A fresh reader is built for each ReadComponentTree call, so
// none of this carries over between reads.
class TDefinitionReader {
public:
    // Only a reference to the options is kept, so they must outlive the reader. ReadComponentTree
    // guarantees this because the reader is a temporary inside that call.
    explicit TDefinitionReader(const TReadOptions& opt) : FOpt(opt) {}

    // Works in two phases. ReadTree builds everything and resolves references; only after it
    // succeeds does each component get Loaded. A fault in either phase frees what this reader made
    // and rethrows.
    TComponent* Read(TObjectText& tree, TComponent* root, TComponent* owner) {
        // Captured before ReadTree runs, because ReadTree takes root by reference and fills it in
        // once the root component exists.
        bool createdRoot = root == nullptr;
        try {
            root = ReadTree(tree, root, owner);
        } catch (...) {
            // If the reader made the root, deleting the root frees everything. If the caller
            // supplied the root, Cleanup deletes the non-root components listed in FCreated
            // instead.
            Cleanup(createdRoot ? root : nullptr);
            throw;
        }
        try {
            // FLoaded is in read order, parents before their children. Loaded therefore runs
            // parent-first, after every component has had ReadingDone.
            for (TComponent* c : FLoaded) c->Loaded();
        } catch (...) {
            // The caller never sees a root the reader made, so it goes with the error.
            if (createdRoot) delete root;
            throw;
        }
        return root;
    }

private:
    // A reference waiting for the whole text: only the name and its place are kept,
    // not the whole value record (a large definition has tens of thousands).
    struct TFixup {
        // The object whose component property waits for the reference.
        TObject* Target;
        const TPropInfo* Prop;
        std::string Name;
        int Line, Col;
        // The error context, such as "Form1.DataSource", which is used in the message if resolving
        // fails.
        std::string Where;
    };

    // Every error leaves the reader as an EParserError that carries the options' file name and a
    // line and column.
    [[noreturn]] void Fail(int line, int col, const std::string& msg) {
        throw EParserError(FOpt.FileName, line, col, msg);
    }
    [[noreturn]] void Fail(const TFixup& f, const std::string& msg) {
        Fail(f.Line, f.Col, "Error reading " + f.Where + ": " + msg);
    }
    [[noreturn]] void Fail(const TValue& v, const std::string& where, const std::string& msg) {
        Fail(v.Line, v.Col, "Error reading " + where + ": " + msg);
    }
    [[noreturn]] void WrongKind(const TValue& v, const std::string& where, const std::string& expected) {
        Fail(v, where, "Invalid property value: " + expected + " expected");
    }

    // Everything up to Loaded; on a fault the caller frees what was made. Root is
    // null until the root component exists.
    TComponent* ReadTree(TObjectText& tree, TComponent*& root, TComponent* owner) {
        // Null when the class is unknown. In generic mode that is allowed and yields a
        // TGenericComponent.
        const TClass* cls = GetClass(tree.ClassName);
        if (root) {
            // A caller-supplied root must inherit from the stored class. If the class is unknown,
            // the root is accepted only in generic mode.
            if (cls ? !root->InheritsFrom(cls) : !FOpt.Generic)
                Fail(tree.Line, tree.Col, "The root object is a " + tree.ClassName + " but the form is a " + root->ClassName());
        } else {
            // The root is created with parent null, so CreateComponent leaves it out of FCreated.
            root = CreateComponent(tree, owner, nullptr);
        }
        if (FOpt.Designing) root->SetDesigning(true);
        FRoot = root;
        // FRoot is the owner of every child and the scope for reference lookups. Handlers come
        // from HandlerSource when it is given, otherwise from the root.
        FHandlers = FOpt.HandlerSource ? FOpt.HandlerSource : root;
        ReadObject(tree, root, nullptr);
        // References are resolved only after the whole tree exists, so a reference may name a
        // component defined later in the text. The swap then releases the fixup storage before
        // ReadingDone runs.
        ResolveFixups();
        std::vector<TFixup>().swap(FFixups);
        for (TComponent* c : FLoaded) c->ReadingDone();
        return root;
    }

    void Cleanup(TComponent* createdRoot) {
        if (createdRoot) {
            delete createdRoot;
            return;
        }
        // Deleted in reverse creation order, so children go before the components created earlier.
        for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it) delete *it;
    }

    TComponent* CreateComponent(const TObjectText& t, TComponent* owner, TComponent* parent) {
        const TClass* cls = GetClass(t.ClassName);
        TComponent* c = nullptr;
        if (!cls) {
            if (!FOpt.Generic) Fail(t.Line, t.Col, "Class " + t.ClassName + " not found");
            // An unknown class in generic mode becomes a placeholder that keeps the stored class
            // name and, in ApplyProps, the raw property texts.
            auto* g = new TGenericComponent(owner);
            g->GenericClassName = t.ClassName;
            c = g;
        } else {
            if (!cls->IsComponent()) Fail(t.Line, t.Col, t.ClassName + " is not a component class");
            if (!cls->Factory) Fail(t.Line, t.Col, "Cannot create an instance of abstract class " + t.ClassName);
            // The program made one in its place already; the stored one is read into it.
            if (owner)
                if (TComponent* standIn = owner->ClaimStandIn(cls)) return standIn;
            try {
                // The factory creates the component with its owner. An exception of the system
                // becomes a parser error naming the object, or its class when it has no name.
                c = static_cast<TComponent*>(cls->Create(owner));
            } catch (const Exception& e) {
                Fail(t.Line, t.Col, "Error creating " + (t.Name.empty() ? t.ClassName : t.Name) + ": " + e.Message());
            }
        }
        if (parent) FCreated.push_back(c);  // the root is freed as a whole on failure
        return c;
    }

    // Frees the records of T's children as they are read (references keep copies of
    // their values).
    void ReadObject(TObjectText& t, TComponent* c, TComponent* parent) {
        // Loading is called, and the component queued for Loaded, before its name or any property
        // is set.
        c->Loading();
        FLoaded.push_back(c);
        try {
            // A refusal by SetName is reported at the object's position.
            c->SetName(t.Name);
        } catch (const Exception& e) {
            Fail(t.Line, t.Col, e.Message());
        }
        // The parent is set before the properties are applied.
        if (parent) c->SetParentComponent(parent);
        std::string where = t.Name.empty() ? t.ClassName : t.Name;
        ApplyProps(c, t.Props, where);
        for (TObjectText& child : t.Children) {
            // Children are owned by FRoot and parented to C. FindComponent on the root can
            // therefore find nested components by name.
            TComponent* cc = CreateComponent(child, FRoot, c);
            ReadObject(child, cc, c);
            // Once a child is read its property records are released, and after the loop so are
            // the child records. This keeps memory low for large texts.
            std::vector<TPropText>().swap(child.Props);
        }
        std::vector<TObjectText>().swap(t.Children);
    }

    // The object's defined properties are collected once for all its values: a product's
    // definition sets thousands of objects' properties. (Which names a class defines does
    // not depend on the values read.)
    void ApplyProps(TObject* obj, const std::vector<TPropText>& props, const std::string& where) {
        // An object without properties never has DefineProperties called.
        if (props.empty()) return;
        if (auto* g = dynamic_cast<TGenericComponent*>(obj)) {
            // A generic component cannot check names, so it keeps the property texts as they are.
            g->GenericProps.insert(g->GenericProps.end(), props.begin(), props.end());
            return;
        }
        auto* pers = dynamic_cast<TPersistent*>(obj);
        // The filer is filled lazily, on the first property that targets OBJ itself. Dotted
        // properties target another object and get their own filer in ApplyProp.
        std::optional<TCollectingFiler> own;
        for (const TPropText& p : props) {
            std::string name;
            TObject* target = DottedTarget(obj, p, where, name);
            TCollectingFiler* defined = nullptr;
            if (target == obj && pers) {
                if (!own) pers->DefineProperties(own.emplace());
                defined = &*own;
            }
            ApplyProp(target, defined, name, p, where);
        }
    }

    // For example, where "Form1" and name "Font.Size" give "Error reading Form1.Font.Size: ".
    std::string ErrorPrefix(const std::string& where, const std::string& name) {
        return "Error reading " + where + "." + name + ": ";
    }

    // Runs Fn; a refusal by a setter (any exception of the system) becomes a parser
    // error at the value.
    template <class Fn>
    void Guarded(const TPropText& p, const std::string& where, Fn fn) {
        try {
            fn();
        } catch (const EParserError&) {
            throw;
        } catch (const Exception& e) {
            Fail(p.Value.Line, p.Value.Col, ErrorPrefix(where, p.Name) + e.Message());
        }
    }

    // Walks a dotted name through owned objects: Information.CompanyName names the
    // CompanyName of the object that Information holds. Name gets the last part.
    TObject* DottedTarget(TObject* obj, const TPropText& p, const std::string& where, std::string& name) {
        size_t start = 0;
        // For "Information.CompanyName" the first dot is at 11, so seg is "Information" and start
        // becomes 12. The loop then ends and name is "CompanyName". A name without dots skips the
        // loop and returns OBJ itself.
        for (size_t dot; (dot = p.Name.find('.', start)) != std::string::npos; start = dot + 1) {
            std::string seg = p.Name.substr(start, dot - start);
            const TPropInfo* sub = obj->ClassType()->FindProp(seg);
            // Each segment must be an object-valued property, one that has GetObj. A null object
            // ends the walk with an error.
            if (!sub || !sub->GetObj) Fail(p.Line, p.Col, ErrorPrefix(where, p.Name) + "Property " + seg + " does not exist");
            TPersistent* next = sub->GetObj(*obj);
            if (!next) Fail(p.Line, p.Col, ErrorPrefix(where, p.Name) + "Property " + seg + " is nil");
            obj = next;
        }
        name = p.Name.substr(start);
        return obj;
    }

    // Sets Target's property Name (the last part of P's name) from P. Defined: Target's
    // defined properties when the caller has them.
    void ApplyProp(TObject* target, TCollectingFiler* defined, const std::string& name, const TPropText& p,
                   const std::string& where) {
        std::optional<TCollectingFiler> own;
        // With no filer from the caller, for a dotted target for instance, the target's defined
        // properties are collected here for this one property.
        if (!defined)
            if (auto* pers = dynamic_cast<TPersistent*>(target)) pers->DefineProperties(*(defined = &own.emplace()));
        // Defined properties are matched by case-insensitive name and take precedence over
        // declared properties of the same name. The first match wins.
        if (defined)
            for (auto& d : defined->Defs)
                if (SameText(d.Name, name)) {
                    Guarded(p, where, [&] { d.Read(p.Value); });
                    return;
                }
        const TPropInfo* prop = target->ClassType()->FindProp(name);
        if (!prop) Fail(p.Line, p.Col, ErrorPrefix(where, p.Name) + "Property " + name + " does not exist");
        Guarded(p, where, [&] { SetValue(target, *prop, p.Value, where + "." + p.Name); });
    }

    void SetValue(TObject* target, const TPropInfo& prop, const TValue& v, const std::string& where) {
        // WrongKind and Fail never return, so a case that ends in them does not fall through into
        // the next case.
        switch (prop.Kind) {
        case TPropKind::Integer:
        case TPropKind::Int64:
        case TPropKind::Word:
        case TPropKind::Byte: return SetInteger(target, prop, v, where);
        case TPropKind::Boolean:
            if (v.Kind != TValue::vaTrue && v.Kind != TValue::vaFalse) WrongKind(v, where, "True or False");
            // Booleans are stored as ordinal 1 or 0.
            return prop.SetOrd(*target, v.Kind == TValue::vaTrue);
        case TPropKind::Float:
            if (v.Kind == TValue::vaFloat) return prop.SetFloat(*target, v.Float);
            // An integer literal is accepted for a float property.
            if (v.Kind == TValue::vaInt) return prop.SetFloat(*target, static_cast<double>(v.Int));
            WrongKind(v, where, "a number");
        case TPropKind::String:
            if (v.Kind != TValue::vaString) WrongKind(v, where, "a string");
            return prop.SetStr(*target, v.Str);
        case TPropKind::Enum: {
            if (v.Kind != TValue::vaIdent) WrongKind(v, where, "an identifier of " + prop.Enum->TypeName);
            // The identifier's ordinal within the enum is stored. A negative result means the name
            // is not a value of the enum.
            int i = prop.Enum->IndexOf(v.Str);
            if (i < 0) Fail(v, where, "Invalid property value " + v.Str);
            return prop.SetOrd(*target, i);
        }
        case TPropKind::Set: return SetSet(target, prop, v, where);
        case TPropKind::Strings: {
            if (v.Kind != TValue::vaList) WrongKind(v, where, "a list of strings");
            TCollectingFiler filer;
            static_cast<TPersistent*>(prop.GetObj(*target))->DefineProperties(filer);
            // A string list is read through the first property its held object defines.
            return filer.Defs.at(0).Read(v);
        }
        case TPropKind::Collection: return SetCollection(target, prop, v, where);
        // An object-valued property cannot take a plain value. Its fields are set through dotted
        // names instead.
        case TPropKind::Class: WrongKind(v, where, "properties of the object (" + prop.ObjClass()->Name + ")");
        case TPropKind::Component:
            if (v.Kind == TValue::vaNil) return prop.SetComp(*target, nullptr);
            if (v.Kind != TValue::vaIdent) WrongKind(v, where, "a component name");
            // A nil value is set at once. A name is deferred to ResolveFixups, keeping its
            // position for errors.
            FFixups.push_back({target, &prop, v.Str, v.Line, v.Col, where});
            return;
        case TPropKind::Method: return SetMethod(target, prop, v, where);
        }
    }

    void SetInteger(TObject* target, const TPropInfo& prop, const TValue& v, const std::string& where) {
        // When the property has an identifier table, a named constant stands for its integer.
        if (v.Kind == TValue::vaIdent && prop.Idents) {
            int64_t named = 0;
            if (!prop.Idents->ToInt(v.Str, named)) Fail(v, where, "Invalid property value " + v.Str);
            return prop.SetOrd(*target, named);
        }
        if (v.Kind != TValue::vaInt) WrongKind(v, where, "an integer");
        int64_t lo = INT64_MIN, hi = INT64_MAX;
        // Integer accepts the signed and unsigned 32-bit ranges. The cast below maps 4294967295
        // (0xFFFFFFFF) to -1 and 2147483648 to -2147483648.
        if (prop.Kind == TPropKind::Integer) lo = INT32_MIN, hi = UINT32_MAX;  // $FFFFFFFF is -1
        if (prop.Kind == TPropKind::Word) lo = 0, hi = 65535;
        if (prop.Kind == TPropKind::Byte) lo = 0, hi = 255;
        if (v.Int < lo || v.Int > hi) Fail(v, where, "Value out of range");
        int64_t val = v.Int;
        if (prop.Kind == TPropKind::Integer) val = static_cast<int32_t>(static_cast<uint32_t>(val));
        prop.SetOrd(*target, val);
    }

    void SetSet(TObject* target, const TPropInfo& prop, const TValue& v, const std::string& where) {
        if (v.Kind != TValue::vaSet) WrongKind(v, where, "a set");
        uint32_t mask = 0;
        // Each name sets the bit at its ordinal: ordinals 0 and 3 give mask 9. A repeated name
        // sets the same bit again. Ordinals of 32 or more cannot fit the mask and are rejected.
        for (const std::string& n : v.Names()) {
            int i = prop.Enum->IndexOf(n);
            if (i < 0 || i >= 32) Fail(v, where, "Invalid property value " + n);
            mask |= 1u << i;
        }
        prop.SetOrd(*target, mask);
    }

    void SetCollection(TObject* target, const TPropInfo& prop, const TValue& v, const std::string& where) {
        if (v.Kind != TValue::vaCollection) WrongKind(v, where, "a collection");
        auto* coll = dynamic_cast<TCollection*>(prop.GetObj(*target));
        if (!coll) Fail(v, where, "Property is nil");
        // The stored items replace the existing ones. Update notifications are held between
        // BeginUpdate and EndUpdate.
        coll->BeginUpdate();
        coll->Clear();
        for (const TItemText& item : v.Items()) {
            TCollectionItem* ci = coll->Add();
            // Items are named by index in errors, such as "Form1.Columns[2]".
            ApplyProps(ci, item.Props, where + "[" + std::to_string(ci->Index()) + "]");
        }
        coll->EndUpdate();
    }

    // Binds an event to a handler the handler source registered by name; in generic
    // mode an unknown name is kept as a name.
    void SetMethod(TObject* target, const TPropInfo& prop, const TValue& v, const std::string& where) {
        TMethodBase* m = prop.GetMethod(*target);
        // A nil value clears the event.
        if (v.Kind == TValue::vaNil) return m->Clear();
        if (v.Kind != TValue::vaIdent) WrongKind(v, where, "a handler name");
        const THandlerBase* h = FHandlers->FindHandler(v.Str);
        TNamedHandler named;
        // In generic mode an unknown handler is bound as a TNamedHandler placeholder that holds
        // only the name.
        if (!h && FOpt.Generic) h = &named;
        if (!h) Fail(v, where, "Handler " + v.Str + " does not exist");
        // Bind returns false when the handler's parameters do not match the event.
        if (!m->Bind(v.Str, *h)) Fail(v, where, "Handler " + v.Str + " has the wrong parameters");
    }

    void ResolveFixups() {
        for (const TFixup& f : FFixups) {
            const std::string& name = f.Name;
            // The root is checked first because FindComponent searches the components the root
            // owns, not the root itself.
            TComponent* c = SameText(name, FRoot->Name()) ? FRoot : FRoot->FindComponent(name);
            if (!c) Fail(f, "Unresolved reference to " + name);
            // The named component must inherit from the class the property accepts.
            if (!c->InheritsFrom(f.Prop->ObjClass()))
                Fail(f, name + " is a " + c->ClassName() + ", not a " + f.Prop->ObjClass()->Name);
            try {
                f.Prop->SetComp(*f.Target, c);
            } catch (const Exception& e) {
                Fail(f, e.Message());
            }
        }
    }

    const TReadOptions& FOpt;
    TComponent* FRoot = nullptr;
    const TComponent* FHandlers = nullptr;
    // Every component read, root included, in pre-order. This list drives ReadingDone and Loaded.
    std::vector<TComponent*> FLoaded;
    std::vector<TComponent*> FCreated;
    std::vector<TFixup> FFixups;
};

}  // namespace

TComponent* ReadComponentText(const std::string& text, const TReadOptions& options, TComponent* root,
                              TComponent* owner) {
    // Errors from parsing the text propagate before any component is created.
    return ReadComponentTree(ParseObjectText(text, options.FileName), options, root, owner);
}

// The tree is taken by value because the reader releases its records as it goes.
TComponent* ReadComponentTree(TObjectText tree, const TReadOptions& options, TComponent* root, TComponent* owner) {
    return TDefinitionReader(options).Read(tree, root, owner);
}

}  // namespace kv
