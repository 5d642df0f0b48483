/*
 * Downloads one remote file over FTP, HTTP or HTTPS through WinInet wrappers. Connect checks the
 * login fields for control characters, starts WinInet once, opens the session and connection
 * lazily and, for FTP, sets the directory. Download calls Attempt once more than there are retry
 * pauses, pausing and reconnecting after transient ENIL failures. Each attempt opens the file,
 * resuming at the partial file's size where the server agrees, and Transfer streams blocks into a
 * TNetPartFile that replaces the destination only after a complete transfer. DownloadAborted and
 * NetProcessMessages are globals read between blocks and during pauses.
 */
#include "net/TNetInstallLocation.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <thread>

#include "platform/FileStream.h"
#include "platform/Files.h"
#include "net/TrustStore.h"
#include "platform/Machine.h"

namespace kv {

const TEnumInfo TInternetProtocolInfo{"TInternetProtocol", {"ipFTP", "ipHTTP", "ipHTTPS"}};
const std::vector<int32_t> kDefaultRetryPauses = {2000, 5000, 15000};

TCustomNetInstallLocation* ActiveNetLocation = nullptr;
TCustomNetInstallLocation* DefaultNetLocation = nullptr;
// Polled by Pause and by Transfer after each block; while it is true no retry is made and a
// transfer stops without committing.
bool DownloadAborted = false;
void (*NetProcessMessages)() = nullptr;

namespace {
// The program's name in HTTP requests.
const char* const kAgent = "Kelvane Setup";

int32_t ClampToInteger(int64_t v) {
    // Values above the int32 range become its maximum, for the events' 32-bit size arguments;
    // negative values pass unchanged.
    return static_cast<int32_t>(std::min<int64_t>(v, std::numeric_limits<int32_t>::max()));
}

// The folder a file is in, as GetTempFileName takes it.
std::string FolderOf(const std::string& file) {
    size_t at = file.find_last_of("\\/");
    // Without any separator, a drive-relative name like "C:file" gives its drive "C:", and any
    // other name gives the current folder ".".
    if (at == std::string::npos) return file.size() >= 2 && file[1] == ':' ? file.substr(0, 2) : ".";
    if (at == 0 || (at == 2 && file[1] == ':')) return file.substr(0, at + 1);  // a root keeps its separator
    // Otherwise the trailing separator is dropped: "C:\a\b.zip" gives "C:\a".
    return file.substr(0, at);
}

}  // namespace

// A download is written under a temporary name in the destination's folder and takes
// the destination's name only when it is whole; otherwise the temporary file goes and
// whatever was at the destination stays as it was. Its name (KVNxxxx.tmp) is never
// taken for an archive, so a partial file can be carried from one attempt to the next.
class TNetPartFile {
public:
    explicit TNetPartFile(const std::string& localFile) : FLocalFile(localFile) {
        char name[MAX_PATH];
        // Passing 0 as the unique number makes the call create an empty file under a new name, so
        // the name is reserved before the stream reopens it with fmCreate.
        if (!GetTempFileNameA(FolderOf(localFile).c_str(), "KVN", 0, name))
            throw EFCreateError("Cannot create file %s", {localFile});
        FName = name;
        FStream = std::make_unique<TFileStream>(FName, fmCreate);
    }
    ~TNetPartFile() {
        // The stream is closed first so the file can be deleted; after a Commit the name is empty
        // and nothing is deleted.
        FStream.reset();
        if (!FName.empty()) DeleteFileA(FName.c_str());
    }
    TNetPartFile(const TNetPartFile&) = delete;
    TNetPartFile& operator=(const TNetPartFile&) = delete;

