// The check of a downloaded archive against the list of digests its server offers beside
// it ("filelist.sha256", fetched once per server folder in a run).
#pragma once

#include <string>

#include "runtime/SysUtils.h"

namespace kv {

class TCustomNetInstallLocation;

// Raises EArchiveDigest naming RemoteName when the server's list gives it another digest
// than the bytes downloaded into LocalFile, or does not name it. A server without a list
// lets the archive through, and the log says so.
void VerifyDownloadedArchive(TCustomNetInstallLocation& location, const std::string& remoteName,
                             const std::string& localFile);
// The install log's line for a download that ended whole: what came from where, its size
// and how long it took since Started.
void LogDownload(TCustomNetInstallLocation& location, const std::string& remoteName, const std::string& localFile,
                 TDateTime started);
// Forgets the lists fetched so far; a new run fetches them again.
void ForgetServerDigestLists();

}  // namespace kv
