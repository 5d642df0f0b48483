#include "objects/NetArchiveDigests.h"

#include <map>
#include <optional>
#include <vector>

#include "archive/ArchiveDigests.h"
#include "net/TNetInstallLocation.h"
#include "platform/Files.h"
#include "routines/InstallLog.h"
#include "routines/routines_API.h"

namespace kv {

namespace {

using TServerList = std::optional<std::vector<TDigestEntry>>;

// A function-local static, built on first use.
std::map<std::string, TServerList>& ServerLists() {
    static std::map<std::string, TServerList> lists;
    return lists;
}

// Where a location's archives lie: protocol, host and folder.
std::string ServerFolder(TCustomNetInstallLocation& location) {
    // The key depends only on protocol, host and folder, so locations that share all three share
    // one cache entry.
    const TCustomLoginInformation* info = location.LoginInformation();
    return TInternetProtocolInfo.NameOf(info->Protocol()) + "://" +
           info->Hostname() + "/" + info->Directory();
}

const TServerList& ServerList(TCustomNetInstallLocation& location, const std::string& folder) {
    auto found = ServerLists().find(folder);
    if (found != ServerLists().end()) return found->second;
    std::string temp;
    GetTempFile(false, temp);
    // The temporary file is deleted on every way out, thrown or not. The struct holds a reference
    // to Temp and is declared after it, so it is destroyed first.
    struct TRemove {
        const std::string& Path;
        ~TRemove() { DeleteFileA(Path.c_str()); }
    } remove{temp};
    TServerList list;
    try {
        location.Download(kDigestListName, temp);
        list = ReadDigestList(temp);
    } catch (const ENIL_FileNotFound& e) {
        LogLine("The server folder %s offers no %s: its archives are installed without a check of their digests (%s)",
                {folder, std::string(kDigestListName), e.Message()});
    } catch (const ENIL_FTPOpenFile& e) {
        LogLine("The server folder %s offers no %s: its archives are installed without a check of their digests (%s)",
                {folder, std::string(kDigestListName), e.Message()});
    } catch (const EArchiveDigest& e) {
        // The message names the temporary copy; the server's file is what is wrong.
        throw EArchiveDigest("The list of archive digests " + std::string(kDigestListName) + " on the server folder " +
                             folder + " cannot be used. " + e.Message());
    }
    return ServerLists()[folder] = std::move(list);
}

}  // namespace

void VerifyDownloadedArchive(TCustomNetInstallLocation& location, const std::string& remoteName,
                             const std::string& localFile) {
    const std::string folder = ServerFolder(location);
    const TServerList& list = ServerList(location, folder);
    // Without a list no digest is compared, yet the archive is still marked verified.
    if (list) CheckArchiveDigest(localFile, *list, remoteName, folder + "/" + kDigestListName);
    MarkArchiveVerified(localFile);
}

void LogDownload(TCustomNetInstallLocation& location, const std::string& remoteName, const std::string& localFile,
                 TDateTime started) {
    // Nothing is opened or measured unless the install log is open.
    if (!InstallLogOpen()) return;
    int64_t size = -1;
    HANDLE h = CreateFileA(localFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        DWORD high = 0;
        const DWORD low = GetFileSize(h, &high);
        // The high and low 32-bit halves combine into the full size. Size stays -1 when the file
        // cannot be opened.
        size = static_cast<int64_t>(high) << 32 | low;
        CloseHandle(h);
    }
    // TDateTime counts days, so days × 86,400,000 gives milliseconds, rounded by +0.5. For
    // example, 0.00001 days is 864 ms.
    const auto ms = static_cast<int64_t>((Now() - started) * 86400000.0 + 0.5);
    LogLine("Downloaded %s from %s into %s: %s bytes in %s ms",
            {remoteName, ServerFolder(location), localFile, IntToStr(size), IntToStr(ms)});
}

void ForgetServerDigestLists() { ServerLists().clear(); }

}  // namespace kv
