/*
 * Wraps libcurl, loaded at run time, in WinInet-style session, connection and file objects, and
 * keeps WinInet error codes and the last server reply per thread. A session owns one multi handle.
 * Each connection owns one easy handle, a fixed receive buffer and at most one open file (FFile).
 * A transfer runs as Prepare, which attaches the easy handle to the session's multi handle, then
 * Pump, which drives it until the caller's condition holds, it ends or it stalls, then Finish,
 * which turns the outcome into the last error. OnHeader and OnBody are libcurl's callbacks: they
 * record replies and headers and fill the buffer, pausing the transfer when it is full, while Read
 * empties the buffer and Resume restarts the transfer.
 */
#include "platform/InternetClient.h"

#include <curl/curl.h>

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <type_traits>

namespace kv {

namespace {

// ---- the library ----------------------------------------------------------------
// libcurl is loaded when the client starts, as WININET.DLL is on Windows: a program that
// never goes online does not carry it (nor the dozens of libraries it brings along).

struct TCurlApi {
    // Each field has the exact type of the libcurl function of the same name, so calls through it
    // are checked as direct calls would be; LoadCurl fills the fields by dlsym.
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_pause) easy_pause;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_global_cleanup) global_cleanup;
    decltype(&curl_global_init) global_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_version_info) version_info;
};

// The library's functions, or nullptr when it cannot be loaded.
const TCurlApi* LoadCurl() {
    // The lambda runs once, on the first call, as a function-local static initializer; a failed
    // load is kept as well, so later calls return nullptr without trying dlopen again.
    static const TCurlApi* api = []() -> const TCurlApi* {
        // Never closed: libcurl does not expect to be unloaded.
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        // Static so that the returned pointer outlives the lambda; it is handed out only when
        // every symbol was found.
        static TCurlApi a;
        bool ok = true;
        // Casts dlsym's void* to the field's own pointer type and clears ok at the first missing
        // symbol, while still filling the remaining fields.
        auto Load = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            ok = ok && fn;
        };
        Load(a.easy_cleanup, "curl_easy_cleanup");
        Load(a.easy_getinfo, "curl_easy_getinfo");
        Load(a.easy_init, "curl_easy_init");
        Load(a.easy_pause, "curl_easy_pause");
        Load(a.easy_setopt, "curl_easy_setopt");
        Load(a.global_cleanup, "curl_global_cleanup");
        Load(a.global_init, "curl_global_init");
        Load(a.multi_add_handle, "curl_multi_add_handle");
        Load(a.multi_cleanup, "curl_multi_cleanup");
        Load(a.multi_info_read, "curl_multi_info_read");
        Load(a.multi_init, "curl_multi_init");
        Load(a.multi_perform, "curl_multi_perform");
        Load(a.multi_poll, "curl_multi_poll");
        Load(a.multi_remove_handle, "curl_multi_remove_handle");
        Load(a.slist_append, "curl_slist_append");
        Load(a.slist_free_all, "curl_slist_free_all");
        Load(a.version_info, "curl_version_info");
        return ok ? &a : nullptr;
    }();
    return api;
}

// For the holders of sessions and connections, which only a loaded library gives.
const TCurlApi& Curl() { return *LoadCurl(); }

// Kept per thread, like the Windows last error: every public call that can fail sets gLastError
// through Fail or Succeed, and gHasResponse tells whether this thread has seen any server reply.
thread_local int32_t gLastError = 0;
thread_local std::string gLastResponse;
thread_local bool gHasResponse = false;

// Trailing CR and LF are stripped, so for example "226 Done\r\n" is stored as "226 Done".
void SetResponse(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    gLastResponse = std::move(text);
    gHasResponse = true;
}

// Returns false so that a method can record the code and fail in one statement: return Fail(code).
bool Fail(int32_t code) {
    gLastError = code;
    return false;
}

// Clears the last error, so InternetGetLastError reports 0 after any call that worked.
bool Succeed() {
    gLastError = 0;
    return true;
}

// libcurl's errors that have a WinInet counterpart.
int32_t CodeOfCurl(int result) {
    // A code without a WinInet counterpart is offset by kInternetCurlErrorBase, so
    // InternetErrorName can find it in kCurlNames; for example CURLE_FAILED_INIT (2) becomes
    // kInternetCurlErrorBase + 2.
    switch (result) {
        case CURLE_OK: return 0;
        case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
        case CURLE_LOGIN_DENIED: return ERROR_INTERNET_LOGIN_FAILURE;
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_FTP_COULDNT_RETR_FILE: return ERROR_INTERNET_EXTENDED_ERROR;
        case CURLE_PARTIAL_FILE: return ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_GOT_NOTHING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
        default: return kInternetCurlErrorBase + result;
    }
}

