// REGEDIT4 text: export of a key tree and import of such a file.
#include <cstdio>
#include <sstream>

#include "platform/Machine.h"
#include "platform/Registry.h"
#include "platform/Sqlite.h"

namespace kv {

namespace {

// Prefixes each backslash and double quote with a backslash. C:\Temp becomes C:\\Temp, the form
// Quoted reads back.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// A REG_SZ that reads back as the same bytes from "…": one terminating NUL, no line breaks.
bool IsPlainString(const std::string& data) {
    // Data with an inner NUL, no terminator or a line break would not survive the quoted form, so
    // it is written as hex instead.
    return !data.empty() && data.back() == '\0' && data.find('\0') == data.size() - 1 &&
           data.find_first_of("\r\n") == std::string::npos;
}

std::string ValueLine(const std::string& name, DWORD type, const std::string& data) {
    // The unnamed default value is written as @; any other name is quoted and escaped.
    std::string line = name.empty() ? "@=" : "\"" + Escape(name) + "\"=";
    char buf[32];
    // The terminating NUL is dropped here, and the importer adds it back.
    if (type == REG_SZ && IsPlainString(data)) return line + "\"" + Escape(data.substr(0, data.size() - 1)) + "\"";
    if (type == REG_DWORD && data.size() == 4) {
        uint32_t v = 0;
        // Bytes are read least significant first: 78 56 34 12 gives dword:12345678.
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(data[i]);
        snprintf(buf, sizeof buf, "dword:%08x", v);
        return line + buf;
    }
    // REG_BINARY uses the short hex: prefix. Every other type writes its number in hex inside
    // hex(...), including a REG_SZ that is not plain and a REG_DWORD of another size.
    if (type == REG_BINARY) line += "hex:";
    else {
        snprintf(buf, sizeof buf, "hex(%x):", type);
        line += buf;
    }
    // Long data goes on continuation lines, as regedit writes it.
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        // Each byte is two hex digits, followed by a comma except the last.
        snprintf(buf, sizeof buf, "%02x%s", static_cast<uint8_t>(data[i]), i + 1 < data.size() ? "," : "");
        // When the next byte would push the line past 77 characters, the line ends in a backslash
        // and continues indented by two blanks. i > 0 keeps the first byte on the value's own
        // line.
        if (line.size() + 3 > 77 && i > 0) {
            out += line + "\\\r\n";
            line = "  ";
        }
        line += buf;
    }
    return out + line;
}

void ExportKey(std::string& out, HKEY key, const std::string& path) {
    // Every key gets a blank line and its header, even with no values.
    out += "\r\n[" + path + "]\r\n";
    TRegValue v;
    // The loop ends at the first index RegEnumValue cannot read.
    for (DWORD i = 0; RegEnumValue(key, i, v); ++i) out += ValueLine(v.Name, v.Type, v.Data) + "\r\n";
    for (const std::string& sub : RegSubKeyNames(key)) {
        HKEY child;
        // A sub key that cannot be opened is left out, with everything below it.
        if (RegOpenKeyExA(key, sub.c_str(), 0, KEY_READ, &child)) continue;
        // Each key's header and values come before those of its sub keys.
        ExportKey(out, child, path + "\\" + sub);
        RegCloseKey(child);
    }
}

}  // namespace

std::string RegExport(const std::string& fullKey) {
    std::string out = "REGEDIT4\r\n";
    if (fullKey.empty()) {
        // An empty key exports every root in this order.
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_CURRENT_CONFIG,
                          HKEY_DYN_DATA})
            ExportKey(out, root, RootKeyName(root));
    } else {
        HKEY root, key;
        std::string sub;
        // Long or short root names are accepted, such as HKLM\Software.
        if (!ParseRootKey(fullKey, root, sub)) throw ERegistryException("Unknown root key in " + fullKey);
        LONG rc = RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &key);
        if (rc) throw ERegistryException("Cannot open the key " + fullKey + ": " + SysErrorMessage(rc));
        std::string path = RootKeyName(root) + (sub.empty() ? "" : "\\" + sub);
        while (path.back() == '\\') path.pop_back();
        ExportKey(out, key, path);
        RegCloseKey(key);
    }
    // The text ends with a blank line after the last key.
    return out + "\r\n";
}

// ---- import -----------------------------------------------------------------------------------

namespace {

// One change read from the file; every one is parsed before any is applied. Line is the logical
// line it came from, for error messages.
struct TRegOp {
    enum Kind { Key, DeleteKey, SetValue, DeleteValue } Kind;
    HKEY Root;
    std::string Path, Name;
    DWORD Type = 0;
    std::string Data;
    int Line;
};

class TRegParser {
public:
    // line is the first physical line of the logical line being parsed.
    explicit TRegParser(int line) : FLine(line) {}
    [[noreturn]] void Fail(const std::string& why) const {
        throw ERegistryException(Format("Invalid registry file, line %d: %s", {FLine, why}));
    }

