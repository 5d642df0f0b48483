// The pieces of streaming that belong to no one side: the generic component and the
// string list's defined property.
#include "runtime/Streaming.h"

#include "runtime/CollectingFiler.h"

namespace kv {

KV_REGISTER_CLASS(TGenericComponent, TComponent) {}

// A string list streams its lines as the defined property "Strings".
void TStrings::DefineProperties(TFiler& filer) {
    filer.DefineProperty(
        "Strings",
        [this](const TValue& v) {
            if (v.Kind != TValue::vaList) throw EReadError("Invalid property value: a list of strings expected");
            for (const TValue& item : v.List())
                if (item.Kind != TValue::vaString) throw EReadError("Invalid property value: a list of strings expected");
            BeginUpdate();
            Clear();
            for (const TValue& item : v.List()) Add(item.Str);
            EndUpdate();
        },
        [this] {
            TValue v;
            v.Kind = TValue::vaList;
            for (int i = 0; i < Count(); ++i) v.List().push_back(TValue::String(Get(i)));
            return v;
        },
        Count() > 0);
}

}  // namespace kv