// Each table covers one contiguous run of codes, beginning with the code named in its comment;
// Lookup indexes a table by the code minus that first code.
const char* const kWinInetNames1[] = {  // 12001 .. 12032
    "ERROR_INTERNET_OUT_OF_HANDLES", "ERROR_INTERNET_TIMEOUT", "ERROR_INTERNET_EXTENDED_ERROR",
    "ERROR_INTERNET_INTERNAL_ERROR", "ERROR_INTERNET_INVALID_URL", "ERROR_INTERNET_UNRECOGNIZED_SCHEME",
    "ERROR_INTERNET_NAME_NOT_RESOLVED", "ERROR_INTERNET_PROTOCOL_NOT_FOUND", "ERROR_INTERNET_INVALID_OPTION",
    "ERROR_INTERNET_BAD_OPTION_LENGTH", "ERROR_INTERNET_OPTION_NOT_SETTABLE", "ERROR_INTERNET_SHUTDOWN",
    "ERROR_INTERNET_INCORRECT_USER_NAME", "ERROR_INTERNET_INCORRECT_PASSWORD", "ERROR_INTERNET_LOGIN_FAILURE",
    "ERROR_INTERNET_INVALID_OPERATION", "ERROR_INTERNET_OPERATION_CANCELLED",
    "ERROR_INTERNET_INCORRECT_HANDLE_TYPE", "ERROR_INTERNET_INCORRECT_HANDLE_STATE",
    "ERROR_INTERNET_NOT_PROXY_REQUEST", "ERROR_INTERNET_REGISTRY_VALUE_NOT_FOUND",
    "ERROR_INTERNET_BAD_REGISTRY_PARAMETER", "ERROR_INTERNET_NO_DIRECT_ACCESS", "ERROR_INTERNET_NO_CONTEXT",
    "ERROR_INTERNET_NO_CALLBACK", "ERROR_INTERNET_REQUEST_PENDING", "ERROR_INTERNET_INCORRECT_FORMAT",
    "ERROR_INTERNET_ITEM_NOT_FOUND", "ERROR_INTERNET_CANNOT_CONNECT", "ERROR_INTERNET_CONNECTION_ABORTED",
    "ERROR_INTERNET_CONNECTION_RESET", "ERROR_INTERNET_FORCE_RETRY"};
const char* const kSecurityNames[] = {  // 12037 .. 12045
    "ERROR_INTERNET_SEC_CERT_DATE_INVALID", "ERROR_INTERNET_SEC_CERT_CN_INVALID",
    "ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR", "ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR",
    "ERROR_INTERNET_MIXED_SECURITY", "ERROR_INTERNET_CHG_POST_IS_NON_SECURE", "ERROR_INTERNET_POST_IS_NON_SECURE",
    "ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED", "ERROR_INTERNET_INVALID_CA"};
const char* const kGopherNames[] = {  // 12130 .. 12138
    "ERROR_GOPHER_PROTOCOL_ERROR", "ERROR_GOPHER_NOT_FILE", "ERROR_GOPHER_DATA_ERROR",
    "ERROR_GOPHER_END_OF_DATA", "ERROR_GOPHER_INVALID_LOCATOR", "ERROR_GOPHER_INCORRECT_LOCATOR_TYPE",
    "ERROR_GOPHER_NOT_GOPHER_PLUS", "ERROR_GOPHER_ATTRIBUTE_NOT_FOUND", "ERROR_GOPHER_UNKNOWN_LOCATOR"};
const char* const kHttpNames[] = {  // 12150 .. 12155
    "ERROR_HTTP_HEADER_NOT_FOUND", "ERROR_HTTP_DOWNLEVEL_SERVER", "ERROR_HTTP_INVALID_SERVER_RESPONSE",
    "ERROR_HTTP_INVALID_HEADER", "ERROR_HTTP_INVALID_QUERY_REQUEST", "ERROR_HTTP_HEADER_ALREADY_EXISTS"};
