// The DDE client conversation of the class library, on the emulated machine. The only
// server the machine has is Program Manager (service and topic "PROGMAN"), and only
// where machine.ini does not switch it off.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/WinTypes.h"

namespace kv {

// DdeGetLastError results.
enum : UINT {
    DMLERR_NO_ERROR = 0,
    DMLERR_DLL_USAGE = 0x4004,
    DMLERR_INVALIDPARAMETER = 0x4006,
    DMLERR_NOTPROCESSED = 0x4009,
    DMLERR_NO_CONV_ESTABLISHED = 0x400A,
};

// What a server does for one conversation.
class TDdeServerConversation {
public:
    virtual ~TDdeServerConversation() = default;
    virtual bool Execute(const std::string& command, std::string& error) = 0;
    virtual std::optional<std::string> Request(const std::string& item) = 0;
};

class TDdeClientConv {
public:
    enum TDataMode { ddeAutomatic, ddeManual };

    TDdeClientConv();
    ~TDdeClientConv();  // closes an open link
    TDdeClientConv(const TDdeClientConv&) = delete;
    TDdeClientConv& operator=(const TDdeClientConv&) = delete;

    TDataMode ConnectMode() const { return FMode; }
    void SetConnectMode(TDataMode mode) { FMode = mode; }
    // Names the server; closes an open link. In automatic mode the link opens at once
    // and the result tells whether it did; in manual mode it is true.
    bool SetLink(const std::string& service, const std::string& topic);
    const std::string& DdeService() const { return FService; }
    const std::string& DdeTopic() const { return FTopic; }

    // False when no server answers the service and topic (DMLERR_NO_CONV_ESTABLISHED).
    bool OpenLink();
    void CloseLink();
    bool Connected() const { return FConv != nullptr; }

    // An execute transaction; the machine's servers finish at once, so WaitFlg changes
    // nothing. False without a link or when the server refuses (DMLERR_NOTPROCESSED).
    bool ExecuteMacro(const std::string& command, bool waitFlg);
    // A request transaction for CF_TEXT data; nothing without a link or when the server
    // has no such item.
    std::optional<std::string> RequestData(const std::string& item);

    UINT LastError() const { return FLastError; }
    // The server's reason for the last refusal, for diagnostics.
    const std::string& LastErrorText() const { return FLastErrorText; }

private:
    bool Fail(UINT error, const std::string& text);
    TDataMode FMode = ddeAutomatic;
    std::string FService, FTopic;
    std::unique_ptr<TDdeServerConversation> FConv;
    UINT FLastError = DMLERR_NO_ERROR;
    std::string FLastErrorText;
};

}  // namespace kv
