// The Program Manager client: creates program groups and adds or replaces program items
// over the PROGMAN DDE conversation, and reads a group back in Program Manager's own
// text form. One instance serves the whole program (ProgramManager()).
#pragma once

#include <memory>
#include <string>

#include "platform/Dde.h"
#include "routines/exceptions_Kelvane.h"
#include "runtime/Classes.h"

namespace kv {

// The Program Manager family; every message is translated before its arguments go in.
class EAIPMError : public EAI {
public:
    EAIPMError();
    const char* ClassName() const override { return "EAIPMError"; }

protected:
    explicit EAIPMError(std::string message) : EAI(std::move(message)) {}
};

class EAIPMCannotOpen : public EAIPMError {
public:
    EAIPMCannotOpen();
    const char* ClassName() const override { return "EAIPMCannotOpen"; }
};

class EAIPMCannotOpenGroup : public EAIPMError {
public:
    explicit EAIPMCannotOpenGroup(const std::string& group);
    const char* ClassName() const override { return "EAIPMCannotOpenGroup"; }
    std::string GroupName;
};

class EAIPMCannotCreateGroup : public EAIPMError {
public:
    explicit EAIPMCannotCreateGroup(const std::string& group);
    const char* ClassName() const override { return "EAIPMCannotCreateGroup"; }
    std::string GroupName;
};

class EAIPMCannotAddItem : public EAIPMError {
public:
    EAIPMCannotAddItem(const std::string& group, const std::string& command, const std::string& item);
    const char* ClassName() const override { return "EAIPMCannotAddItem"; }
    std::string GroupName, ItemName, Command;
};

class EAIPMCannotReplaceItem : public EAIPMError {
public:
    EAIPMCannotReplaceItem(const std::string& group, const std::string& item);
    const char* ClassName() const override { return "EAIPMCannotReplaceItem"; }
    std::string GroupName, ItemName;
};

class TProgramManager : public TComponent {
    KV_CLASS(TProgramManager, TComponent)
public:
    explicit TProgramManager(TComponent* owner);
    ~TProgramManager() override;

    // Opens the conversation once; EAIPMCannotOpen when no one answers.
    virtual void Connect();
    bool Connected() const { return FConnected; }

    // Reads a group and makes it the current one; an unknown group leaves none current.
    void SelectGroup(const std::string& name);
    // Creates (or opens) a group and selects it; an empty name does nothing.
    void CreateGroup(const std::string& name);
    void GetGroups(TStrings& list);
    const std::string& CurrentGroup() const { return FGroupName; }

    // Items of the current group, from 1; a field out of range is empty.
    int ItemCount() const;
    std::string ItemField(int index, int field) const;
    std::string ItemName(int index) const;
    std::string ItemCommand(int index) const;
    std::string ItemDirectory(int index) const { return ItemField(index, 3); }
    std::string ItemIconPath(int index) const { return ItemField(index, 4); }
    std::string ItemX(int index) const { return ItemField(index, 5); }
    std::string ItemY(int index) const { return ItemField(index, 6); }
    std::string ItemIconIndex(int index) const { return ItemField(index, 7); }
    std::string ItemHotKey(int index) const { return ItemField(index, 8); }
    // The item's index (letter case counts), or -1.
    int IndexOfItem(const std::string& name) const;

    // Both do nothing when no group is current.
    void AddItem(const std::string& commandLine, const std::string& name, const std::string& iconPath,
                 int32_t iconIndex, const std::string& defaultDir, const std::string& hotKey);
    void ReplaceItem(const std::string& name);

private:
    void ShowCurrentGroup();

    std::unique_ptr<TDdeClientConv> FConv;
    bool FConnected = false;
    std::string FGroupName;
    TStringList FLines;
};

// The program's one Program Manager client.
TProgramManager& ProgramManager();

}  // namespace kv
