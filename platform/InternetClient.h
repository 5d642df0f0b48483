// The machine's internet client: FTP, HTTP and HTTPS downloads over libcurl, shaped like the
// Windows internet functions the system was written against (a session, a connection
// to one host, a file handle read block by block, a thread's last error code and the
// server's last response text). Every call is synchronous and single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/WinTypes.h"  // ERROR_INVALID_HANDLE

namespace kv {

// ---- error codes ------------------------------------------------------------------
// A failed call returns false (or an empty handle) and leaves its reason in the last
// error: the WinInet code where libcurl's error has an equivalent, otherwise
// kInternetCurlErrorBase plus libcurl's own code. A call that succeeds sets it to 0,
// except Close, which leaves it.

constexpr int32_t ERROR_INTERNET_TIMEOUT = 12002;
constexpr int32_t ERROR_INTERNET_EXTENDED_ERROR = 12003;
constexpr int32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr int32_t ERROR_INTERNET_INVALID_URL = 12005;
constexpr int32_t ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr int32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr int32_t ERROR_INTERNET_INCORRECT_USER_NAME = 12013;
constexpr int32_t ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
constexpr int32_t ERROR_INTERNET_LOGIN_FAILURE = 12015;
constexpr int32_t ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr int32_t ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr int32_t ERROR_INTERNET_ITEM_NOT_FOUND = 12028;
constexpr int32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr int32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr int32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr int32_t ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr int32_t ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr int32_t ERROR_INTERNET_INVALID_CA = 12045;
constexpr int32_t ERROR_FTP_TRANSFER_IN_PROGRESS = 12110;
constexpr int32_t ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr int32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr int32_t ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
constexpr int32_t kInternetCurlErrorBase = 0x20000000;
// An FTP server that refuses to start a retrieval in the middle (REST), or whose file
// is shorter than the offset asked for (libcurl's CURLE_FTP_COULDNT_USE_REST and
// CURLE_BAD_DOWNLOAD_RESUME).
constexpr int32_t ERROR_FTP_NO_RESUME = kInternetCurlErrorBase + 31;
constexpr int32_t ERROR_FTP_BAD_RESUME = kInternetCurlErrorBase + 36;
// The trust store named for secure connections cannot be read (CURLE_SSL_CACERT_BADFILE).
constexpr int32_t ERROR_INTERNET_BAD_TRUST_STORE = kInternetCurlErrorBase + 77;

int32_t InternetGetLastError();
void InternetSetLastError(int32_t code);
// The symbolic name of a code: "ERROR_INVALID_HANDLE", the WinInet header's names,
// libcurl's "CURLE_…" names; anything else is "Unregistered error code".
std::string InternetErrorName(int32_t code);
// The code a finished HTTP answer with this status stands for (0 below 400).
int32_t InternetErrorForHttpStatus(int status);

// The text of the server's last reply on this thread (an FTP reply, or an HTTP status
// line), at most MaxLength characters. False when no server has answered yet.
bool InternetGetLastResponseInfo(std::string& text, size_t maxLength = 2999);

// ---- library start ----------------------------------------------------------------

enum class TInternetStartup { Ok, NoLibrary, NoFtp, NoHttp };
// Starts the library (counted; pair each Ok with InternetShutdown) and checks that
// it speaks FTP and HTTP.
TInternetStartup InternetStartup();
void InternetShutdown();
// The check itself, on what the library reports: whether it started, and its
// protocol names (a null-terminated list).
TInternetStartup InternetStartupResult(bool started, const char* const* protocols);

// ---- session, connection, file ------------------------------------------------------

enum TInternetService { INTERNET_SERVICE_FTP = 1, INTERNET_SERVICE_HTTP = 3 };
// Connect flag: HTTP over TLS, the server's certificate verified against the
// session's trust store.
constexpr uint32_t INTERNET_FLAG_SECURE = 0x00800000;

constexpr int32_t kInternetBlockSize = 8192;
constexpr int32_t kDefaultStallTimeoutMs = 60000;
// A transfer slower than this many bytes a second, measured over the window, ends
// with ERROR_INTERNET_TIMEOUT: a server that trickles is as good as a silent one.
constexpr int32_t kDefaultMinimumRate = 1024;
constexpr int32_t kDefaultRateWindowMs = 60000;
// The most data a transfer holds before its reader takes it; the server is paused
// while it is full, so a download of any size runs in fixed memory.
constexpr size_t kInternetBufferLimit = 64 * 1024;

class TInternetConnection;
class TInternetFile;

class TInternetSession {
public:
    // Agent names the program in HTTP requests. Null with the last error set when
    // the library cannot give a transfer engine.
    static std::unique_ptr<TInternetSession> Open(const std::string& agent);
    ~TInternetSession();
    TInternetSession(const TInternetSession&) = delete;
    TInternetSession& operator=(const TInternetSession&) = delete;