// Indexed directly by CURLcode, so the name for code N is at index N; libcurl's retired codes keep
// their OBSOLETE names so that the indexes stay aligned.
const char* const kCurlNames[] = {  // CURLcode 0 .. 99
    "CURLE_OK", "CURLE_UNSUPPORTED_PROTOCOL", "CURLE_FAILED_INIT", "CURLE_URL_MALFORMAT",
    "CURLE_NOT_BUILT_IN", "CURLE_COULDNT_RESOLVE_PROXY", "CURLE_COULDNT_RESOLVE_HOST",
    "CURLE_COULDNT_CONNECT", "CURLE_WEIRD_SERVER_REPLY", "CURLE_REMOTE_ACCESS_DENIED",
    "CURLE_FTP_ACCEPT_FAILED", "CURLE_FTP_WEIRD_PASS_REPLY", "CURLE_FTP_ACCEPT_TIMEOUT",
    "CURLE_FTP_WEIRD_PASV_REPLY", "CURLE_FTP_WEIRD_227_FORMAT", "CURLE_FTP_CANT_GET_HOST", "CURLE_HTTP2",
    "CURLE_FTP_COULDNT_SET_TYPE", "CURLE_PARTIAL_FILE", "CURLE_FTP_COULDNT_RETR_FILE", "CURLE_OBSOLETE20",
    "CURLE_QUOTE_ERROR", "CURLE_HTTP_RETURNED_ERROR", "CURLE_WRITE_ERROR", "CURLE_OBSOLETE24",
    "CURLE_UPLOAD_FAILED", "CURLE_READ_ERROR", "CURLE_OUT_OF_MEMORY", "CURLE_OPERATION_TIMEDOUT",
    "CURLE_OBSOLETE29", "CURLE_FTP_PORT_FAILED", "CURLE_FTP_COULDNT_USE_REST", "CURLE_OBSOLETE32",
    "CURLE_RANGE_ERROR", "CURLE_HTTP_POST_ERROR", "CURLE_SSL_CONNECT_ERROR", "CURLE_BAD_DOWNLOAD_RESUME",
    "CURLE_FILE_COULDNT_READ_FILE", "CURLE_LDAP_CANNOT_BIND", "CURLE_LDAP_SEARCH_FAILED",
    "CURLE_OBSOLETE40", "CURLE_FUNCTION_NOT_FOUND", "CURLE_ABORTED_BY_CALLBACK",
    "CURLE_BAD_FUNCTION_ARGUMENT", "CURLE_OBSOLETE44", "CURLE_INTERFACE_FAILED", "CURLE_OBSOLETE46",
    "CURLE_TOO_MANY_REDIRECTS", "CURLE_UNKNOWN_OPTION", "CURLE_SETOPT_OPTION_SYNTAX", "CURLE_OBSOLETE50",
    "CURLE_OBSOLETE51", "CURLE_GOT_NOTHING", "CURLE_SSL_ENGINE_NOTFOUND", "CURLE_SSL_ENGINE_SETFAILED",
    "CURLE_SEND_ERROR", "CURLE_RECV_ERROR", "CURLE_OBSOLETE57", "CURLE_SSL_CERTPROBLEM", "CURLE_SSL_CIPHER",
    "CURLE_PEER_FAILED_VERIFICATION", "CURLE_BAD_CONTENT_ENCODING", "CURLE_OBSOLETE62",
    "CURLE_FILESIZE_EXCEEDED", "CURLE_USE_SSL_FAILED", "CURLE_SEND_FAIL_REWIND",
    "CURLE_SSL_ENGINE_INITFAILED", "CURLE_LOGIN_DENIED", "CURLE_TFTP_NOTFOUND", "CURLE_TFTP_PERM",
    "CURLE_REMOTE_DISK_FULL", "CURLE_TFTP_ILLEGAL", "CURLE_TFTP_UNKNOWNID", "CURLE_REMOTE_FILE_EXISTS",
    "CURLE_TFTP_NOSUCHUSER", "CURLE_OBSOLETE75", "CURLE_OBSOLETE76", "CURLE_SSL_CACERT_BADFILE",
    "CURLE_REMOTE_FILE_NOT_FOUND", "CURLE_SSH", "CURLE_SSL_SHUTDOWN_FAILED", "CURLE_AGAIN",
    "CURLE_SSL_CRL_BADFILE", "CURLE_SSL_ISSUER_ERROR", "CURLE_FTP_PRET_FAILED", "CURLE_RTSP_CSEQ_ERROR",
    "CURLE_RTSP_SESSION_ERROR", "CURLE_FTP_BAD_FILE_LIST", "CURLE_CHUNK_FAILED",
    "CURLE_NO_CONNECTION_AVAILABLE", "CURLE_SSL_PINNEDPUBKEYNOTMATCH", "CURLE_SSL_INVALIDCERTSTATUS",
    "CURLE_HTTP2_STREAM", "CURLE_RECURSIVE_API_CALL", "CURLE_AUTH_ERROR", "CURLE_HTTP3",
    "CURLE_QUIC_CONNECT_ERROR", "CURLE_PROXY", "CURLE_SSL_CLIENTCERT", "CURLE_UNRECOVERABLE_POLL"};

// Returns nullptr outside [first, first + N), so InternetErrorName can try each table in turn; for
// example code 12005 with first 12001 gives names[4].
template <size_t N>
const char* Lookup(const char* const (&names)[N], int32_t code, int32_t first) {
    return code >= first && code < first + static_cast<int32_t>(N) ? names[code - first] : nullptr;
}

// Percent-encodes a path for a URL; "/" separates its segments and stays. ";" goes
// too, lest an FTP name read as a transfer type.
std::string EncodePath(const std::string& path) {
    // Every byte outside the kept set, each byte of a multibyte UTF-8 character included, becomes
    // %XX in upper-case hex; for example a space becomes %20 and ";" becomes %3B.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        // The loop variable is unsigned char, so bytes above 0x7F reach isalnum as valid
        // arguments.
        if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,=:@", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A byte that would end or bend a command line: in an FTP login or name it would let
// the text issue commands of its own.
bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

bool ValidHost(const std::string& host) {
    // Only letters, digits and . - _ : [ ] pass, which admits names, IPv4 addresses and bracketed
    // IPv6 literals; a "/" or "@" is refused before it can reshape the URL.
    return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr(".-_:[]", c);
    });
}

// Connections and sessions hold libcurl's handles as void*; these casts give them back their
// types.
CURL* Easy(void* p) { return static_cast<CURL*>(p); }
CURLM* Multi(void* p) { return static_cast<CURLM*>(p); }

}  // namespace

int32_t InternetGetLastError() { return gLastError; }
void InternetSetLastError(int32_t code) { gLastError = code; }

// A few codes that fall outside the tables are checked first; the rest are looked up table by
// table, and a code found in none gives "Unregistered error code".
std::string InternetErrorName(int32_t code) {
    if (code == ERROR_INVALID_HANDLE) return "ERROR_INVALID_HANDLE";
    if (code == 12036) return "ERROR_INTERNET_HANDLE_EXISTS";
    if (code == ERROR_INTERNET_SECURITY_CHANNEL_ERROR) return "ERROR_INTERNET_SECURITY_CHANNEL_ERROR";
    if (code == ERROR_FTP_TRANSFER_IN_PROGRESS) return "ERROR_FTP_TRANSFER_IN_PROGRESS";
    if (code == 12111) return "ERROR_FTP_DROPPED";
    for (const char* name : {Lookup(kWinInetNames1, code, 12001), Lookup(kSecurityNames, code, 12037),
                             Lookup(kGopherNames, code, 12130),
                             Lookup(kHttpNames, code, 12150), Lookup(kCurlNames, code, kInternetCurlErrorBase)})
        if (name) return name;
    return "Unregistered error code";
}

