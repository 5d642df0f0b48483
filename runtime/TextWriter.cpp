// Writes object records as canonical text: two-space indents, strings quoted with
// control and non-ASCII bytes as #nnn, binary data as hex lines of 32 bytes.
#include "runtime/Streaming.h"

#include <cmath>

namespace kv {

namespace {

std::string Indent(int n) { return std::string(static_cast<size_t>(n), ' '); }

// Each run of printable ASCII goes inside single quotes, with a quote in it doubled. Any other
// byte closes the open run and is written as # plus its decimal value, so "a\nb" becomes 'a'#10'b'
// and an empty string becomes ''.
std::string QuoteString(const std::string& s) {
    if (s.empty()) return "''";
    std::string out;
    bool inQuote = false;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        // DEL (127) and every byte above it count as non-printable, together with the control
        // bytes below 32.
        if (c < 32 || c >= 127) {
            if (inQuote) {
                out += '\'';
                inQuote = false;
            }
            out += "#" + std::to_string(c);
        } else {
            if (!inQuote) {
                out += '\'';
                inQuote = true;
            }
            out += ch;
            if (ch == '\'') out += '\'';
        }
    }
    if (inQuote) out += '\'';
    return out;
}

// A float is written so that it reads back as a float: with a point or an exponent.
// NaN and infinities have no spelling that reads back, so they are refused.
std::string FloatText(double v) {
    if (!std::isfinite(v)) throw EWriteError("Cannot write the number " + FloatToStr(v) + ": it is not finite");
    std::string s = FloatToStr(v);
    // A whole number such as 3, which FloatToStr writes as "3", becomes "3.0". Text that already
    // holds a point or an upper-case E is left as it is.
    if (s.find_first_of(".E") == std::string::npos) s += ".0";
    return s;
}

void FormatProps(const std::vector<TPropText>& props, int indent, std::string& out) {
    for (const TPropText& p : props) out += Indent(indent) + p.Name + " = " + FormatValue(p.Value, indent) + "\n";
}

void FormatObject(const TObjectText& obj, int indent, std::string& out) {
    out += Indent(indent) + "object ";
    // With an empty Name the header is "object TFoo". Otherwise it is "object Name: TFoo".
    out += obj.Name.empty() ? obj.ClassName : obj.Name + ": " + obj.ClassName;
    out += "\n";
    FormatProps(obj.Props, indent + 2, out);
    // Properties come before child objects, both two spaces deeper, and "end" closes at the
    // object's own indent.
    for (const TObjectText& c : obj.Children) FormatObject(c, indent + 2, out);
    out += Indent(indent) + "end\n";
}
std::string FormatBinary(const std::string& bytes, int indent) {
    if (bytes.empty()) return "{}";
    static const char* hex = "0123456789ABCDEF";
    std::string s = "{";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The first byte also starts a new line, so the opening brace stands alone. For example,
        // 40 bytes give one line of 32 bytes and one of 8, and the closing brace follows the last
        // hex digit directly.
        if (i % 32 == 0) s += "\n" + Indent(indent + 2);
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s + "}";
}

std::string FormatCollection(const std::vector<TItemText>& items, int indent) {
    // Each item is an "item" ... "end" block two spaces deeper, with its properties four deeper.
    // The closing ">" follows the last "end" directly.
    if (items.empty()) return "<>";
    std::string s = "<";
    for (const TItemText& item : items) {
        s += "\n" + Indent(indent + 2) + "item\n";
        FormatProps(item.Props, indent + 4, s);
        s += Indent(indent + 2) + "end";
    }
    return s + ">";
}

}  // namespace

// indent is that of the property line the value sits on, and nested list and binary lines are
// placed relative to it.
std::string FormatValue(const TValue& v, int indent) {
    switch (v.Kind) {
    case TValue::vaNil: return "nil";
    case TValue::vaInt: return std::to_string(v.Int);
    case TValue::vaFloat: return FloatText(v.Float);
    case TValue::vaString: return QuoteString(v.Str);
    case TValue::vaIdent: return v.Str;
    case TValue::vaFalse: return "False";
    case TValue::vaTrue: return "True";
    case TValue::vaSet: {
        std::string s = "[";
        // Set member names are joined with ", " unquoted, giving for example [a, b].
        for (size_t i = 0; i < v.Names().size(); ++i) s += (i ? ", " : "") + v.Names()[i];
        return s + "]";
    }
    case TValue::vaBinary: return FormatBinary(v.Str, indent);
    case TValue::vaList: {
        if (v.List().empty()) return "()";
        std::string s = "(";
        // Each list element goes on its own line two spaces deeper and is formatted with that
        // deeper indent, so lists can nest.
        for (const TValue& item : v.List()) s += "\n" + Indent(indent + 2) + FormatValue(item, indent + 2);
        return s + ")";
    }
    case TValue::vaCollection: return FormatCollection(v.Items(), indent);
    }
    // Reached only for a Kind outside the enumerators handled above.
    return "nil";
}

std::string FormatObjectText(const TObjectText& obj) {
    std::string out;
    FormatObject(obj, 0, out);
    return out;
}

}  // namespace kv
