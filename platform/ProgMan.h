// Program Manager of the emulated machine: its groups and items, kept in progman.txt in
// the machine folder, and the command language of its DDE conversation (service and
// topic "PROGMAN"). On Windows 95/98 and NT 4 Explorer answers the same conversation;
// machine.ini's [Machine] ProgramManager=0 makes a machine that has no one to answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace kv {

struct TProgManItem {
    std::string Name, Command, Directory, IconPath;
    int32_t X = 0, Y = 0, IconIndex = 0;
    int32_t HotKey = 0;
    bool Minimize = false;
};

struct TProgManGroup {
    std::string Name;
    int32_t ShowCommand = 1;  // the last one a ShowGroup gave
    std::vector<TProgManItem> Items;
};

// All groups in creation order. Load raises Exception for a store that is not one;
// Save writes a new file and renames it over the old.
struct TProgManStore {
    std::vector<TProgManGroup> Groups;
    TProgManGroup* Find(const std::string& name);  // without regard to case
    static TProgManStore Load();
    void Save() const;
};

// The host file that holds the groups, for a program that keeps a copy to undo a change.
std::string ProgManStorePath();

// Whether anyone answers the PROGMAN conversation on this machine: machine.ini
// [Machine] ProgramManager, 1 (the default) or 0. Raises Exception for another value.
bool ProgramManagerAvailable();

// One bracketed command of an execute string: [Name(arg,arg,...)].
struct TDdeCommand {
    std::string Name;
    std::vector<std::string> Args;
};
// Takes an execute string apart. Arguments are separated by commas; blanks around them
// are dropped; an argument that is one double-quoted text loses its quotes, quotes
// inside an argument are kept, and commas, brackets and parentheses inside quotes
// belong to the argument. False, with the reason in Error, for anything malformed
// (control characters, unbalanced quotes or brackets, text outside the brackets).
bool ParseDdeCommands(const std::string& text, std::vector<TDdeCommand>& commands, std::string& error);

// The answers of the "Groups" request and of a group's request, lines ending in CR LF.
std::string ProgManGroupsText(const TProgManStore& store);
// A group line ("name",group file,item count,show command), then per item:
// "name","command line",default folder,icon path,x,y,icon index,hot key,minimize.
std::string ProgManGroupText(const TProgManGroup& group);

// The server side of one PROGMAN conversation: the current group and the place an
// item given up by ReplaceItem leaves for the next AddItem belong to it.
class TProgManConversation {
public:
    // Runs every command of Text against the stored groups; all or nothing. False,
    // with the reason in Error, when the text is malformed or a command fails.
    bool Execute(const std::string& text, std::string& error);
    // "Groups" or a group name; nothing for an unknown group.
    std::optional<std::string> Request(const std::string& item);

private:
    bool Run(TProgManStore& store, const TDdeCommand& c, std::string& error);
    bool AddItem(TProgManGroup& group, const std::vector<std::string>& a, std::string& error);
    std::string FCurrent;   // current group
    int FReplaceAt = -1;    // index an item left by ReplaceItem, or -1
    int32_t FReplaceX = 0, FReplaceY = 0;
};

}  // namespace kv