// Any status below 400, redirects included, is no error; for example 407 gives
// ERROR_INTERNET_INCORRECT_PASSWORD and 500 gives ERROR_INTERNET_EXTENDED_ERROR.
int32_t InternetErrorForHttpStatus(int status) {
    if (status < 400) return 0;
    if (status == 401 || status == 407) return ERROR_INTERNET_INCORRECT_PASSWORD;
    if (status == 404 || status == 410) return ERROR_INTERNET_ITEM_NOT_FOUND;
    return ERROR_INTERNET_EXTENDED_ERROR;
}

// Fails only when this thread has seen no reply; maxLength truncates the text, and a shorter reply
// is returned whole.
bool InternetGetLastResponseInfo(std::string& text, size_t maxLength) {
    if (!gHasResponse) return false;
    text = gLastResponse.substr(0, maxLength);
    return true;
}

// ---- library start ----------------------------------------------------------------

TInternetStartup InternetStartupResult(bool started, const char* const* protocols) {
    // protocols is libcurl's null-terminated list of supported protocol names; both ftp and http
    // must be in it, and a missing ftp is reported before a missing http.
    if (!started || !protocols) return TInternetStartup::NoLibrary;
    bool ftp = false, http = false;
    for (; *protocols; ++protocols) {
        ftp = ftp || std::strcmp(*protocols, "ftp") == 0;
        http = http || std::strcmp(*protocols, "http") == 0;
    }
    if (!ftp) return TInternetStartup::NoFtp;
    if (!http) return TInternetStartup::NoHttp;
    return TInternetStartup::Ok;
}

TInternetStartup InternetStartup() {
    // global_init runs only when every symbol loaded, and it is undone at once when a protocol is
    // missing, so only an Ok result leaves libcurl initialized.
    bool started = LoadCurl() && Curl().global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    const curl_version_info_data* info = started ? Curl().version_info(CURLVERSION_NOW) : nullptr;
    TInternetStartup result = InternetStartupResult(started, info ? info->protocols : nullptr);
    if (started && result != TInternetStartup::Ok) Curl().global_cleanup();
    return result;
}

void InternetShutdown() {
    if (LoadCurl()) Curl().global_cleanup();
}

// ---- session ----------------------------------------------------------------------

TInternetSession::TInternetSession(std::string agent, void* multi) : FAgent(std::move(agent)), FMulti(multi) {}

