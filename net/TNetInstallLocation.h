// The network install location: fetches the remote file list and the archives of
// a network install from an FTP, HTTP or HTTPS server into local files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/InternetClient.h"
#include "runtime/Classes.h"

namespace kv {

// New values go at the end: definitions store the names, older programs the order.
enum TInternetProtocol : int32_t { ipFTP, ipHTTP, ipHTTPS };
extern const TEnumInfo TInternetProtocolInfo;

class TCustomNetInstallLocation;
class TNetPartFile;

// ---- login information --------------------------------------------------------------

class TCustomLoginInformation : public TPersistent {
    KV_CLASS(TCustomLoginInformation, TPersistent)
public:
    explicit TCustomLoginInformation(TCustomNetInstallLocation* location = nullptr) : FLocation(location) {}

    bool Anonymous() const { return FAnonymous; }
    void SetAnonymous(bool v) { FAnonymous = v; }
    // The folder on the server; backslashes stand for slashes.
    const std::string& Directory() const { return FDirectory; }
    void SetDirectory(const std::string& v) { FDirectory = v; }
    const std::string& Hostname() const { return FHostname; }
    void SetHostname(const std::string& v) { FHostname = v; }
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& v) { FPassword = v; }
    TInternetProtocol Protocol() const { return FProtocol; }
    void SetProtocol(TInternetProtocol v) { FProtocol = v; }
    const std::string& Username() const { return FUsername; }
    void SetUsername(const std::string& v) { FUsername = v; }

    TCustomNetInstallLocation* Location() const { return FLocation; }
    void Assign(const TPersistent* source) override;
    TPersistent* GetOwner() const override;

private:
    TCustomNetInstallLocation* FLocation;
    bool FAnonymous = true;
    std::string FDirectory, FHostname, FPassword, FUsername;
    TInternetProtocol FProtocol = ipHTTP;
};

class TLoginInformation : public TCustomLoginInformation {
    KV_CLASS(TLoginInformation, TCustomLoginInformation)
public:
    using TCustomLoginInformation::TCustomLoginInformation;
};

// Whether the login information is usable: anonymous needs a host name, otherwise
// any one of host name, password and user name will do (blanks do not count).
bool IsFilledIn(const TCustomLoginInformation* info);

// The folder text as the server expects it: "/" when blank, else with every
// backslash turned into a slash.
std::string ServerPath(const std::string& folder);

// ---- events ---------------------------------------------------------------------------

using TLoginEvent = TEvent<TObject*>;
using TNotifyWithAbortFlag = TEvent<TObject* /*Sender*/, bool /*Aborted*/>;
// Sender, remote file name, bytes of this block, bytes so far, size the server
// announced (0 when unknown), the block.
using TDataReceivedEvent = TEvent<TObject*, const std::string&, int32_t, int32_t, int32_t, const char*>;
// Sender, remote file name, the attempt about to start (2 for the first retry), the
// most attempts there will be, the pause before it in milliseconds, and why the last
// one failed (its message).
using TDownloadRetryEvent = TEvent<TObject*, const std::string&, int32_t, int32_t, int32_t, const std::string&>;

// The pauses before the second, third, … attempt of a download that failed on the way
// (connection reset, stalled, cut short, or a 5xx answer), in milliseconds.
extern const std::vector<int32_t> kDefaultRetryPauses;

// ---- the location ----------------------------------------------------------------------

class TCustomNetInstallLocation : public TComponent {
    KV_CLASS(TCustomNetInstallLocation, TComponent)
public:
    explicit TCustomNetInstallLocation(TComponent* owner);
    ~TCustomNetInstallLocation() override;

    TLoginInformation* LoginInformation() const { return FLoginInformation.get(); }
    // Copies Value.
    virtual void SetLoginInformation(TLoginInformation* value);

    // Starts the internet client library when it is not running yet.
    virtual void LoadWinInet();
    // Opens the session and the connection as needed (both are kept until the
    // component is freed); for FTP changes to the server folder every time.
    virtual void Connect();
    // Copies the remote file into LocalFile, replacing it only once the whole file
    // has arrived; a failed or aborted download leaves LocalFile as it was. A
    // transfer that fails on the way is tried again after each of RetryPauses,
    // continuing where it stopped when the server can (HTTP ranges, FTP REST), else
    // from the start.
    virtual void Download(const std::string& remoteName, const std::string& localFile);
    void Disconnect();

    bool WinInetLoaded() const { return FLoaded; }
    bool Connected() const { return FConnection != nullptr; }
    const std::string& RemoteName() const { return FRemoteName; }
    const std::string& LocalFile() const { return FLocalFile; }
    // How long a silent server is waited for, in milliseconds.
    int32_t StallTimeout() const { return FStallTimeout; }
    void SetStallTimeout(int32_t ms);
    // The slowest transfer accepted: bytes a second on average over the window (in
    // milliseconds); 0 accepts any rate.
    int32_t MinimumRate() const { return FMinimumRate; }
    void SetMinimumRate(int32_t bytesPerSecond);
    int32_t RateWindow() const { return FRateWindow; }
    void SetRateWindow(int32_t ms);
    // One pause per retry; empty tries once only.
    const std::vector<int32_t>& RetryPauses() const { return FRetryPauses; }
    void SetRetryPauses(std::vector<int32_t> ms) { FRetryPauses = std::move(ms); }