    // The bytes held so far.
    int64_t Size() const { return FSize; }
    bool Write(const char* data, int32_t n) {
        int32_t written = FStream->Write(data, n);
        // A negative return from the stream counts as nothing written; only a full write returns
        // true.
        FSize += std::max(written, 0);
        return written == n;
    }
    // Empties the file for a download that starts over.
    void Restart() {
        FStream.reset();
        // Re-creating with fmCreate truncates the same temporary file.
        FStream = std::make_unique<TFileStream>(FName, fmCreate);
        FSize = 0;
    }
    // Closes the file and puts it in the destination's place; false when that failed.
    bool Commit() {
        FStream.reset();
        // On failure the name stays, so the destructor still removes the temporary file.
        if (!MoveFileExA(FName.c_str(), FLocalFile.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
        FName.clear();
        return true;
    }

private:
    std::string FLocalFile, FName;
    std::unique_ptr<TFileStream> FStream;
    int64_t FSize = 0;
};

namespace {
}  // namespace

// ---- exceptions --------------------------------------------------------------------------

ENIL::ENIL(const std::string& text) {
    // The message joins the given text, the name of the last WinInet error, the active location's
    // host (empty without one) and the server's last response text.
    std::string response;
    if (!InternetGetLastResponseInfo(response)) response = "No server response";
    std::string host = ActiveNetLocation ? ActiveNetLocation->LoginInformation()->Hostname() : "";
    FMessage = Format("%s. Error message %s. Server %s. Response from server %s",
                      {text, InternetErrorName(InternetGetLastError()), host, response});
}

// Turns a failed WinInet start into its matching exception; Ok returns normally.
void CheckInternetStartup(TInternetStartup result) {
    switch (result) {
        case TInternetStartup::Ok: return;
        case TInternetStartup::NoLibrary:
            throw ENIL_FailLoadWININET(
                "Failed to load the Wininet.dll. If this is a hybrid installation, you might want to include the "
                "WININET.DLL file in the PresetupFiles property of the TInstall component");
        // The library's missing protocol stands for the first of its entry points.
        case TInternetStartup::NoFtp:
            throw ENIL_FailLoadDLLProc("Failed to load the procedure %s from WININET.DLL", {"FtpSetCurrentDirectory"});
        case TInternetStartup::NoHttp:
            throw ENIL_FailLoadDLLProc("Failed to load the procedure %s from WININET.DLL", {"HttpOpenRequest"});
    }
}

// ---- login information --------------------------------------------------------------

KV_REGISTER_CLASS(TCustomLoginInformation, TPersistent) {
    using T = TCustomLoginInformation;
    b.Boolean("Anonymous", &T::Anonymous, &T::SetAnonymous, true)
        .String("Directory", &T::Directory, &T::SetDirectory)
        .String("Hostname", &T::Hostname, &T::SetHostname)
        .String("Password", &T::Password, &T::SetPassword)
        .Enum<TInternetProtocol>("Protocol", TInternetProtocolInfo, &T::Protocol, &T::SetProtocol, ipHTTP)
        .String("Username", &T::Username, &T::SetUsername);
}
KV_REGISTER_CLASS(TLoginInformation, TCustomLoginInformation) {}

void TCustomLoginInformation::Assign(const TPersistent* source) {
    auto* other = source && source->Is<TCustomLoginInformation>() ? static_cast<const TCustomLoginInformation*>(source)
                                                                   : nullptr;
    // Anything other than login information goes to the inherited Assign; FLocation, the owner, is
    // not copied.
    if (!other) return inherited::Assign(source);
    FAnonymous = other->FAnonymous;
    FDirectory = other->FDirectory;
    FHostname = other->FHostname;
    FPassword = other->FPassword;
    FProtocol = other->FProtocol;
    FUsername = other->FUsername;
}

TPersistent* TCustomLoginInformation::GetOwner() const { return FLocation; }

// An anonymous login needs only a host name; otherwise any one of host, password or user name
// counts. Whitespace-only text counts as blank.
bool IsFilledIn(const TCustomLoginInformation* info) {
    if (!info) return false;
    auto given = [](const std::string& s) { return !Trim(s).empty(); };
    if (info->Anonymous()) return given(info->Hostname());
    return given(info->Hostname()) || given(info->Password()) || given(info->Username());
}

std::string ServerPath(const std::string& folder) {
    // A blank folder means the server root; otherwise backslashes become slashes, e.g. "pub\setup"
    // gives "pub/setup".
    if (Trim(folder).empty()) return "/";
    std::string path = folder;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// ---- the location ----------------------------------------------------------------------

KV_REGISTER_CLASS(TCustomNetInstallLocation, TComponent) {}
KV_REGISTER_CLASS(TNetInstallLocation, TCustomNetInstallLocation) {
    using T = TNetInstallLocation;
    b.Object<TLoginInformation>("LoginInformation", &T::LoginInformation)
        .Event<TNotifyWithAbortFlag>("OnAfterDownload", &T::OnAfterDownload)
        .Event<TLoginEvent>("OnAfterLogin", &T::OnAfterLogin)
        .Event<TNotifyEvent>("OnBeforeDownload", &T::OnBeforeDownload)
        .Event<TLoginEvent>("OnBeforeLogin", &T::OnBeforeLogin)
        .Event<TDataReceivedEvent>("OnDataReceived", &T::OnDataReceived)
        .Event<TDownloadRetryEvent>("OnRetry", &T::OnRetry);
}

TCustomNetInstallLocation::TCustomNetInstallLocation(TComponent* owner)
    : TComponent(owner), FLoginInformation(std::make_unique<TLoginInformation>(this)) {}

TCustomNetInstallLocation::~TCustomNetInstallLocation() {
    // Clears the globals that point at this location before the connection goes, and shuts WinInet
    // down only if this location started it.
    if (ActiveNetLocation == this) ActiveNetLocation = nullptr;
    if (DefaultNetLocation == this) DefaultNetLocation = nullptr;
    Disconnect();
    if (FLoaded) InternetShutdown();
}

void TCustomNetInstallLocation::SetLoginInformation(TLoginInformation* value) { FLoginInformation->Assign(value); }

// Settings made before Connect are stored and handed on when the session opens; with a session
// open they apply at once.
void TCustomNetInstallLocation::SetStallTimeout(int32_t ms) {
    FStallTimeout = ms;
    if (FSession) FSession->SetStallTimeout(ms);
}

void TCustomNetInstallLocation::SetMinimumRate(int32_t bytesPerSecond) {
    FMinimumRate = bytesPerSecond;
    if (FSession) FSession->SetMinimumRate(FMinimumRate, FRateWindow);
}

void TCustomNetInstallLocation::SetRateWindow(int32_t ms) {
    FRateWindow = ms;
    if (FSession) FSession->SetMinimumRate(FMinimumRate, FRateWindow);
}

void TCustomNetInstallLocation::LoadWinInet() {
    if (FLoaded) return;  // one start, one shutdown
    CheckInternetStartup(InternetStartup());
    FLoaded = true;
}

void TCustomNetInstallLocation::Disconnect() {
    // The connection is closed before the session it was opened in.
    FConnection.reset();
    FSession.reset();
}

void TCustomNetInstallLocation::CheckText(const char* field, const std::string& text) const {
    // Each byte below 0x20, or equal to 0x7F, is refused; the message names the component (its
    // class when unnamed), the field and the byte's code.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            throw ENIL_ControlCharacter("%s: %s contains a control character (#%d); nothing was sent to the server",
                                        {Name().empty() ? ClassName() : Name(), field, static_cast<int>(c)});
}

void TCustomNetInstallLocation::CheckLoginInformation() const {
    const TLoginInformation& info = *FLoginInformation;
    CheckText("LoginInformation.Hostname", info.Hostname());
    CheckText("LoginInformation.Directory", info.Directory());
    // An anonymous login sends neither.
    if (!info.Anonymous()) {
        CheckText("LoginInformation.Username", info.Username());
        CheckText("LoginInformation.Password", info.Password());
    }
}

void TCustomNetInstallLocation::Connect() {
    CheckLoginInformation();
    // ActiveNetLocation is set before anything can fail, so an ENIL raised below reports this
    // location's host.
    ActiveNetLocation = this;
    if (!FLoaded) LoadWinInet();
    if (!FSession) {
        // The session is opened once and kept for later connections; its timeout, rate and
        // certificate settings come from this location.
        FSession = TInternetSession::Open(kAgent);
        if (!FSession) throw ENIL_OpenSession("Cannot open internet connection");
        FSession->SetStallTimeout(FStallTimeout);
        FSession->SetMinimumRate(FMinimumRate, FRateWindow);
        FSession->SetCertificateBundle(MachineCertificateBundle());
    }
    const TLoginInformation& info = *FLoginInformation;
    if (!FConnection) {
        // OnBeforeLogin and OnAfterLogin run only when a new connection is made, not when an
        // existing one is reused.
        OnBeforeLogin(this);
        const std::string empty;
        // An anonymous login passes no credentials; for HTTP, empty strings take the place of the
        // null pointers.
        const std::string* user = info.Anonymous() ? nullptr : &info.Username();
        const std::string* password = info.Anonymous() ? nullptr : &info.Password();
        if (info.Protocol() == ipFTP) {
            FConnection = TInternetConnection::Connect(*FSession, info.Hostname(), INTERNET_SERVICE_FTP, user, password);
        } else if (info.Protocol() == ipHTTP || info.Protocol() == ipHTTPS) {
            FConnection = TInternetConnection::Connect(*FSession, info.Hostname(), INTERNET_SERVICE_HTTP,
                                                       user ? user : &empty, password ? password : &empty,
                                                       info.Protocol() == ipHTTPS ? INTERNET_FLAG_SECURE : 0);
        }
        if (!FConnection) throw ENIL_OpenService("Cannot connect to host %s", {info.Hostname()});
        OnAfterLogin(this);
    }
    if (info.Protocol() == ipFTP) {
        // The FTP directory is set on every call, including on a reused connection.
        std::string path = ServerPath(info.Directory());
        if (!FConnection->FtpSetCurrentDirectory(path)) throw ENIL_FTPSetDir("Cannot set directory on server to %s", {path});
    }
}

void TCustomNetInstallLocation::Download(const std::string& remoteName, const std::string& localFile) {
    // The remote name is checked before connecting, so a bad name sends nothing to the server.
    CheckText("remote file name", remoteName);
    Connect();
    FRemoteName = remoteName;
    FLocalFile = localFile;
    // A new download forgets the previous file's validator, so no stale If-Range is sent.
    FValidator.clear();
    OnBeforeDownload(this);
    const TInternetProtocol protocol = FLoginInformation->Protocol();
    if (protocol == ipFTP || protocol == ipHTTP || protocol == ipHTTPS) {
        // The partial file lives across attempts so that a retry can resume; leaving the function
        // by exception or after an aborted pause deletes it.
        std::unique_ptr<TNetPartFile> part;
        // Example: three retry pauses give four attempts; after attempt 1 fails, the pause is
        // FRetryPauses[0] and OnRetry reports attempt 2 of 4.
        const int32_t attempts = static_cast<int32_t>(FRetryPauses.size()) + 1;
        for (int32_t attempt = 1;; ++attempt) {
            try {
                if (attempt > 1) Connect();  // FTP: the folder again, on a new connection perhaps
                Attempt(part);
                break;
            } catch (const ENIL& e) {
                // Rethrows on the last attempt, after an abort, or when the failure is not
                // transient; only ENIL errors are retried, and any other exception leaves at once.
                if (attempt >= attempts || DownloadAborted || !Transient()) throw;
                const int32_t pause = FRetryPauses[static_cast<size_t>(attempt - 1)];
                OnRetry(this, remoteName, attempt + 1, attempts, pause, e.Message());
                Machine().Journal(Format("download %s from %s: attempt %d of %d in %d ms after: %s",
                                         {remoteName, FLoginInformation->Hostname(), attempt + 1, attempts, pause,
                                          e.Message()}));
                // An abort during the pause ends the loop without rethrowing, so OnAfterDownload
                // still runs and reports the abort.
                if (!Pause(pause)) break;
            }
        }
    }
    OnAfterDownload(this, DownloadAborted);
}

bool TCustomNetInstallLocation::Transient() const {
    // Any 5xx status from the last HTTP answer counts as transient, as do connection resets,
    // aborts and timeouts; for FTP, FLastStatus stays 0 because Attempt clears it.
    if (FLastStatus >= 500 && FLastStatus < 600) return true;
    switch (InternetGetLastError()) {
        case ERROR_INTERNET_CONNECTION_RESET:
        case ERROR_INTERNET_CONNECTION_ABORTED:
        case ERROR_INTERNET_TIMEOUT: return true;
        default: return false;
    }
}

bool TCustomNetInstallLocation::Pause(int32_t ms) const {
    using Clock = std::chrono::steady_clock;
    // A negative pause counts as zero. The wait is cut into steps of at most 50 ms so that
    // messages keep being processed and an abort is seen quickly; it returns false on abort.
    const auto end = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        if (NetProcessMessages) NetProcessMessages();
        if (DownloadAborted) return false;
        auto now = Clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(50)));
    }
}