// Fails with ERROR_INTERNET_INTERNAL_ERROR both when libcurl cannot be loaded and when it gives no
// multi handle, so a session made here always holds a multi handle for its destructor to free.
std::unique_ptr<TInternetSession> TInternetSession::Open(const std::string& agent) {
    CURLM* multi = LoadCurl() ? Curl().multi_init() : nullptr;
    if (!multi) {
        Fail(ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    Succeed();
    return std::unique_ptr<TInternetSession>(new TInternetSession(agent, multi));
}

TInternetSession::~TInternetSession() { Curl().multi_cleanup(Multi(FMulti)); }

// ---- connection -------------------------------------------------------------------

TInternetConnection::TInternetConnection(TInternetSession& session, std::string host, TInternetService service)
    : FSession(session),
      FHost(std::move(host)),
      FService(service),
      FEasy(Curl().easy_init()),
      FBuffer(new char[kInternetBufferLimit]) {}

// The open file, if any, loses its connection first, so its later reads and Close see null rather
// than a destroyed object; Detach then takes the easy handle off the multi handle before the
// handle is cleaned up.
TInternetConnection::~TInternetConnection() {
    if (FFile) FFile->FConnection = nullptr;
    Detach();
    Curl().easy_cleanup(Easy(FEasy));
    Curl().slist_free_all(static_cast<curl_slist*>(FHeaders));
}

std::unique_ptr<TInternetConnection> TInternetConnection::Connect(TInternetSession& session,
                                                                  const std::string& host,
                                                                  TInternetService service,
                                                                  const std::string* user,
                                                                  const std::string* password, uint32_t flags) {
    // Only FTP and HTTP are accepted, and the secure flag only with HTTP; these checks run before
    // anything is built, so a refusal leaves nothing to free.
    const bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
    if ((service != INTERNET_SERVICE_FTP && service != INTERNET_SERVICE_HTTP) ||
        (secure && service != INTERNET_SERVICE_HTTP)) {
        Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return nullptr;
    }
    if (!ValidHost(host)) {
        Fail(ERROR_INTERNET_NAME_NOT_RESOLVED);
        return nullptr;
    }
    // Refused before anything is sent, whether or not the protocol would carry them.
    if (user && HasControlCharacter(*user)) {
        Fail(ERROR_INTERNET_INCORRECT_USER_NAME);
        return nullptr;
    }
    if (password && HasControlCharacter(*password)) {
        Fail(ERROR_INTERNET_INCORRECT_PASSWORD);
        return nullptr;
    }
    // The easy handle is made by the constructor and checked only afterwards; on failure the
    // unique_ptr destroys the half-made connection.
    std::unique_ptr<TInternetConnection> c(new TInternetConnection(session, host, service));
    c->FSecure = secure;
    CURL* e = Easy(c->FEasy);
    if (!e) {
        Fail(ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    bool ftp = service == INTERNET_SERVICE_FTP;
    const char* scheme = ftp ? "ftp" : secure ? "https" : "http";
    // NOSIGNAL keeps libcurl from using signals; PROTOCOLS_STR limits the handle to its one
    // scheme, so no URL given later can switch it to another protocol.
    Curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, scheme);
    if (secure) {
        // VERIFYPEER requires a trusted chain and VERIFYHOST 2 requires the certificate to match
        // the host name; a failure of either reaches the caller through SecureFailure.
        Curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        Curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        // A bundle of the machine's own replaces the host's store altogether.
        if (!session.CertificateBundle().empty()) {
            Curl().easy_setopt(e, CURLOPT_CAINFO, session.CertificateBundle().c_str());
            Curl().easy_setopt(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
    }
    // Both callbacks get the connection itself as their user pointer, and they run only inside
    // multi_perform, that is, inside Pump.
    Curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &TInternetConnection::OnHeader);
    Curl().easy_setopt(e, CURLOPT_HEADERDATA, c.get());
    Curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &TInternetConnection::OnBody);
    Curl().easy_setopt(e, CURLOPT_WRITEDATA, c.get());
    // The stall timeout bounds the connect phase here; Pump applies the same timeout to each quiet
    // spell of a transfer.
    Curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(session.StallTimeout()));
    // The path goes out without libcurl squashing "/../" or "/./", so the server sees exactly what
    // Url encoded.
    Curl().easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    // The strings are copied into the connection so that the pointers given to libcurl live as
    // long as the handle; an empty user name sets no login.
    if (user && !user->empty()) {
        c->FUser = *user;
        c->FPassword = password ? *password : std::string();
        Curl().easy_setopt(e, CURLOPT_USERNAME, c->FUser.c_str());
        Curl().easy_setopt(e, CURLOPT_PASSWORD, c->FPassword.c_str());
    }
    if (ftp) {
        // One CWD to the whole folder, then the bare file name, as a folder change
        // followed by an open does.
        Curl().easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        // Log in now: a refused login belongs to the connection, not to a download.
        c->Prepare(c->Url(""), true);
        // The never-ready condition makes Pump run until the login request ends, fails or stalls;
        // Finish then leaves the reason in the last error, and a refused connection is destroyed
        // on return.
        c->Pump([] { return false; });
        if (!c->Finish()) return nullptr;
    } else {
        Curl().easy_setopt(e, CURLOPT_USERAGENT, session.Agent().c_str());
        // Redirects are followed at most 10 times and only onto the same scheme; Basic
        // authentication is set only when a user name was given.
        Curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        Curl().easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
        // A secure location never follows a redirect to plain HTTP.
        Curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, scheme);
        if (!c->FUser.empty()) Curl().easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    Succeed();
    return c;
}

std::string TInternetConnection::Url(const std::string& path) const {
    std::string encoded = EncodePath(path);
    if (FService == INTERNET_SERVICE_FTP) {
        // FTP paths are relative to the login folder; a leading "/" must survive as
        // the root rather than vanish as the separator after the host.
        if (!path.empty() && path[0] == '/') encoded = "%2F" + encoded.substr(1);
        return "ftp://" + FHost + "/" + encoded;
    }
    // An HTTP path always starts at the root.
    if (encoded.empty() || encoded[0] != '/') encoded = "/" + encoded;
    return (FSecure ? "https://" : "http://") + FHost + encoded;
}

// Any transfer still attached is given up first and all per-transfer state is reset, so nothing
// from one request mixes into the next. If the handle cannot be added, the transfer counts as
// already ended with CURLE_FAILED_INIT, which Pump and Finish then report.
void TInternetConnection::Prepare(const std::string& url, bool noBody, int64_t resumeFrom) {
    Detach();
    CURL* e = Easy(FEasy);
    Curl().easy_setopt(e, CURLOPT_URL, url.c_str());
    Curl().easy_setopt(e, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resumeFrom));
    Curl().easy_setopt(e, CURLOPT_NOBODY, noBody ? 1L : 0L);
    // HTTPGET clears a NOBODY left by an earlier request on the same handle, turning it back into
    // a GET.
    if (!noBody && FService == INTERNET_SERVICE_HTTP) Curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    Curl().easy_setopt(e, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(FHeaders));
    FDone = false;
    FResult = CURLE_OK;
    FBufferPos = FBufferEnd = FBufferPeak = 0;
    FWindowMicros = 0;
    // The rate window starts at the current activity count, so TooSlow measures only the bytes of
    // this transfer.
    FWindowStart = FActivity;
    FReply.clear();
    FHeaderLines.clear();
    FStarted = FHeadersDone = FRedirect = false;
    if (Curl().multi_add_handle(Multi(FSession.FMulti), e) == CURLM_OK) {
        FAttached = true;
    } else {
        FDone = true;
        FResult = CURLE_FAILED_INIT;
    }
}

// Each poll waits for the time left before a stall, clamped to 1..200 ms, so ready() and both
// limits are checked at least five times a second; for example, 30 s of stall timeout with 29.95 s
// already quiet gives a 50 ms wait.
template <class Pred>
void TInternetConnection::Pump(Pred ready) {
    using Clock = std::chrono::steady_clock;
    CURLM* multi = Multi(FSession.FMulti);
    auto quietSince = Clock::now();
    auto last = quietSince;
    uint64_t seen = FActivity;
    const auto stall = std::chrono::milliseconds(FSession.StallTimeout());
    while (!FDone && !ready()) {
        // Runs first on each pass, so a transfer paused on a full buffer goes on once reads have
        // made room.
        Resume();
        int running = 0;
        if (Curl().multi_perform(multi, &running) != CURLM_OK) {
            FDone = true;
            FResult = CURLE_UNRECOVERABLE_POLL;
            break;
        }
        int left = 0;
        while (CURLMsg* m = Curl().multi_info_read(multi, &left)) {
            // Only the completion message for this connection's own handle ends the wait, and its
            // result becomes FResult.
            if (m->msg == CURLMSG_DONE && m->easy_handle == FEasy) {
                FDone = true;
                FResult = m->data.result;
            }
        }
        if (FDone) break;
        // The wait just ended counts even when it brought what the caller waits for.
        auto now = Clock::now();
        // Every interval goes to TooSlow, whether or not data came, so the rate window covers the
        // real time elapsed.
        bool slow = TooSlow(std::chrono::duration_cast<std::chrono::microseconds>(now - last).count());
        last = now;
        if (FActivity != seen) {
            seen = FActivity;
            quietSince = now;
        } else if (now - quietSince >= stall) {
            slow = true;
        }
        if (!slow && ready()) break;
        if (slow) {
            FDone = true;
            FResult = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(stall - (now - quietSince)).count();
        Curl().multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 200)), nullptr);
    }
    // Whenever the transfer has ended, the handle leaves the multi handle here, so the connection
    // can be prepared again.
    if (FDone) Detach();
}

