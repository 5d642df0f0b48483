/*
 * Drives Program Manager over a DDE conversation with the PROGMAN service and topic, opened on
 * first use by Connect. Selecting a group requests its text and keeps the lines in FLines: the
 * first line is not an item and each later line is one item with comma-separated fields, which the
 * Item accessors cut out. AddItem, ReplaceItem and CreateGroup send bracketed macros and then
 * select the group again, so FLines always reflects what the last macro left. Each failure throws
 * a member of the EAIPMError family, carrying the group, item or command involved.
 */
#include "shell/TProgramManager.h"

namespace kv {

namespace {

const char* const kPrefix = "The TProgramManager object was unable to ";

// A text that goes into a message template before it is formatted stays as it is.
std::string Literal(const std::string& text) {
    std::string out;
    // Doubles each percent sign so Format prints it rather than reading it as a specifier: "100%
    // Tool" becomes "100%% Tool".
    for (char c : text) out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

// One leading quote (of a field longer than one character) and one trailing quote go.
std::string Unquote(std::string field) {
    // The size check keeps a lone quote for the trailing test, so "\"" becomes empty; "\"a b\""
    // becomes "a b".
    if (field.size() > 1 && field.front() == '"') field.erase(0, 1);
    if (!field.empty() && field.back() == '"') field.pop_back();
    return field;
}

}  // namespace

// ---- exceptions ------------------------------------------------------------------------

EAIPMError::EAIPMError() : EAI(TranslateText(std::string(kPrefix) + "communicate with Program Manager")) {}

// Only the fixed English text passes through TranslateText; names are appended afterwards or go in
// through Format's %s, so they never reach the translation lookup.
EAIPMCannotOpen::EAIPMCannotOpen()
    : EAIPMError(TranslateText(std::string(kPrefix) + "establish a link with Program Manager")) {}

EAIPMCannotOpenGroup::EAIPMCannotOpenGroup(const std::string& group)
    : EAIPMError(TranslateText(std::string(kPrefix) + "open the following program group: ") + group),
      GroupName(group) {}

EAIPMCannotCreateGroup::EAIPMCannotCreateGroup(const std::string& group)
    : EAIPMError(TranslateText(std::string(kPrefix) + "create the following program group: ") + group),
      GroupName(group) {}

EAIPMCannotAddItem::EAIPMCannotAddItem(const std::string& group, const std::string& command, const std::string& item)
    : EAIPMError(Format(TranslateText(std::string(kPrefix) + "add the following program item: " + Literal(item) +
                                      " to the following group: %s. The arguments passed to " +
                                      " Program Manager were: %s"),
                        {group, command})),
      GroupName(group),
      ItemName(item),
      Command(command) {}

EAIPMCannotReplaceItem::EAIPMCannotReplaceItem(const std::string& group, const std::string& item)
    : EAIPMError(Format(TranslateText(std::string(kPrefix) + "replace the following program item: %s" +
                                      " to the following group: %s"),
                        {item, group})),
      GroupName(group),
      ItemName(item) {}

// ---- TProgramManager -------------------------------------------------------------------

KV_REGISTER_CLASS(TProgramManager, TComponent) {}

TProgramManager::TProgramManager(TComponent* owner) : TComponent(owner), FConv(std::make_unique<TDdeClientConv>()) {}

TProgramManager::~TProgramManager() {
    // Closes the conversation only if Connect succeeded.
    if (FConnected) FConv->CloseLink();
}

void TProgramManager::Connect() {
    if (FConnected) return;
    FConv->SetConnectMode(TDdeClientConv::ddeManual);
    FConv->SetLink("PROGMAN", "PROGMAN");
    // A failed open leaves FConnected false, so the next call tries again.
    FConnected = FConv->OpenLink();
    if (!FConnected) throw EAIPMCannotOpen();
}

void TProgramManager::SelectGroup(const std::string& name) {
    Connect();
    // The group is cleared before the request, so an unknown group leaves no current group and
    // AddItem and ReplaceItem then do nothing.
    FGroupName.clear();
    FLines.Clear();
    std::optional<std::string> data = FConv->RequestData(name);
    if (!data) return;
    FLines.SetText(*data);
    FGroupName = name;
}

void TProgramManager::CreateGroup(const std::string& name) {
    if (name.empty()) return;
    Connect();
    if (!FConv->ExecuteMacro("[CreateGroup(\"" + name + "\")]", false)) throw EAIPMCannotCreateGroup(name);
    // Selecting the new group lets AddItem act on it straight away.
    SelectGroup(name);
}

void TProgramManager::GetGroups(TStrings& list) {
    Connect();
    // When no data comes back the list is left empty.
    list.SetText(FConv->RequestData("Groups").value_or(""));
}

int TProgramManager::ItemCount() const { return FLines.Count() < 2 ? 0 : FLines.Count() - 1; }

std::string TProgramManager::ItemField(int index, int field) const {
    if (index <= 0 || index > FLines.Count() - 1 || field < 1) return {};
    const std::string& line = FLines[index];
    size_t start = 0;
    // Skips field-1 commas: for field 2 of "\"Calc\",\"calc.exe\",C:\\" the start moves past the
    // first comma and the field ends at the second, giving calc.exe.
    for (int k = 1; k < field; ++k) {
        start = line.find(',', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    const size_t end = line.find(',', start);
    return Unquote(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

std::string TProgramManager::ItemName(int index) const { return Unquote(ItemField(index, 1)); }

std::string TProgramManager::ItemCommand(int index) const { return Unquote(ItemField(index, 2)); }

int TProgramManager::IndexOfItem(const std::string& name) const {
    // Linear search from 1; the first match wins.
    for (int i = 1; i <= ItemCount(); ++i)
        if (ItemName(i) == name) return i;
    return -1;
}

void TProgramManager::ShowCurrentGroup() {
    // Both AddItem and ReplaceItem macros name no group, so the current group is shown before
    // either is sent.
    if (!FConv->ExecuteMacro("[ShowGroup(" + FGroupName + "," + "8)]", false)) throw EAIPMCannotOpenGroup(FGroupName);
}

void TProgramManager::AddItem(const std::string& commandLine, const std::string& name, const std::string& iconPath,
                              int32_t iconIndex, const std::string& defaultDir, const std::string& hotKey) {
    if (FGroupName.empty()) return;
    Connect();
    ShowCurrentGroup();
    // AddItem's own order: command, name, icon path, icon index, x, y, folder, hot key.
    const std::string command = "[AddItem(" + commandLine + "," + name + "," + iconPath + "," +
                                std::to_string(iconIndex) + "," + ",," + defaultDir + "," + hotKey + ")]";
    if (!FConv->ExecuteMacro(command, false)) throw EAIPMCannotAddItem(FGroupName, command, name);
    // A copy is passed because SelectGroup clears FGroupName before it reads its argument; a
    // reference to the member would arrive empty.
    SelectGroup(std::string(FGroupName));
}

void TProgramManager::ReplaceItem(const std::string& name) {
    if (FGroupName.empty()) return;
    Connect();
    ShowCurrentGroup();
    if (!FConv->ExecuteMacro("[ReplaceItem(\"" + name + "\")]", false)) throw EAIPMCannotReplaceItem(FGroupName, name);
    SelectGroup(std::string(FGroupName));
}

TProgramManager& ProgramManager() {
    // Created on the first call with no owner and destroyed at program exit, which also closes any
    // open link.
    static TProgramManager instance(nullptr);
    return instance;
}

}  // namespace kv
