// kelvane net get: fetches one file the way a network install will, so that an
// author can try a server before shipping.
#include <cstdio>
#include <string>

#include "net/TNetInstallLocation.h"
#include "tools/kelvane/Command.h"

namespace kv::cli {
namespace {

// Every malformed net command line ends here with status 2, after the synopsis is printed to
// standard error.
int Usage() {
    std::fprintf(stderr,
                 "usage: kelvane net get --host H [--dir D] [--ftp|--https] [--user U --password P] [--timeout MS] "
                 "[--min-rate BYTES_PER_S] [--rate-window MS] [--retry-pauses MS,MS,...|none] REMOTE LOCAL\n");
    return 2;
}

// Empty pieces are kept: "500,,2000" gives "500", "", "2000", and text without a comma gives one
// piece.
std::vector<std::string> SplitPauses(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // For the last piece comma is npos, so comma - start wraps to a huge count and substr
        // takes the rest of the text.
        out.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

int CmdNet(const TArgs& args) {
    if (args.empty() || args[0] != "get") return Usage();
    TNetInstallLocation loc(nullptr);
    loc.SetName("NetLocation");
    TLoginInformation& info = *loc.LoginInformation();
    std::vector<std::string> names;
    bool user = false, password = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value but is the last word fails its test and falls to the usage
        // branch, so "get --host" prints usage.
        bool hasValue = i + 1 < args.size();
        if (a == "--host" && hasValue) {
            info.SetHostname(args[++i]);
        } else if (a == "--dir" && hasValue) {
            info.SetDirectory(args[++i]);
        } else if (a == "--ftp") {
            info.SetProtocol(ipFTP);
        } else if (a == "--https") {
            info.SetProtocol(ipHTTPS);
        } else if (a == "--retry-pauses" && hasValue) {
            std::vector<int32_t> pauses;
            // "none" sets an empty list of pauses, and any other text is split at commas.
            if (args[++i] != "none")
                for (const std::string& p : SplitPauses(args[i])) pauses.push_back(StrToInt(p));
            loc.SetRetryPauses(std::move(pauses));
        } else if (a == "--user" && hasValue) {
            info.SetUsername(args[++i]);
            user = true;
        } else if (a == "--password" && hasValue) {
            info.SetPassword(args[++i]);
            password = true;
        } else if (a == "--timeout" && hasValue) {
            loc.SetStallTimeout(StrToInt(args[++i]));
        } else if (a == "--min-rate" && hasValue) {
            loc.SetMinimumRate(StrToInt(args[++i]));
        } else if (a == "--rate-window" && hasValue) {
            loc.SetRateWindow(StrToInt(args[++i]));
        } else if (!a.empty() && a[0] != '-') {
            names.push_back(a);
        } else {
            return Usage();
        }
    }
    // --user and --password must come together or not at all.
    if (names.size() != 2 || user != password) return Usage();
    info.SetAnonymous(!user);
    if (!IsFilledIn(&info)) {
        std::fprintf(stderr, "kelvane net: no host to download from\n");
        return 2;
    }
    const std::string& remote = names[0];
    const std::string& local = names[1];

    // One line, rewritten after every block.
    loc.OnDataReceived = [](TObject*, const std::string& name, int32_t, int32_t total, int32_t size, const char*) {
        // total * 100 is computed in 64 bits because it would overflow int32 from about 21 MB:
        // 30,000,000 of 60,000,000 gives 50%. A size of 0 or less prints only the byte count.
        if (size > 0)
            std::printf("\r%s: %d of %d bytes (%d%%)", name.c_str(), total, size,
                        static_cast<int>(static_cast<int64_t>(total) * 100 / size));
        else
            std::printf("\r%s: %d bytes", name.c_str(), total);
        std::fflush(stdout);
    };
    loc.OnRetry = [](TObject*, const std::string& name, int32_t attempt, int32_t attempts, int32_t pause,
                     const std::string& reason) {
        // The leading newline keeps the retry message from overwriting the progress line.
        std::printf("\n%s: %s\n%s: attempt %d of %d in %d ms\n", name.c_str(), reason.c_str(), name.c_str(), attempt,
                    attempts, pause);
        std::fflush(stdout);
    };
    int64_t received = 0;
    // A separate handler records the byte count for the summary line and for the catch block
    // below.
    loc.OnInternalDataReceived = [&](TObject*, const std::string&, int32_t, int32_t total, int32_t, const char*) {
        received = total;
    };
    try {
        loc.Download(remote, local);
    } catch (...) {
        // End the progress line before the error message appears.
        if (received) std::printf("\n");
        std::fflush(stdout);
        // The exception is rethrown unchanged, so the caller reports it.
        throw;
    }
    std::printf("\n%s: saved as %s (%lld bytes)\n", remote.c_str(), local.c_str(), static_cast<long long>(received));
    return 0;
}

}  // namespace
}  // namespace kv::cli

// The usage text given here is the synopsis printed for net in kelvane's overview and on its help
// page.
KV_COMMAND(net,
           "net get --host H [--dir D] [--ftp|--https] [--user U --password P] [--timeout MS] "
           "[--min-rate BYTES_PER_S] [--rate-window MS] [--retry-pauses MS,MS,...|none] REMOTE LOCAL",
           kv::cli::CmdNet);
