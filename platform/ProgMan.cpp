/*
 * Keeps Program Manager's groups and items in a tab-separated text file in the machine folder, and
 * serves the PROGMAN DDE conversation on top of it. ParseDdeCommands first splits an execute
 * string into bracketed commands. Execute then takes the file lock, loads the whole store, and
 * runs each command through Run, which hands item creation to AddItem. It saves only when every
 * command succeeded. The conversation object carries the current group and the slot ReplaceItem
 * leaves open from one execute string to the next. Requests load the store under the same lock and
 * format the group list or one group as CR LF lines.
 */
#include "platform/ProgMan.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/Files.h"
#include "platform/Machine.h"

namespace kv {

namespace {

// Resolved against the machine folder by Load, Save and ProgManStorePath alike, so all three name
// the same file.
const char* const kStoreName = "progman.txt";

// Splits at every tab and keeps empty fields, so the result is never empty. "G<tab>Tools<tab>1"
// gives G, Tools and 1, and a line without tabs gives one field.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // When no tab is left, tab is npos and the substr takes the rest of the line.
        f.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return f;
        start = tab + 1;
    }
}

// Blanks around the number are ignored. An empty text, or one beginning with '$', is refused
// before TryStrToInt sees it.
bool ToInt(const std::string& text, int32_t& value) {
    std::string t = Trim(text);
    return !t.empty() && t[0] != '$' && TryStrToInt(t, value);
}