    // A server that sends nothing for this long ends the call waiting for it with
    // ERROR_INTERNET_TIMEOUT.
    void SetStallTimeout(int32_t ms) { FStallTimeoutMs = ms; }
    int32_t StallTimeout() const { return FStallTimeoutMs; }
    // Fewer than BytesPerSecond on average over WindowMs of waiting ends the call
    // waiting with ERROR_INTERNET_TIMEOUT; a rate of 0 turns the check off. Only time
    // spent waiting for the server counts, not the reader's own.
    void SetMinimumRate(int32_t bytesPerSecond, int32_t windowMs) {
        FMinimumRate = bytesPerSecond;
        FRateWindowMs = windowMs;
    }
    int32_t MinimumRate() const { return FMinimumRate; }
    int32_t RateWindow() const { return FRateWindowMs; }
    const std::string& Agent() const { return FAgent; }
    // The PEM file of certificate authorities a secure connection trusts; empty
    // takes the host's own store. Applies to connections made afterwards.
    void SetCertificateBundle(const std::string& pemFile) { FCertificateBundle = pemFile; }
    const std::string& CertificateBundle() const { return FCertificateBundle; }

private:
    friend class TInternetConnection;
    TInternetSession(std::string agent, void* multi);
    std::string FAgent, FCertificateBundle;
    void* FMulti;  // CURLM*
    int32_t FStallTimeoutMs = kDefaultStallTimeoutMs;
    int32_t FMinimumRate = kDefaultMinimumRate;
    int32_t FRateWindowMs = kDefaultRateWindowMs;
};

class TInternetConnection {
public:
    // Host may carry ":port"; otherwise the service's default port is used. A null
    // user name (FTP) logs in anonymously; an empty one (HTTP) sends no credentials.
    // FTP logs in at once, so a refused login fails here; HTTP connects on the first
    // request. The connection stays open and is reused by every later request.
    // Flags: INTERNET_FLAG_SECURE (HTTP only) speaks HTTPS.
    static std::unique_ptr<TInternetConnection> Connect(TInternetSession& session, const std::string& host,
                                                        TInternetService service, const std::string* user,
                                                        const std::string* password, uint32_t flags = 0);
    ~TInternetConnection();
    TInternetConnection(const TInternetConnection&) = delete;
    TInternetConnection& operator=(const TInternetConnection&) = delete;

