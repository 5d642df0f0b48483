/*
 * Holds the client side of a DDE conversation, connected in-process to a server object that Answer
 * picks, here only Program Manager. TDdeClientConv owns that object while the link is open. A
 * failing call records a DMLERR code and a text through Fail; OpenLink and ExecuteMacro clear both
 * when they succeed.
 */
#include "platform/Dde.h"

#include "platform/ProgMan.h"

namespace kv {

namespace {

// Forwards execute and request to a TProgManConversation; each open link creates a new one, so no
// conversation state outlasts its link.
class TProgManServer final : public TDdeServerConversation {
public:
    bool Execute(const std::string& command, std::string& error) override { return FConv.Execute(command, error); }
    std::optional<std::string> Request(const std::string& item) override { return FConv.Request(item); }

private:
    TProgManConversation FConv;
};

// The server that answers Service and Topic (names compare without regard to case,
// as DDE string handles do), or nullptr.
std::unique_ptr<TDdeServerConversation> Answer(const std::string& service, const std::string& topic) {
    // ProgramManagerAvailable is asked at every link opening, not once.
    if (SameText(service, "PROGMAN") && SameText(topic, "PROGMAN") && ProgramManagerAvailable())
        return std::make_unique<TProgManServer>();
    return nullptr;
}

}  // namespace

TDdeClientConv::TDdeClientConv() = default;
TDdeClientConv::~TDdeClientConv() = default;

bool TDdeClientConv::Fail(UINT error, const std::string& text) {
    FLastError = error;
    FLastErrorText = text;
    return false;
}

// Always closes the current link first; in manual mode it returns true without checking that any
// server answers.
bool TDdeClientConv::SetLink(const std::string& service, const std::string& topic) {
    CloseLink();
    FService = service;
    FTopic = topic;
    return FMode == ddeManual || OpenLink();
}

// An open link returns true and leaves the last error untouched.
bool TDdeClientConv::OpenLink() {
    if (FConv) return true;
    if (FService.empty() || FTopic.empty()) return Fail(DMLERR_INVALIDPARAMETER, "No DDE service or topic given");
    FConv = Answer(FService, FTopic);
    if (!FConv) return Fail(DMLERR_NO_CONV_ESTABLISHED, "No DDE server answers " + FService + "|" + FTopic);
    FLastError = DMLERR_NO_ERROR;
    FLastErrorText.clear();
    return true;
}

void TDdeClientConv::CloseLink() { FConv.reset(); }

bool TDdeClientConv::ExecuteMacro(const std::string& command, bool /*waitFlg*/) {
    if (!FConv) return Fail(DMLERR_NO_CONV_ESTABLISHED, "The DDE link is not open");
    std::string error;
    if (!FConv->Execute(command, error)) return Fail(DMLERR_NOTPROCESSED, error);
    FLastError = DMLERR_NO_ERROR;
    FLastErrorText.clear();
    return true;
}

std::optional<std::string> TDdeClientConv::RequestData(const std::string& item) {
    if (!FConv) {
        Fail(DMLERR_NO_CONV_ESTABLISHED, "The DDE link is not open");
        return std::nullopt;
    }
    std::optional<std::string> data;
    // Only an Exception from the server becomes DMLERR_NOTPROCESSED with its message; any other
    // exception passes to the caller.
    try {
        data = FConv->Request(item);
    } catch (const Exception& e) {
        Fail(DMLERR_NOTPROCESSED, e.Message());
        return std::nullopt;
    }
    if (!data) Fail(DMLERR_NOTPROCESSED, "No data for " + item);
    return data;
}

}  // namespace kv