void TCustomNetInstallLocation::Attempt(std::unique_ptr<TNetPartFile>& part) {
    FLastStatus = 0;
    // Resumes from the partial file's size; on the first attempt there is no part and the offset
    // is 0.
    int64_t offset = part ? part->Size() : 0;
    std::unique_ptr<TInternetFile> file;
    bool success = true;  // HTTP: whether the answer has a success status
    if (FLoginInformation->Protocol() == ipFTP) {
        file = FConnection->FtpOpenFile(FRemoteName, offset);
        // Only a refused resume starts over from zero; any other open failure is an error.
        if (!file && offset > 0 &&
            (InternetGetLastError() == ERROR_FTP_NO_RESUME || InternetGetLastError() == ERROR_FTP_BAD_RESUME)) {
            // The server cannot go on from there: the whole file again.
            part->Restart();
            offset = 0;
            file = FConnection->FtpOpenFile(FRemoteName);
        }
        if (!file) throw ENIL_FTPOpenFile("Cannot open file %s on server", {FRemoteName});
    } else {
        file = OpenHttp(part, offset, success);
    }
    try {
        // A non-2xx status that was not mapped to an error still reaches Transfer, which then
        // checks the body for a not-found page; FTP always passes false.
        Transfer(*file, !success, part, offset);
    } catch (...) {
        // The remote file is closed even when the transfer throws; the result of that close is
        // ignored and the original error propagates.
        file->Close();
        throw;
    }
    if (!file->Close()) throw ENIL_FTPCloseFile("Cannot close the file %s on the server", {FRemoteName});
}