// Holds the store's lock file between processes for one load, change and save.
class TStoreLock {
public:
    // flock waits until no other process holds the lock file.
    TStoreLock() {
        FFd = ::open(Machine().RootFile("progman.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (FFd >= 0) ::flock(FFd, LOCK_EX);
    }
    // Closing the descriptor releases the flock, so the lock lasts as long as the object.
    ~TStoreLock() {
        if (FFd >= 0) ::close(FFd);
    }

private:
    int FFd;
};

// The group file name Program Manager would give: up to eight letters and digits.
std::string GroupFileName(const std::string& name) {
    // Keeps letters and digits, upper-cased, up to eight of them. "My Tools 2" gives
    // WindowsDir\MYTOOLS2.GRP, and a name with none of them gives GROUP.GRP.
    std::string base;
    for (char c : name)
        if (isalnum(static_cast<unsigned char>(c)) && base.size() < 8) base += static_cast<char>(toupper(c));
    return Machine().WindowsDir() + "\\" + (base.empty() ? "GROUP" : base) + ".GRP";
}

// The file-name part of a command line without its extension: an item's default name.
std::string NameFromCommand(const std::string& command) {
    std::string program = Trim(command);
    // For "C:\Apps\Word Pad.exe" /p the program is C:\Apps\Word Pad.exe. With no closing quote,
    // the rest of the line is taken.
    if (!program.empty() && program[0] == '"') {
        size_t end = program.find('"', 1);
        program = program.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
        // As CreateProcess reads an unquoted line: the first text before a blank that
        // names a file, else all of it.
        for (size_t blank = program.find(' '); blank != std::string::npos; blank = program.find(' ', blank + 1)) {
            std::string head = program.substr(0, blank);
            // Each prefix ending before a blank is tried with and without .exe, shortest first. If
            // none names an existing file, the whole trimmed line stays the program.
            if (FileExists(head) || FileExists(head + ".exe")) {
                program = head;
                break;
            }
        }
    }
    // C:\Apps\edit.exe gives edit.
    std::string name = ExtractFileName(program);
    return ChangeFileExt(name, "");
}

}  // namespace

// ---- the store ----------------------------------------------------------------------

TProgManGroup* TProgManStore::Find(const std::string& name) {
    // The first group whose name matches, ignoring case, wins. The pointer stays valid only until
    // Groups is next grown or erased from.
    for (auto& g : Groups)
        if (SameText(g.Name, name)) return &g;
    return nullptr;
}

TProgManStore TProgManStore::Load() {
    TProgManStore store;
    const std::string path = Machine().RootFile(kStoreName);
    // A missing file gives a stream that reads no lines, so Load then returns an empty store.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // Counts every physical line, blank and comment lines included, so the number in an error
    // matches the file.
    int number = 0;
    auto bad = [&] { throw Exception(Format("%s: line %d is not a Program Manager group or item", {path, number})); };
    while (std::getline(in, line)) {
        ++number;
        // Save ends lines in CR LF; getline leaves the CR, which is dropped here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        std::vector<std::string> f = SplitTabs(line);
        // A group line needs exactly three fields and a non-empty name.
        if (f[0] == "G" && f.size() == 3) {
            TProgManGroup g;
            g.Name = f[1];
            if (g.Name.empty() || !ToInt(f[2], g.ShowCommand)) bad();
            store.Groups.push_back(std::move(g));
        } else if (f[0] == "I" && f.size() == 10 && !store.Groups.empty()) {
            TProgManItem i;
            i.Name = f[1];
            i.Command = f[2];
            i.Directory = f[3];
            i.IconPath = f[4];
            int32_t minimize;
            if (!ToInt(f[5], i.X) || !ToInt(f[6], i.Y) || !ToInt(f[7], i.IconIndex) || !ToInt(f[8], i.HotKey) ||
                !ToInt(f[9], minimize))
                bad();
            // Any non-zero minimize field reads as true, and Save writes it back as 1.
            i.Minimize = minimize != 0;
            store.Groups.back().Items.push_back(std::move(i));
        } else {
            bad();
        }
    }
    return store;
}

void TProgManStore::Save() const {
    // The header lines begin with ';', which Load skips.
    std::string text =
        "; Program Manager groups and items. G, name, show command; then per item I, name, command line,\r\n"
        "; default folder, icon path, x, y, icon index, hot key, minimize; fields separated by tabs.\r\n";
    for (const auto& g : Groups) {
        text += "G\t" + g.Name + "\t" + std::to_string(g.ShowCommand) + "\r\n";
        for (const auto& i : g.Items)
            text += "I\t" + i.Name + "\t" + i.Command + "\t" + i.Directory + "\t" + i.IconPath + "\t" +
                    std::to_string(i.X) + "\t" + std::to_string(i.Y) + "\t" + std::to_string(i.IconIndex) + "\t" +
                    std::to_string(i.HotKey) + "\t" + (i.Minimize ? "1" : "0") + "\r\n";
    }
    const std::string path = Machine().RootFile(kStoreName);
    // The pid keeps two processes' temporary files apart. The rename then replaces the store in
    // one step, so a reader sees either the old file or the new one.
    const std::string temp = path + "." + std::to_string(getpid()) + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing before the check makes a failed write show in the stream state.
        out.flush();
        if (!out) {
            std::remove(temp.c_str());
            throw Exception("Cannot write " + temp);
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw Exception("Cannot replace " + path);
    }
}

bool ProgramManagerAvailable() {
    // A missing entry defaults to 1 and a blank one also counts as available; any value other than
    // 0 or 1 throws.
    std::string v = Trim(Machine().ConfigValue("Machine", "ProgramManager", "1"));
    if (v == "1" || v.empty()) return true;
    if (v == "0") return false;
    throw Exception(Machine().RootFile("machine.ini") + ": ProgramManager must be 0 or 1, not " + v);
}

// ---- the command language ---------------------------------------------------------------

namespace {

bool Malformed(std::string& error, const std::string& why, size_t at) {
    // at is zero-based; the message counts characters from 1.
    error = Format("Malformed Program Manager command (%s at character %d)", {why, static_cast<int>(at + 1)});
    return false;
}

// An argument as written, blanks around it dropped, one enclosing pair of quotes removed.
std::string ArgumentText(const std::string& raw) {
    std::string a = Trim(raw);
    // Quotes are stripped only when the first quote's partner is the final character. "a b" gives
    // a b, but "a" "b" keeps all its quotes.
    if (a.size() >= 2 && a.front() == '"' && a.back() == '"' && a.find('"', 1) == a.size() - 1)
        return a.substr(1, a.size() - 2);
    return a;
}

}  // namespace

bool ParseDdeCommands(const std::string& text, std::vector<TDdeCommand>& commands, std::string& error) {
    // Cleared first, so commands is empty after any failure; the parsed list is moved in only at
    // the end.
    commands.clear();
    // Tab, CR and LF count as blanks. Any other control character rejects the whole string before
    // parsing.
    for (size_t i = 0; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) < 0x20 && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            return Malformed(error, "control character", i);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t i = 0;
    std::vector<TDdeCommand> out;
    for (;;) {
        while (i < text.size() && blank(text[i])) ++i;
        if (i == text.size()) break;
        if (text[i] != '[') return Malformed(error, "text outside brackets", i);
        ++i;
        while (i < text.size() && blank(text[i])) ++i;
        TDdeCommand c;
        while (i < text.size() && isalnum(static_cast<unsigned char>(text[i]))) c.Name += text[i++];
        // The name is the run of letters and digits after [. Blanks may stand between it, the
        // brackets and the parenthesis.
        if (c.Name.empty()) return Malformed(error, "no command name", i);
        while (i < text.size() && blank(text[i])) ++i;
        if (i < text.size() && text[i] == '(') {
            ++i;
            std::string arg;
            bool quoted = false, closed = false;
            for (; i < text.size(); ++i) {
                char ch = text[i];
                if (static_cast<unsigned char>(ch) < 0x20) return Malformed(error, "control character", i);
                // A quote toggles quoting and is itself kept in the argument; ArgumentText later
                // drops one enclosing pair.
                if (ch == '"') quoted = !quoted;
                else if (!quoted && (ch == ',' || ch == ')')) {
                    // Each unquoted comma, and the closing parenthesis, ends an argument. So ()
                    // gives one empty argument, and (a,) gives a and an empty one.
                    c.Args.push_back(ArgumentText(arg));
                    arg.clear();
                    if (ch == ')') {
                        closed = true;
                        ++i;
                        break;
                    }
                    continue;
                } else if (!quoted && (ch == '(' || ch == '[' || ch == ']')) {
                    return Malformed(error, std::string("unquoted '") + ch + "' in an argument", i);
                }
                arg += ch;
            }
            if (quoted) return Malformed(error, "unterminated quote", i);
            if (!closed) return Malformed(error, "missing ')'", i);
            while (i < text.size() && blank(text[i])) ++i;
        }
        // A command without a parenthesis, as in [Name], must close right after its name.
        if (i >= text.size() || text[i] != ']') return Malformed(error, "missing ']'", i);
        ++i;
        out.push_back(std::move(c));
    }
    // Text of blanks only holds no command and is reported at character 1.
    if (out.empty()) return Malformed(error, "no command", 0);
    commands = std::move(out);
    return true;
}

// ---- answers ----------------------------------------------------------------------------

std::string ProgManGroupsText(const TProgManStore& store) {
    std::string text;
    // One line per group in store order; an empty store gives an empty answer.
    for (const auto& g : store.Groups) text += g.Name + "\r\n";
    return text;
}

std::string ProgManGroupText(const TProgManGroup& group) {
    // For example, a group Tools with two items and show command 1 starts with
    // "Tools",<WindowsDir>\TOOLS.GRP,2,1.
    std::string text = "\"" + group.Name + "\"," + GroupFileName(group.Name) + "," +
                       std::to_string(group.Items.size()) + "," + std::to_string(group.ShowCommand) + "\r\n";
    for (const auto& i : group.Items)
        text += "\"" + i.Name + "\",\"" + i.Command + "\"," + i.Directory + "," + i.IconPath + "," +
                std::to_string(i.X) + "," + std::to_string(i.Y) + "," + std::to_string(i.IconIndex) + "," +
                std::to_string(i.HotKey) + "," + (i.Minimize ? "1" : "0") + "\r\n";
    return text;
}

// ---- the conversation -------------------------------------------------------------------

bool TProgManConversation::Execute(const std::string& text, std::string& error) {
    std::vector<TDdeCommand> commands;
    // Parsing needs no lock, so malformed text fails before any other process is waited for.
    if (!ParseDdeCommands(text, commands, error)) return false;
    // The lock spans load, commands and save, so two conversations at once cannot overwrite each
    // other's changes.
    TStoreLock lock;
    TProgManStore store;
    try {
        store = TProgManStore::Load();
    } catch (const Exception& e) {
        error = e.Message();
        return false;
    }
    // The conversation's own state changes with the groups, only when all commands ran.
    const TProgManConversation before = *this;
    bool ok = true;
    for (const auto& c : commands)
        if (!(ok = Run(store, c, error))) break;
    if (ok) {
        try {
            store.Save();
        } catch (const Exception& e) {
            error = e.Message();
            ok = false;
        }
    }
    // The store was not saved, so the file still holds the groups as loaded.
    if (!ok) *this = before;
    return ok;
}

bool TProgManConversation::Run(TProgManStore& store, const TDdeCommand& c, std::string& error) {
    const auto& a = c.Args;
    auto fail = [&](const std::string& why) {
        error = c.Name + ": " + why;
        return false;
    };
    auto argCount = [&](size_t least, size_t most) { return a.size() >= least && a.size() <= most; };
    // CreateGroup of an existing group only selects it, and the stored name keeps its first
    // spelling.
    if (SameText(c.Name, "CreateGroup")) {
        if (!argCount(1, 3) || a[0].empty()) return fail("a group name is required");
        if (!store.Find(a[0])) {
            TProgManGroup g;
            g.Name = a[0];
            store.Groups.push_back(std::move(g));
        }
        // Found again after the push, so the name comes from the stored group, whether new or
        // existing.
        FCurrent = store.Find(a[0])->Name;
        // A replace slot left in the previous current group does not carry over.
        FReplaceAt = -1;
        return true;
    }
    if (SameText(c.Name, "ShowGroup")) {
        int32_t show;
        // A third argument is accepted and ignored.
        if (!argCount(2, 3) || !ToInt(a[1], show) || show < 1 || show > 10)
            return fail("a group name and a show command from 1 to 10 are required");
        TProgManGroup* g = store.Find(a[0]);
        if (!g) return fail("there is no group " + a[0]);
        g->ShowCommand = show;
        // Showing the current group again keeps a pending replace slot; showing another drops it.
        if (!SameText(FCurrent, g->Name)) FReplaceAt = -1;
        FCurrent = g->Name;
        return true;
    }
    if (SameText(c.Name, "DeleteGroup")) {
        if (!argCount(1, 2) || a[0].empty()) return fail("a group name is required");
        TProgManGroup* g = store.Find(a[0]);
        if (!g) return fail("there is no group " + a[0]);
        if (SameText(FCurrent, g->Name)) FCurrent.clear(), FReplaceAt = -1;
        // The pointer is turned into an index to erase the group.
        store.Groups.erase(store.Groups.begin() + (g - store.Groups.data()));
        return true;
    }
    // The item commands work on the current group.
    bool isAdd = SameText(c.Name, "AddItem"), isReplace = SameText(c.Name, "ReplaceItem"),
         isDelete = SameText(c.Name, "DeleteItem");
    // Checked before the current group, so an unknown name is reported as such even with no group
    // selected.
    if (!isAdd && !isReplace && !isDelete) return fail("unknown command");
    // A current group that is no longer in the loaded store counts as no selection.
    TProgManGroup* g = FCurrent.empty() ? nullptr : store.Find(FCurrent);
    if (!g) return fail("no group is selected");
    if (isAdd) return AddItem(*g, a, error);
    // ReplaceItem and DeleteItem take exactly one non-empty item name.
    if (a.size() != 1 || a[0].empty()) return fail("an item name is required");
    for (size_t k = 0; k < g->Items.size(); ++k) {
        if (!SameText(g->Items[k].Name, a[0])) continue;
        if (isReplace) {
            // ReplaceItem removes the item like DeleteItem, but remembers its index and position
            // for the next AddItem.
            FReplaceAt = static_cast<int>(k);
            FReplaceX = g->Items[k].X;
            FReplaceY = g->Items[k].Y;
        } else if (FReplaceAt > static_cast<int>(k)) {
            --FReplaceAt;
        }
        g->Items.erase(g->Items.begin() + static_cast<std::ptrdiff_t>(k));
        return true;
    }
    return fail("there is no item " + a[0] + " in group " + g->Name);
}

bool TProgManConversation::AddItem(TProgManGroup& group, const std::vector<std::string>& a, std::string& error) {
    // CmdLine, Name, IconPath, IconIndex, xPos, yPos, DefDir, HotKey, fMinimize, fSeparateSpace
    auto fail = [&](const std::string& why) {
        error = "AddItem: " + why;
        return false;
    };
    // At most ten arguments; only the command line is required.
    if (a.empty() || a.size() > 10 || a[0].empty()) return fail("a command line is required");
    // Missing trailing arguments read as empty, and an empty number takes its default.
    auto arg = [&](size_t k) { return k < a.size() ? a[k] : std::string(); };
    auto number = [&](size_t k, int32_t& v, int32_t def) {
        if (arg(k).empty()) {
            v = def;
            return true;
        }
        return ToInt(arg(k), v);
    };
    TProgManItem item;
    item.Command = a[0];
    // Without a name, the item is named after its program.
    item.Name = arg(1).empty() ? NameFromCommand(a[0]) : arg(1);
    item.IconPath = arg(2);
    item.Directory = arg(6);
    // A slot beyond the end of the group is not used; the item is then appended at the automatic
    // position.
    const bool replacing = FReplaceAt >= 0 && FReplaceAt <= static_cast<int>(group.Items.size());
    const int slot = replacing ? FReplaceAt : static_cast<int>(group.Items.size());
    // Program Manager's icon grid: six to a row.
    const int32_t autoX = replacing ? FReplaceX : 8 + 72 * (slot % 6);
    const int32_t autoY = replacing ? FReplaceY : 8 + 64 * (slot / 6);
    int32_t minimize = 0, separate = 0;
    if (!number(3, item.IconIndex, 0) || item.IconIndex < 0) return fail("the icon index is not a number");
    if (!number(4, item.X, autoX) || !number(5, item.Y, autoY)) return fail("the position is not a number");
    // Checked after parsing, so x without y, or y without x, is refused.
    if (arg(4).empty() != arg(5).empty()) return fail("a position needs both x and y");
    // The hot key must fit in 16 bits.
    if (!number(7, item.HotKey, 0) || item.HotKey < 0 || item.HotKey > 0xFFFF) return fail("the hot key is not a number");
    if (!number(8, minimize, 0) || !number(9, separate, 0)) return fail("the flags are not numbers");
    item.Minimize = minimize != 0;
    if (item.Name.empty()) return fail("the item has no name");
    // Inserting at slot puts a replacing item back at the old index; otherwise slot is the end.
    group.Items.insert(group.Items.begin() + slot, std::move(item));
    // The replace slot is used once.
    FReplaceAt = -1;
    return true;
}

std::optional<std::string> TProgManConversation::Request(const std::string& item) {
    TStoreLock lock;
    // An Exception from Load passes to the caller, and the lock is released as the stack unwinds.
    TProgManStore store = TProgManStore::Load();
    // Groups is matched ignoring case and surrounding blanks, before any group name.
    if (SameText(Trim(item), "Groups")) return ProgManGroupsText(store);
    if (TProgManGroup* g = store.Find(Trim(item))) return ProgManGroupText(*g);
    // An unknown group gives no value rather than an empty answer.
    return std::nullopt;
}

// The same file Load and Save use.
std::string ProgManStorePath() { return Machine().RootFile(kStoreName); }

}  // namespace kv