    TNotifyWithAbortFlag OnAfterDownload;
    TLoginEvent OnAfterLogin;
    TNotifyEvent OnBeforeDownload;
    TLoginEvent OnBeforeLogin;
    TDataReceivedEvent OnDataReceived;
    // Before a download is tried again; the retry is also noted in the machine's journal.
    TDownloadRetryEvent OnRetry;
    // Set by an install object for the length of one of its downloads.
    TDataReceivedEvent OnInternalDataReceived;

private:
    // One try at the whole file into Part (created on first use), going on from
    // what Part already holds where the server allows.
    void Attempt(std::unique_ptr<TNetPartFile>& part);
    std::unique_ptr<TInternetFile> OpenHttp(std::unique_ptr<TNetPartFile>& part, int64_t& offset, bool& success);
    // NotFoundText: the answer has no success status, so a page opening with "404"
    // stands for a missing file. Offset: the bytes Part holds, which the server's
    // data follow.
    void Transfer(TInternetFile& file, bool notFoundText, std::unique_ptr<TNetPartFile>& part, int64_t offset);
    // Whether the failure just raised may pass if tried again.
    bool Transient() const;
    // Waits Ms while pumping messages; false when the download was cancelled meanwhile.
    bool Pause(int32_t ms) const;
    // The size the server announced, -1 when it announced none.
    int64_t QueryFileSize(TInternetFile& file);
    // Control characters would end a command line early: refused before sending.
    void CheckText(const char* field, const std::string& text) const;
    void CheckLoginInformation() const;

    std::unique_ptr<TLoginInformation> FLoginInformation;
    bool FLoaded = false;
    std::unique_ptr<TInternetSession> FSession;
    std::unique_ptr<TInternetConnection> FConnection;
    std::string FRemoteName, FLocalFile;
    int32_t FStallTimeout = kDefaultStallTimeoutMs;
    int32_t FMinimumRate = kDefaultMinimumRate;
    int32_t FRateWindow = kDefaultRateWindowMs;
    std::vector<int32_t> FRetryPauses = kDefaultRetryPauses;
    int FLastStatus = 0;  // HTTP status of the attempt's answer
    std::string FValidator;  // what names this version of the file: ETag or Last-Modified
};

class TNetInstallLocation : public TCustomNetInstallLocation {
    KV_CLASS(TNetInstallLocation, TCustomNetInstallLocation)
public:
    using TCustomNetInstallLocation::TCustomNetInstallLocation;
};

// ---- process-wide state -------------------------------------------------------------------

// The location that last connected: its host is named in error messages.
extern TCustomNetInstallLocation* ActiveNetLocation;
// The install component's location, for objects that name none.
extern TCustomNetInstallLocation* DefaultNetLocation;
// Set by the copy-progress Cancel; every download stops after its current block
// while it is set. Nothing clears it.
extern bool DownloadAborted;
// Pumps the message queue once per block so that Cancel buttons are noticed; the
// application installs it.
extern void (*NetProcessMessages)();

// ---- exceptions --------------------------------------------------------------------------

// The family of client failures. The message is decorated with the last error's
// name, the active location's host and the server's last response:
// "<text>. Error message <name>. Server <host>. Response from server <response>".
class ENIL : public Exception {
public:
    explicit ENIL(const std::string& text);
    ENIL(const std::string& fmt, const TVarRecs& args) : ENIL(Format(fmt, args)) {}
    const char* ClassName() const override { return "ENIL"; }
};
KV_EXCEPTION(ENIL_FTP, ENIL);
KV_EXCEPTION(ENIL_HTTP, ENIL);
KV_EXCEPTION(ENIL_OpenSession, ENIL);
KV_EXCEPTION(ENIL_OpenService, ENIL);
KV_EXCEPTION(ENIL_FTPSetDir, ENIL_FTP);
KV_EXCEPTION(ENIL_FTPOpenFile, ENIL_FTP);
KV_EXCEPTION(ENIL_FTPCloseFile, ENIL_FTP);
KV_EXCEPTION(ENIL_HTTPOpenFile, ENIL_HTTP);
KV_EXCEPTION(ENIL_HTTPSendRequest, ENIL_HTTP);
KV_EXCEPTION(ENIL_FailDataQuery, ENIL);
KV_EXCEPTION(ENIL_ReadFile, ENIL);
KV_EXCEPTION(ENIL_FileNotFound, ENIL);
// An HTTPS server whose certificate the machine's trust store does not vouch for.
KV_EXCEPTION(ENIL_Certificate, ENIL_HTTP);
// Plain messages.
KV_EXCEPTION(ENIL_WriteDestFile, Exception);
KV_EXCEPTION(ENIL_FailLoadWININET, Exception);
KV_EXCEPTION(ENIL_FailLoadDLLProc, Exception);
// A login field or remote name holding a control character, refused before anything
// is sent: in an FTP command it would end the line and start a command of its own.
KV_EXCEPTION(ENIL_ControlCharacter, Exception);

// Raises what a failed start of the client library stands for.
void CheckInternetStartup(TInternetStartup result);

}  // namespace kv