namespace {
// The first byte a 206 answer's "Content-Range: bytes FIRST-LAST/SIZE" holds, -1 when unreadable.
int64_t RangeStart(const std::string& contentRange) {
    const std::string unit = "bytes ";
    if (contentRange.compare(0, unit.size(), unit) != 0) return -1;
    size_t at = unit.size();
    int64_t v = 0;
    bool digits = false;
    for (; at < contentRange.size() && std::isdigit(static_cast<unsigned char>(contentRange[at])); ++at) {
        // Stops before v*10 plus a digit could overflow int64, returning -1.
        if (v > std::numeric_limits<int64_t>::max() / 10 - 10) return -1;
        v = v * 10 + (contentRange[at] - '0');
        digits = true;
    }
    // Example: "bytes 1000-1999/5000" gives 1000; no digits, or digits not followed by '-', give
    // -1.
    return digits && at < contentRange.size() && contentRange[at] == '-' ? v : -1;
}

// What a failed secure connection means, in words.
const char* CertificateProblem(int32_t code) {
    switch (code) {
        case ERROR_INTERNET_INVALID_CA: return "it is not issued by a certificate authority this machine trusts";
        case ERROR_INTERNET_SEC_CERT_CN_INVALID: return "it is issued for another host name";
        case ERROR_INTERNET_SEC_CERT_DATE_INVALID: return "it has expired or is not valid yet";
        case ERROR_INTERNET_SECURITY_CHANNEL_ERROR: return "no secure connection could be made";
        default: return nullptr;
    }
}
}  // namespace

