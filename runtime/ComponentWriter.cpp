// Writes a component tree as object records: only values that differ from the
// class defaults, references by component name.
#include "runtime/CollectingFiler.h"
#include "runtime/Streaming.h"

namespace kv {

namespace {

// Turns a live component tree into object records that FormatObjectText prints; FRoot decides how
// references are named and is handed to GetChildren as its root argument.
class TDefinitionWriter {
public:
    explicit TDefinitionWriter(TComponent* root) : FRoot(root) {}

    // Builds c's record and then, depth first, one for each child GetChildren reports, in the
    // order it reports them. A TGenericComponent is written back from the class name and
    // properties it was read with, without any class metadata.
    TObjectText WriteObject(TComponent* c) {
        TObjectText t;
        t.Name = c->Name();
        if (auto* g = dynamic_cast<TGenericComponent*>(c)) {
            t.ClassName = g->GenericClassName;
            t.Props = g->GenericProps;
        } else {
            t.ClassName = c->ClassName();
            WriteProps(c, "", t.Props);
        }
        c->GetChildren([&](TComponent* child) { t.Children.push_back(WriteObject(child)); }, FRoot);
        return t;
    }

private:
    // The root, a component the root owns, or one with no owner is named alone; any other is
    // qualified by its owner, so Button1 owned by Frame2 gives Frame2.Button1.
    std::string RefName(TComponent* c) {
        if (c == FRoot || c->Owner() == FRoot || !c->Owner()) return c->Name();
        return c->Owner()->Name() + "." + c->Name();
    }

    // Appends obj's properties to out as prefix plus name; class and string-list properties
    // recurse with a longer prefix, so Size of a Font property becomes Font.Size. A Stored
    // predicate that returns false drops a property whatever its value. Defined properties follow
    // the published ones, and only those whose filer entry has data are written.
    void WriteProps(TObject* obj, const std::string& prefix, std::vector<TPropText>& out) {
        for (const TPropInfo* p : obj->ClassType()->AllProps()) {
            if (p->Stored && !p->Stored(*obj)) continue;
            std::string name = prefix + p->Name;
            if (p->Kind == TPropKind::Class || p->Kind == TPropKind::Strings) {
                // Owned objects write their own properties under dotted names.
                if (TPersistent* sub = p->GetObj(*obj)) WriteProps(sub, name + ".", out);
                continue;
            }
            TValue v;
            if (StoredValue(*obj, *p, v)) out.push_back({name, std::move(v), 0, 0});
        }
        if (auto* pers = dynamic_cast<TPersistent*>(obj)) {
            TCollectingFiler filer;
            pers->DefineProperties(filer);
            for (auto& d : filer.Defs)
                if (d.HasData) out.push_back({prefix + d.Name, d.Write(), 0, 0});
        }
    }

    // The value of one property when it is to be written (it differs from the default).
    bool StoredValue(TObject& obj, const TPropInfo& p, TValue& v) {
        // Floats compare with the declared default, or with 0 when none is declared; strings
        // compare with DefaultStr; component and method references are written by name only when
        // set and named.
        switch (p.Kind) {
        case TPropKind::Integer:
        case TPropKind::Int64:
        case TPropKind::Word:
        case TPropKind::Byte:
        case TPropKind::Boolean:
        case TPropKind::Enum:
        case TPropKind::Set: return StoredOrdinal(obj, p, v);
        case TPropKind::Float: {
            double x = p.GetFloat(obj);
            if ((p.HasDefault && x == p.DefaultFloat) || (!p.HasDefault && x == 0)) return false;
            v.Kind = TValue::vaFloat;
            v.Float = x;
            return true;
        }
        case TPropKind::String: {
            std::string x = p.GetStr(obj);
            if (x == p.DefaultStr) return false;
            v = TValue::String(std::move(x));
            return true;
        }
        case TPropKind::Collection: return StoredCollection(obj, p, v);
        case TPropKind::Component: {
            TComponent* c = p.GetComp(obj);
            if (!c || c->Name().empty()) return false;
            v = TValue::Ident(RefName(c));
            return true;
        }
        case TPropKind::Method: {
            TMethodBase* m = p.GetMethod(obj);
            if (!m || m->Name().empty()) return false;
            v = TValue::Ident(m->Name());
            return true;
        }
        case TPropKind::Class:
        case TPropKind::Strings: return false;
        }
        return false;
    }

    // Ordinals are skipped only when a default is declared and matched, so without one even 0 is
    // written. Set bits become member names from the first 32 names: x = 5 with names A, B, C
    // gives A and C.
    bool StoredOrdinal(TObject& obj, const TPropInfo& p, TValue& v) {
        int64_t x = p.GetOrd(obj);
        if (p.HasDefault && x == p.DefaultOrd) return false;
        switch (p.Kind) {
        case TPropKind::Boolean: v = TValue::Bool(x != 0); break;
        case TPropKind::Enum: v = TValue::Ident(p.Enum->NameOf(x)); break;
        case TPropKind::Set:
            v.Kind = TValue::vaSet;
            for (size_t i = 0; i < p.Enum->Names.size() && i < 32; ++i)
                if (x & (int64_t{1} << i)) v.Names().push_back(p.Enum->Names[i]);
            break;
        default: {
            std::string name;
            v = p.Idents && p.Idents->ToIdent(x, name) ? TValue::Ident(name) : TValue::Integer(x);
            break;
        }
        }
        return true;
    }

    // A missing or empty collection is not written; otherwise the unprefixed properties of each
    // item become one item of the value, in collection order.
    bool StoredCollection(TObject& obj, const TPropInfo& p, TValue& v) {
        auto* coll = dynamic_cast<TCollection*>(p.GetObj(obj));
        if (!coll || coll->Count() == 0) return false;
        v.Kind = TValue::vaCollection;
        for (int i = 0; i < coll->Count(); ++i) {
            TItemText item;
            WriteProps(coll->Items(i), "", item.Props);
            v.Items().push_back(std::move(item));
        }
        return true;
    }

    TComponent* FRoot;
};

}  // namespace

TObjectText ComponentToObjectText(TComponent* root) { return TDefinitionWriter(root).WriteObject(root); }

std::string WriteComponentText(TComponent* root) { return FormatObjectText(ComponentToObjectText(root)); }

}  // namespace kv