// Once the window reaches RateWindow ms, the bytes moved are compared with MinimumRate per second
// over the time actually waited, and a new window starts. For example, a 1000 B/s minimum over a
// window that ran to 5.2 s needs 5200 bytes. A zero or negative rate or window turns the check
// off.
bool TInternetConnection::TooSlow(int64_t micros) {
    const int64_t rate = FSession.MinimumRate(), windowMs = FSession.RateWindow();
    if (rate <= 0 || windowMs <= 0) return false;
    FWindowMicros += micros;
    if (FWindowMicros < windowMs * 1000) return false;
    // Bytes a second over the time actually waited, which may run past the window.
    const uint64_t bytes = FActivity - FWindowStart;
    bool slow = static_cast<double>(bytes) * 1e6 < static_cast<double>(rate) * static_cast<double>(FWindowMicros);
    FWindowMicros = 0;
    FWindowStart = FActivity;
    return slow;
}

void TInternetConnection::Resume() {
    // The engine hands over at most CURL_MAX_WRITE_SIZE bytes at a time.
    if (!FPaused || !FAttached || kInternetBufferLimit - Unread() < CURL_MAX_WRITE_SIZE) return;
    FPaused = false;  // the call may hand data over at once, and may pause again
    Curl().easy_pause(Easy(FEasy), CURLPAUSE_CONT);
}

bool TInternetConnection::Finish() {
    // Only a transfer that ended with an error fails; one still running or ended with CURLE_OK
    // succeeds. On secure connections, certificate and handshake failures get WinInet's security
    // codes instead of the general mapping.
    if (FDone && FResult != CURLE_OK) {
        if (FSecure && (FResult == CURLE_PEER_FAILED_VERIFICATION || FResult == CURLE_SSL_CONNECT_ERROR))
            return Fail(SecureFailure());
        return Fail(CodeOfCurl(FResult));
    }
    return Succeed();
}

int32_t TInternetConnection::SecureFailure() const {
    // A handshake that failed before any certificate was judged.
    if (FResult != CURLE_PEER_FAILED_VERIFICATION) return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    // CURLINFO_SSL_VERIFYRESULT gives the TLS library's verification code; the cases below pick
    // out the values this code treats specially.
    long verify = 0;
    Curl().easy_getinfo(Easy(FEasy), CURLINFO_SSL_VERIFYRESULT, &verify);
    switch (verify) {
        case 9:   // not yet valid
        case 10:  // expired
            return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
        case 0:   // the chain was good: libcurl's own check of the name failed
        case 1:   // (libcurl's mark for "no verdict of the chain")
        case 62:  // host name mismatch
            return ERROR_INTERNET_SEC_CERT_CN_INVALID;
        default:  // no trusted issuer, self-signed, bad signature, …
            return ERROR_INTERNET_INVALID_CA;
    }
}

// Resuming a paused handle makes libcurl deliver the bytes it held back, which OnBody drops while
// FDiscard is set; only then is the handle removed.
void TInternetConnection::Detach() {
    if (!FAttached) return;
    if (FPaused) {
        // Data held back for a transfer that is given up must not reach the next one.
        FDiscard = true;
        FPaused = false;
        Curl().easy_pause(Easy(FEasy), CURLPAUSE_CONT);
        FDiscard = false;
    }
    Curl().multi_remove_handle(Multi(FSession.FMulti), Easy(FEasy));
    FAttached = false;
}

