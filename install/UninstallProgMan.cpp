// Program Manager items of an uninstalled product: a link written the Program Manager way
// is recorded by the link file path it would have had; its folder's last part names the
// group and its file name without extension the item.
#include <algorithm>

#include "install/Uninstaller.h"
#include "platform/Dde.h"
#include "routines/routines_Strings.h"

namespace kv {

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!Trim(line).empty()) out.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The item names of a group's text form: the first field of every line after the group's.
std::vector<std::string> ItemNames(const std::string& groupText) {
    std::vector<std::string> names;
    const std::vector<std::string> lines = Lines(groupText);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && line[0] == '"') {
            const size_t end = line.find('"', 1);
            names.push_back(line.substr(1, end == std::string::npos ? std::string::npos : end - 1));
        } else {
            names.push_back(line.substr(0, line.find(',')));
        }
    }
    return names;
}

}  // namespace

void TUninstaller::RemoveProgramManagerItems(const std::vector<std::string>& links) {
    if (links.empty()) return;
    TDdeClientConv conv;
    conv.SetConnectMode(TDdeClientConv::ddeManual);
    conv.SetLink("PROGMAN", "PROGMAN");
    bool open = false;
    try {
        open = conv.OpenLink();
    } catch (const Exception&) {
        // A machine whose settings cannot say: no one answers.
    }
    if (!open) return;
    std::vector<std::string> groups;
    for (const std::string& link : links) {
        std::string folder;
        RemoveBackslash(ExtractFileDir(link), folder);
        const std::string group = Trim(ExtractFileName(folder));
        const std::string item = ChangeFileExt(ExtractFileName(link), "");
        if (group.empty() || item.empty()) continue;
        const std::optional<std::string> data = conv.RequestData(group);
        if (!data) continue;
        const std::vector<std::string> names = ItemNames(*data);
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, item); }))
            continue;
        if (!conv.ExecuteMacro("[ShowGroup(\"" + group + "\",8)][DeleteItem(\"" + item + "\")]", false)) {
            FFailed = true;
            Note("Could not remove the Program Manager item " + item + " of the group " + group + ": " +
                 conv.LastErrorText());
            continue;
        }
        Note("Removed the Program Manager item " + item + " of the group " + group);
        if (std::none_of(groups.begin(), groups.end(), [&](const std::string& g) { return SameText(g, group); }))
            groups.push_back(group);
    }
    for (const std::string& group : groups) {
        const std::optional<std::string> data = conv.RequestData(group);
        if (!data || !ItemNames(*data).empty()) continue;
        if (conv.ExecuteMacro("[DeleteGroup(\"" + group + "\")]", false)) {
            Note("Removed the Program Manager group " + group);
        } else {
            FFailed = true;
            Note("Could not remove the Program Manager group " + group + ": " + conv.LastErrorText());
        }
    }
}

}  // namespace kv