std::unique_ptr<TInternetFile> TCustomNetInstallLocation::OpenHttp(std::unique_ptr<TNetPartFile>& part,
                                                                   int64_t& offset, bool& success) {
    std::string dir = FLoginInformation->Directory();
    // The directory gets a trailing backslash, which ServerPath turns into a slash: directory
    // "pub" and file "a.zip" give "pub/a.zip", and an empty directory gives "/a.zip".
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    const std::string object = ServerPath(dir) + FRemoteName;
    // Loops only to resend the request without a range after the server rejects the resume; that
    // pass runs at offset 0, so it never loops again.
    for (;;) {
        std::unique_ptr<TInternetFile> file = FConnection->HttpOpenRequest(object);
        if (!file) throw ENIL_HTTPOpenFile("Cannot open file %s on server", {FRemoteName});
        std::string headers = "Accept: */*\r\n";
        // Only the rest, and only when the server still has the same file.
        if (offset > 0) {
            headers += "Range: bytes=" + std::to_string(offset) + "-\r\n";
            // If-Range makes the server send the whole file, with status 200, when its validator
            // no longer matches.
            if (!FValidator.empty()) headers += "If-Range: " + FValidator + "\r\n";
        }
        if (!file->HttpSendRequest(headers + "\r\n")) {
            // An unreadable certificate bundle on this machine and a refused server certificate
            // each get their own message; other send failures get the generic one.
            if (InternetGetLastError() == ERROR_INTERNET_BAD_TRUST_STORE)
                throw ENIL_Certificate("The certificate bundle %s of this machine cannot be read",
                                       {FSession->CertificateBundle()});
            if (const char* problem = CertificateProblem(InternetGetLastError()))
                throw ENIL_Certificate("The certificate of server %s was refused: %s",
                                       {FLoginInformation->Hostname(), std::string(problem)});
            throw ENIL_HTTPSendRequest("Cannot send request for file %s to the server", {FRemoteName});
        }
        int status = FLastStatus = file->HttpStatus();
        std::string contentRange;
        // A 416, or a 206 whose Content-Range does not start at Offset, means the server's range
        // does not match the part.
        if (offset > 0 && (status == 416 || (status == 206 && (!file->HttpQueryHeader("Content-Range", contentRange) ||
                                                               RangeStart(contentRange) != offset)))) {
            // The part does not fit what the server has now: the whole file again.
            file->Close();
            part->Restart();
            offset = 0;
            continue;
        }
        // An error answer is a failure, not the file's content.
        if (int32_t code = InternetErrorForHttpStatus(status)) {
            InternetSetLastError(code);
            if (code == ERROR_INTERNET_ITEM_NOT_FOUND)
                throw ENIL_FileNotFound("Could not find the file %s on the server", {FRemoteName});
            throw ENIL_HTTPOpenFile("Cannot open file %s on server", {FRemoteName});
        }
        if (offset > 0 && status != 206) {
            // The server sends the whole file instead: it starts over.
            part->Restart();
            offset = 0;
        }
        // The validator is taken only from a full download, the one the held bytes started from; a
        // resumed answer leaves it as it was.
        if (offset == 0) {
            // What the next attempt's If-Range names; a weak tag cannot stand for the bytes.
            std::string tag;
            if (file->HttpQueryHeader("ETag", tag) && tag.compare(0, 2, "W/") != 0) FValidator = tag;
            else if (file->HttpQueryHeader("Last-Modified", tag)) FValidator = tag;
            else FValidator.clear();
        }
        success = status >= 200 && status < 300;
        return file;
    }
}