    // FTP: changes to Path on the server (absolute when it starts with "/", else
    // relative to the login folder). Fails when the server refuses.
    bool FtpSetCurrentDirectory(const std::string& path);
    // FTP: starts a binary retrieval of Name in the current folder, from byte Offset
    // on (REST); a server that refuses to start there fails with ERROR_FTP_NO_RESUME.
    std::unique_ptr<TInternetFile> FtpOpenFile(const std::string& name, int64_t offset = 0);
    // HTTP: prepares a GET of ObjectName (a path on the server), sent by HttpSendRequest.
    std::unique_ptr<TInternetFile> HttpOpenRequest(const std::string& objectName);

private:
    friend class TInternetFile;
    TInternetConnection(TInternetSession& session, std::string host, TInternetService service);
    void Prepare(const std::string& url, bool noBody, int64_t resumeFrom = 0);
    // The reason a failed TLS handshake stands for, from the certificate check.
    int32_t SecureFailure() const;
    // Runs the transfer until Ready() holds or it ends; a stall ends it with a timeout.
    template <class Pred> void Pump(Pred ready);
    bool Finish();  // ends a transfer that has nothing to read; false on its error
    size_t Unread() const { return FBufferEnd - FBufferPos; }
    void Resume();  // lets held-back data flow again once there is room for them
    // Whether the transfer fell below the minimum rate over a full window; Micros is
    // the time just spent waiting.
    bool TooSlow(int64_t micros);
    void Detach();  // takes the transfer off the engine, unfinished or not
    std::string Url(const std::string& path) const;

    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);

    TInternetSession& FSession;
    std::string FHost;
    TInternetService FService;
    bool FSecure = false;
    void* FEasy;  // CURL*
    void* FHeaders = nullptr;  // curl_slist*
    std::string FUser, FPassword;
    std::string FDirectory;
    TInternetFile* FFile = nullptr;  // the open file handle, at most one

    // The running transfer.
    bool FAttached = false, FDone = false;
    int FResult = 0;  // CURLcode
    uint64_t FActivity = 0;  // bytes of replies and data seen
    // Data received and not yet read: FBuffer[FBufferPos, FBufferEnd), a fixed block.
    std::unique_ptr<char[]> FBuffer;
    size_t FBufferPos = 0, FBufferEnd = 0;
    size_t FBufferPeak = 0;
    bool FPaused = false;  // the engine holds data back until the reader makes room
    bool FDiscard = false;  // data handed over now belong to an abandoned transfer
    // Waiting time and bytes of the current rate window.
    int64_t FWindowMicros = 0;
    uint64_t FWindowStart = 0;
    std::string FReply;  // FTP reply lines gathered until the final one
    bool FStarted = false;  // FTP: the server accepted the retrieval
    bool FHeadersDone = false;  // HTTP: the final answer's header arrived
    bool FRedirect = false;  // HTTP: the answer being read names a new location
    std::string FHeaderLines;  // HTTP: the header of the answer being read
};

class TInternetFile {
public:
    ~TInternetFile();
    TInternetFile(const TInternetFile&) = delete;
    TInternetFile& operator=(const TInternetFile&) = delete;

    // HTTP: sends the request with the extra header lines (CR LF separated, blank
    // lines ignored) and waits for the answer's header. The request is always
    // fetched from the server, never from a cache.
    bool HttpSendRequest(const std::string& headers);
    // HTTP: the answer's status (0 before it arrived).
    int HttpStatus() const;
    // HTTP: the value of the answer's header Name (case-insensitive); false when the
    // answer has none.
    bool HttpQueryHeader(const std::string& name, std::string& value) const;
    // The size the server announced (FTP SIZE, HTTP Content-Length); false with
    // ERROR_HTTP_HEADER_NOT_FOUND when it announced none.
    bool QuerySize(int64_t& size);
    // Reads Count bytes, fewer only at the end of the data or before an error (which
    // the next call reports); Read = 0 with true is the end of the file.
    bool Read(void* buffer, int32_t count, int32_t& read);
    // Ends the transfer, unfinished or not. The connection stays usable.
    bool Close();
    // The most bytes of data this transfer has held in memory at once.
    size_t BufferPeak() const;

private:
    friend class TInternetConnection;
    explicit TInternetFile(TInternetConnection& connection) : FConnection(&connection) {}
    TInternetConnection* FConnection;  // null once closed
    std::string FUrl;  // HTTP: what HttpSendRequest asks for
    bool FSent = false;
};

}  // namespace kv