// Every header line counts as activity (its length plus one), so headers alone keep the stall
// check from firing.
size_t TInternetConnection::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* c = static_cast<TInternetConnection*>(self);
    size_t n = size * count;
    c->FActivity += n + 1;
    std::string line(data, n);
    // FReply gathers the lines of one reply, and its last line publishes the whole reply. A 125 or
    // 150 marks the transfer as started, which FtpOpenFile waits for: with "150-Opening\r\n150
    // Here\r\n", FStarted is set at the second line.
    if (c->FService == INTERNET_SERVICE_FTP) {
        // A reply may span lines; "NNN " opens its last one.
        c->FReply += line;
        bool last = line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                    std::isdigit(static_cast<unsigned char>(line[1])) &&
                    std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ';
        if (last) {
            if (line.compare(0, 3, "125") == 0 || line.compare(0, 3, "150") == 0) c->FStarted = true;
            SetResponse(c->FReply);
            c->FReply.clear();
        }
        return n;
    }
    // A status line begins a new response, as after a redirect or an interim 1xx answer, so the
    // previous block's header lines and redirect mark are dropped.
    if (line.compare(0, 5, "HTTP/") == 0) {
        SetResponse(line);
        c->FRedirect = false;
        c->FHeaderLines.clear();
    } else if (line.size() > 9 && strncasecmp(line.c_str(), "Location:", 9) == 0) {
        c->FRedirect = true;
    }
    if (line != "\r\n" && line != "\n") {
        // Header text is kept only while it is under kInternetBufferLimit bytes; the line that
        // crosses the limit is still kept whole.
        if (c->FHeaderLines.size() < kInternetBufferLimit) c->FHeaderLines += line;
    } else {
        // The blank line ends a header block. A 302 carrying Location, followed by a 200, sets
        // FHeadersDone only at the 200 block, while a 304 without Location sets it at once.
        long status = 0;
        Curl().easy_getinfo(Easy(c->FEasy), CURLINFO_RESPONSE_CODE, &status);
        // An interim answer or a redirect that will be followed is not the final one.
        if (status >= 200 && !(c->FRedirect && status >= 300 && status < 400)) c->FHeadersDone = true;
    }
    return n;
}

size_t TInternetConnection::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* c = static_cast<TInternetConnection*>(self);
    size_t n = size * count;
    if (c->FDiscard) return n;
    // More than the engine ever hands over at once: refuse rather than grow.
    if (n > kInternetBufferLimit) return 0;
    size_t unread = c->Unread();
    if (unread + n > kInternetBufferLimit) {
        // Full: the engine keeps these bytes and stops reading until Resume.
        c->FPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // The unread bytes start at FBufferPos; when this write would run past the end of the buffer,
    // they are first moved to the front so that the free room is in one piece.
    if (c->FBufferEnd + n > kInternetBufferLimit) {
        std::memmove(c->FBuffer.get(), c->FBuffer.get() + c->FBufferPos, unread);
        c->FBufferPos = 0;
        c->FBufferEnd = unread;
    }
    std::memcpy(c->FBuffer.get() + c->FBufferEnd, data, n);
    c->FBufferEnd += n;
    // FBufferPeak is the most the buffer has held unread during this transfer, as BufferPeak
    // reports.
    c->FBufferPeak = std::max(c->FBufferPeak, c->Unread());
    c->FActivity += n;
    return n;
}

// The folder is tried with a bodiless request on its URL with a trailing "/", and FDirectory
// changes only on success, so a failed change keeps the old folder. FDirectory stores the path as
// given, without the added "/".
bool TInternetConnection::FtpSetCurrentDirectory(const std::string& path) {
    if (FService != INTERNET_SERVICE_FTP) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    if (FFile) return Fail(ERROR_FTP_TRANSFER_IN_PROGRESS);
    if (HasControlCharacter(path)) return Fail(ERROR_INTERNET_INVALID_URL);
    // A request without a body on the folder itself makes the change and nothing else.
    std::string dir = path;
    if (dir.empty() || dir.back() != '/') dir += '/';
    Prepare(Url(dir), true);
    Pump([] { return false; });
    if (!Finish()) return false;
    FDirectory = path;
    return true;
}