    // "[HKEY_…\path]" or "[-HKEY_…\path]".
    TRegOp Header(const std::string& line) {
        // The caller has seen the opening [; the text between the brackets names the key.
        if (line.back() != ']') Fail("a key line must end with ]");
        std::string inner = line.substr(1, line.size() - 2);
        TRegOp op{TRegOp::Key, 0, "", "", 0, "", FLine};
        if (!inner.empty() && inner[0] == '-') {
            op.Kind = TRegOp::DeleteKey;
            inner.erase(0, 1);
        }
        // Windows names end at a NUL; one inside would silently name another key.
        if (inner.find('\0') != std::string::npos) Fail("a key name holds a NUL character");
        if (!ParseRootKey(inner, op.Root, op.Path)) Fail("unknown root key in [" + inner + "]");
        // One trailing backslash is dropped. A doubled backslash, as in A\\B, still leaves an
        // empty name and fails below.
        if (!op.Path.empty() && op.Path.back() == '\\') op.Path.pop_back();
        size_t start = 0, depth = 0;
        // A root alone has an empty path and needs no checks.
        while (!op.Path.empty()) {
            size_t end = op.Path.find('\\', start);
            size_t len = (end == std::string::npos ? op.Path.size() : end) - start;
            if (len == 0) Fail("empty key name in [" + inner + "]");
            if (len > kMaxKeyNameLen) Fail("key name longer than 255 characters");
            if (++depth > kMaxKeyDepth) Fail("keys nest at most 512 levels deep");
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return op;
    }

    TRegOp Value(const std::string& line, const TRegOp& key) {
        TRegOp op{TRegOp::SetValue, key.Root, key.Path, "", 0, "", FLine};
        size_t p = 0;
        // @ stands for the default value, whose name is empty.
        if (line[0] == '@') p = 1;
        else op.Name = Quoted(line, p);
        if (op.Name.size() > kMaxValueNameLen) Fail("value name too long");
        if (op.Name.find('\0') != std::string::npos) Fail("a value name holds a NUL character");
        SkipBlanks(line, p);
        if (p >= line.size() || line[p] != '=') Fail("= expected after the value name");
        ++p;
        SkipBlanks(line, p);
        std::string rest = line.substr(p);
        // A - after the = deletes the value instead of setting it.
        if (rest == "-") {
            op.Kind = TRegOp::DeleteValue;
        } else if (!rest.empty() && rest[0] == '"') {
            size_t q = 0;
            op.Type = REG_SZ;
            // The string gets back the terminating NUL that ValueLine cut off.
            op.Data = Quoted(rest, q) + '\0';
            if (op.Data.size() > kMaxValueSize) Fail("value data larger than 1 MiB");
            // Only blanks may follow the closing quote.
            if (Trim(rest.substr(q)) != "") Fail("text after the closing quote");
        } else if (rest.compare(0, 6, "dword:") == 0) {
            std::string hex = Trim(rest.substr(6));
            if (hex.empty() || hex.size() > 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                Fail("dword: needs 1 to 8 hexadecimal digits");
            // Eight hex digits at most, so the value fits 32 bits.
            uint32_t v = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
            op.Type = REG_DWORD;
            // Stored least significant byte first, the inverse of ValueLine: dword:12345678 gives
            // 78 56 34 12.
            for (int i = 0; i < 4; ++i) op.Data += static_cast<char>(v >> (8 * i));
        } else if (rest.compare(0, 3, "hex") == 0) {
            size_t colon = rest.find(':');
            if (colon == std::string::npos) Fail("hex data needs a colon");
            // kind is empty for hex: and holds (type) for hex(type):, so hex(2): gives type 2.
            std::string kind = rest.substr(3, colon - 3);
            op.Type = REG_BINARY;
            if (!kind.empty()) {
                // The type inside the parentheses must be one to eight hex digits, which fits a
                // DWORD.
                if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' || kind.size() > 10 ||
                    kind.find_first_not_of("0123456789abcdefABCDEF", 1) != kind.size() - 1)
                    Fail("bad hex(type)");
                op.Type = static_cast<DWORD>(std::stoul(kind.substr(1, kind.size() - 2), nullptr, 16));
            }
            // Continuation lines were already joined by RegImport, so the whole byte list follows
            // the colon.
            op.Data = HexBytes(rest.substr(colon + 1));
        } else {
            Fail("unknown value data: " + rest.substr(0, 40));
        }
        return op;
    }

private:
    static void SkipBlanks(const std::string& s, size_t& p) {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    }

    std::string Quoted(const std::string& s, size_t& p) {
        // Starts at the opening quote and leaves p just past the closing one.
        if (p >= s.size() || s[p] != '"') Fail("a quoted name or text expected");
        std::string out;
        for (++p; p < s.size(); ++p) {
            if (s[p] == '"') {
                ++p;
                return out;
            }
            if (s[p] == '\\') {
                if (++p >= s.size()) break;
                // Only a doubled backslash and backslash-quote are escapes, as Escape writes them.
                // A backslash as the last character ends the loop and is reported as a missing
                // quote.
                if (s[p] != '\\' && s[p] != '"') Fail("unknown escape \\" + std::string(1, s[p]));
            }
            out += s[p];
        }
        Fail("missing closing quote");
    }

    std::string HexBytes(const std::string& text) {
        std::string out;
        std::string t = Trim(text);
        // hex: with nothing after it gives empty data.
        if (t.empty()) return out;
        size_t start = 0;
        for (;;) {
            size_t comma = t.find(',', start);
            std::string b = Trim(t.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            // Each comma-separated byte is one or two hex digits, with blanks around it allowed.
            // An empty item, as from a trailing comma, fails.
            if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                Fail("bad hex byte '" + b.substr(0, 8) + "'");
            out += static_cast<char>(std::stoul(b, nullptr, 16));
            // Checked per byte, so an overlong list fails as soon as it passes the limit.
            if (out.size() > kMaxValueSize) Fail("value data larger than 1 MiB");
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return out;
    }

    int FLine;
};

void Apply(const TRegOp& op) {
    auto fail = [&](LONG rc) {
        throw ERegistryException(Format("Cannot import line %d: %s", {op.Line, SysErrorMessage(rc)}));
    };
    // Deleting a key that is not there is no error, and an empty path, meaning a root, is skipped.
    if (op.Kind == TRegOp::DeleteKey) {
        TRegistry reg;
        reg.SetRootKey(op.Root);
        if (!op.Path.empty() && reg.KeyExists("\\" + op.Path) && !reg.DeleteKey("\\" + op.Path)) fail(GetLastError());
        return;
    }
    HKEY key;
    // The key is created if missing, for a header and for value lines alike.
    LONG rc = RegCreateKeyExA(op.Root, op.Path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc) fail(rc);
    // Deleting a value that is not there counts as success.
    if (op.Kind == TRegOp::SetValue)
        rc = RegSetValueExA(key, op.Name.c_str(), 0, op.Type, reinterpret_cast<const BYTE*>(op.Data.data()),
                            static_cast<DWORD>(op.Data.size()));
    else if (op.Kind == TRegOp::DeleteValue && RegDeleteValueA(key, op.Name.c_str()) == ERROR_FILE_NOT_FOUND)
        rc = ERROR_SUCCESS;
    // The handle is closed before any error is raised.
    RegCloseKey(key);
    if (rc) fail(rc);
}

}  // namespace

void RegImport(const std::string& text) {
    std::vector<std::pair<int, std::string>> lines;
    {
        std::istringstream in(text);
        std::string line, logical;
        int number = 0, start = 0;
        while (std::getline(in, line)) {
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A logical line keeps the number of its first physical line, so errors point where
            // the entry starts.
            if (logical.empty()) start = number;
            // Lines are trimmed before joining, so the two-blank indent ValueLine writes on
            // continuations vanishes.
            logical += Trim(line);
            // A value's hex data may go on over lines that end in a backslash.
            if (!logical.empty() && logical.back() == '\\' && logical[0] != '[' && logical[0] != ';') {
                logical.pop_back();
                continue;
            }
            lines.emplace_back(start, logical);
            logical.clear();
        }
        // A file ending inside a continuation keeps its last entry.
        if (!logical.empty()) lines.emplace_back(start, logical);
    }
    std::vector<TRegOp> ops;
    bool header = false;
    TRegOp key{TRegOp::Key, 0, "", "", 0, "", 0};
    bool haveKey = false;
    for (const auto& [number, line] : lines) {
        // Blank and ; lines are skipped everywhere, even before REGEDIT4.
        if (line.empty() || line[0] == ';') continue;
        TRegParser p(number);
        if (!header) {
            // The first entry must be exactly REGEDIT4.
            if (line != "REGEDIT4") p.Fail("the file does not begin with REGEDIT4");
            header = true;
            continue;
        }
        if (line[0] == '[') {
            key = p.Header(line);
            // After a [-key] header there is no key, so value lines fail until the next header.
            haveKey = key.Kind == TRegOp::Key;
            ops.push_back(key);
            continue;
        }
        if (!haveKey) p.Fail("a value outside of a key");
        ops.push_back(p.Value(line, key));
    }
    if (!header) TRegParser(1).Fail("the file does not begin with REGEDIT4");
    // All of the file or nothing: a failure on a later line takes back the earlier ones.
    try {
        // Ops are applied in file order, so a key deleted and then recreated ends up present.
        TSqlite& db = Machine().RegistryDb();
        TSqlite::Transaction t(db);
        for (const auto& op : ops) Apply(op);
        t.Commit();
    } catch (const EDatabaseError& e) {
        // Database errors become registry errors, and an ERegistryException from Apply passes
        // through unchanged.
        throw ERegistryException("Cannot import the registry file: " + e.Message());
    }
}

}  // namespace kv