int64_t TCustomNetInstallLocation::QueryFileSize(TInternetFile& file) {
    int64_t size = 0;
    // A missing length header is not an error: it returns -1, meaning the size is unknown and is
    // not checked at the end.
    if (!file.QuerySize(size)) {
        if (InternetGetLastError() != ERROR_HTTP_HEADER_NOT_FOUND)
            throw ENIL_FailDataQuery("Could not query file %s on server", {FRemoteName});
        return -1;
    }
    return size;
}

void TCustomNetInstallLocation::Transfer(TInternetFile& file, bool notFoundText, std::unique_ptr<TNetPartFile>& part,
                                         int64_t offset) {
    // The server announces what it sends: the rest after Offset.
    const int64_t rest = QueryFileSize(file);
    // Example: resuming at 4000 with 6000 bytes announced gives 10000; an unknown size gives -1,
    // which the events receive as 0.
    const int64_t announced = rest >= 0 ? offset + rest : -1;
    const int32_t size = ClampToInteger(std::max<int64_t>(announced, 0));
    // The part file is made on the first attempt that reaches the transfer and is reused after
    // that.
    if (!part) part = std::make_unique<TNetPartFile>(FLocalFile);
    char block[kInternetBlockSize];
    int32_t n = 0;
    auto read = [&] {
        if (!file.Read(block, sizeof block, n)) throw ENIL_ReadFile("Could not read from file %s on the server", {FRemoteName});
    };
    read();
    // Only the first block of a fresh download is checked: its first 30 bytes, cut at any NUL, are
    // searched for "404".
    if (notFoundText && offset == 0) {
        // Without a success status, a server's "not found" page is recognised by its
        // opening text.
        std::string head(block, static_cast<size_t>(std::min<int32_t>(n, 30)));
        head = head.substr(0, head.find('\0'));
        if (head.find("404") != std::string::npos)
            throw ENIL_FileNotFound("Could not find the file %s on the server", {FRemoteName});
    }
    int64_t total = offset;
    while (n > 0) {
        total += n;
        // Both events receive each block before it is written, with the running total and the
        // announced size clamped to int32.
        OnDataReceived(this, FRemoteName, n, ClampToInteger(total), size, block);
        OnInternalDataReceived(this, FRemoteName, n, ClampToInteger(total), size, block);
        if (NetProcessMessages) NetProcessMessages();
        if (DownloadAborted) return;  // the partial file goes, the old one stays
        if (!part->Write(block, n))
            throw ENIL_WriteDestFile("%s could not write to the local dest file %s", {Name(), FLocalFile});
        read();
    }
    // A total of zero bytes, which can happen only without a resume, counts as file not found.
    if (total == 0) throw ENIL_FileNotFound("Could not find the file %s on the server", {FRemoteName});
    // A transfer that ended cleanly but short of the announced size is still partial.
    if (announced >= 0 && total != announced) {
        // Setting the aborted-connection error makes Transient true, so Download retries and
        // resumes from what was written.
        InternetSetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
        throw ENIL_ReadFile("Could not read from file %s on the server", {FRemoteName});
    }
    if (!part->Commit()) throw ENIL_WriteDestFile("%s could not write to the local dest file %s", {Name(), FLocalFile});
    // After a commit the part is released, so the next Download starts with a new temporary file.
    part.reset();
}


}  // namespace kv