std::unique_ptr<TInternetFile> TInternetConnection::FtpOpenFile(const std::string& name, int64_t offset) {
    if (FService != INTERNET_SERVICE_FTP) {
        Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return nullptr;
    }
    if (FFile) {
        Fail(ERROR_FTP_TRANSFER_IN_PROGRESS);
        return nullptr;
    }
    if (HasControlCharacter(name)) {
        Fail(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    std::string dir = FDirectory;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // The URL is the current folder joined with name; a negative offset is taken as 0, and a
    // positive one resumes the download from that byte.
    Prepare(Url(dir + name), false, std::max<int64_t>(offset, 0));
    // Ready once the server has answered 125 or 150 or the first data has arrived; Pump then
    // returns with the transfer still attached, and Read takes the rest.
    auto started = [this] { return FStarted || Unread() > 0; };
    Pump(started);
    // Once the server has accepted, a later failure belongs to the reads.
    if (!started() && !Finish()) return nullptr;
    // The file becomes the connection's one open file, and FSent is set because the transfer is
    // already running, so Read may be called at once.
    std::unique_ptr<TInternetFile> f(new TInternetFile(*this));
    FFile = f.get();
    f->FSent = true;
    Succeed();
    return f;
}

// Only records the URL, and nothing is sent until HttpSendRequest; while a file is open on the
// connection, a second open fails.
std::unique_ptr<TInternetFile> TInternetConnection::HttpOpenRequest(const std::string& objectName) {
    if (FService != INTERNET_SERVICE_HTTP || FFile) {
        Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return nullptr;
    }
    if (HasControlCharacter(objectName)) {
        Fail(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    std::unique_ptr<TInternetFile> f(new TInternetFile(*this));
    f->FUrl = Url(objectName);
    FFile = f.get();
    Succeed();
    return f;
}

// ---- file -------------------------------------------------------------------------

TInternetFile::~TInternetFile() { Close(); }

// Fails on a second call for the same file. headers is split at "\n", dropping a trailing "\r" and
// empty lines: "A: 1\r\nB: 2" gives two headers. The list replaces the connection's previous one
// and stays set for its later requests.
bool TInternetFile::HttpSendRequest(const std::string& headers) {
    TInternetConnection* c = FConnection;
    if (!c || c->FService != INTERNET_SERVICE_HTTP || FSent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    Curl().slist_free_all(static_cast<curl_slist*>(c->FHeaders));
    curl_slist* list = nullptr;
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find('\n', start);
        if (end == std::string::npos) end = headers.size();
        std::string line = headers.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) list = Curl().slist_append(list, line.c_str());
        start = end + 1;
    }
    // Straight from the server: no cache on the way may answer.
    list = Curl().slist_append(list, "Cache-Control: no-cache");
    list = Curl().slist_append(list, "Pragma: no-cache");
    c->FHeaders = list;
    c->Prepare(FUrl, false);
    FSent = true;
    // Waits only for the final header block, leaving the body to Read. If the transfer ends before
    // that block, Finish reports why, or succeeds when it ended with CURLE_OK.
    c->Pump([c] { return c->FHeadersDone; });
    return c->FHeadersDone ? Succeed() : c->Finish();
}

// Gives 0 when the file has no connection or no HTTP connection, and whatever libcurl reports
// before any response.
int TInternetFile::HttpStatus() const {
    long status = 0;
    if (FConnection && FConnection->FService == INTERNET_SERVICE_HTTP)
        Curl().easy_getinfo(Easy(FConnection->FEasy), CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
}

// Only the final response's headers are searched, since each status line clears the earlier ones.
// Names match without regard to case, the first match wins, and a header with an empty value
// returns true with an empty value.
bool TInternetFile::HttpQueryHeader(const std::string& name, std::string& value) const {
    value.clear();
    if (!FConnection || FConnection->FService != INTERNET_SERVICE_HTTP) return false;
    const std::string& lines = FConnection->FHeaderLines;
    for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        std::string line = lines.substr(start, end - start);
        start = end + 1;
        size_t colon = line.find(':');
        // Comparing the colon's position with the name's length makes the whole name match, so
        // "Content" never matches "Content-Length".
        if (colon == std::string::npos || colon != name.size() || strncasecmp(line.c_str(), name.c_str(), colon) != 0)
            continue;
        size_t first = line.find_first_not_of(" \t", colon + 1);
        size_t last = line.find_last_not_of(" \t\r");
        if (first != std::string::npos && last != std::string::npos && last >= first)
            value = line.substr(first, last - first + 1);
        return true;
    }
    return false;
}

// libcurl reports -1 when no length was announced, which fails here with
// ERROR_HTTP_HEADER_NOT_FOUND.
bool TInternetFile::QuerySize(int64_t& size) {
    size = 0;
    if (!FConnection || !FSent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    curl_off_t length = -1;
    Curl().easy_getinfo(Easy(FConnection->FEasy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    size = length;
    return Succeed();
}

// Loops until count bytes are copied or Pump returns with nothing unread, which means the transfer
// ended. For example, asking for 10000 bytes with 4000 left gives read 4000 and success, and the
// next call gives read 0 with Finish's verdict.
bool TInternetFile::Read(void* buffer, int32_t count, int32_t& read) {
    read = 0;
    TInternetConnection* c = FConnection;
    if (!c || !FSent || count < 0) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    // As a synchronous read: the whole count unless the transfer ends first, taken
    // out piece by piece so that the buffer never has to hold all of it.
    char* out = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < static_cast<size_t>(count)) {
        c->Pump([c] { return c->Unread() > 0; });
        size_t n = std::min(static_cast<size_t>(count) - got, c->Unread());
        if (n == 0) break;
        std::memcpy(out + got, c->FBuffer.get() + c->FBufferPos, n);
        c->FBufferPos += n;
        got += n;
    }
    if (got == 0) return c->Finish();  // the end, or why there is no more
    read = static_cast<int32_t>(got);
    return Succeed();
}

size_t TInternetFile::BufferPeak() const { return FConnection ? FConnection->FBufferPeak : 0; }

// Detaching gives up a transfer still running, discarding any data held back, and frees the
// connection for its next file; Close may be called more than once, and the destructor calls it
// too.
bool TInternetFile::Close() {
    // Leaves the last error alone: closing after a failure must not hide it.
    if (FConnection) {
        FConnection->Detach();
        FConnection->FFile = nullptr;
        FConnection = nullptr;
    }
    return true;
}

}  // namespace kv
