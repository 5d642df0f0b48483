/*
 * Reads and extends the machine's HTTPS trust bundle. MachineCertificateBundle turns the
 * configured entry into a host path. AddMachineCertificate collects the PEM blocks of a file and
 * appends them to the current bundle. When no bundle is configured, it appends them instead to a
 * copy of the first host bundle it can read. It writes the result beside the bundle and renames it
 * into place. Only after that does it record a new bundle in machine.ini and reload the machine,
 * so the configuration never names a file that is not there yet.
 */
#include "net/TrustStore.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/IniFiles.h"
#include "platform/Machine.h"
#include "runtime/SysUtils.h"

namespace kv {

namespace {
namespace fs = std::filesystem;

const char* const kSection = "Internet";
const char* const kIdent = "CertificateBundle";
const char* const kOwnBundle = "trust.pem";
// Where Debian, Fedora and others keep the system's authorities.
const char* const kHostBundles[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                    "/etc/ssl/cert.pem"};

// Text is assigned only on success; false means the file could not be opened, and Text then keeps
// what it held.
bool ReadHostFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// Every "-----BEGIN CERTIFICATE-----" … "-----END CERTIFICATE-----" block of Text.
std::string Certificates(const std::string& text) {
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    std::string out;
    // Scanning resumes after each END marker, so anything between blocks (labels, comments) is
    // dropped. A BEGIN without a later END ends the scan, so a cut-off last block is left out.
    // Each kept block gets its own trailing newline.
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        size_t stop = text.find(end, at);
        if (stop == std::string::npos) break;
        stop += end.size();
        out += text.substr(at, stop - at) + "\n";
        at = stop;
    }
    return out;
}
}  // namespace

std::string MachineCertificateBundle() {
    TMachine& m = Machine();
    std::string bundle = Trim(m.ConfigValue(kSection, kIdent, ""));
    // A blank entry means the host's store. A value starting with '/' is used as it stands; any
    // other value is resolved inside the machine folder.
    if (bundle.empty() || bundle[0] == '/') return bundle;
    return m.RootFile(bundle);
}

std::string AddMachineCertificate(const std::string& pemFile) {
    std::string text;
    if (!ReadHostFile(pemFile, text)) throw Exception("Cannot read " + pemFile);
    const std::string added = Certificates(text);
    if (added.empty()) throw Exception(pemFile + " holds no PEM certificate");
    std::string bundle = MachineCertificateBundle(), old;
    // With a bundle configured, an unreadable bundle is an error, since appending to nothing would
    // drop the authorities it held.
    const bool own = !bundle.empty();
    if (own) {
        if (!ReadHostFile(bundle, old)) throw Exception("Cannot read the machine's certificate bundle " + bundle);
    } else {
        bundle = Machine().RootFile(kOwnBundle);
        // The first host bundle that opens is copied. If none opens, Old stays empty and the new
        // bundle holds only the added certificates.
        for (const char* host : kHostBundles)
            if (ReadHostFile(host, old)) break;
    }
    // This keeps the first added BEGIN line from running on from the old bundle's last line.
    if (!old.empty() && old.back() != '\n') old += '\n';
    // Whole or not at all: a new file renamed over the old one.
    const std::string temp = bundle + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << old << added;
        // The stream is closed at the end of this block, before the rename.
        if (!out.flush()) throw Exception("Cannot write " + temp);
    }
    std::error_code ec;
    // The error_code form reports failure instead of throwing, so the leftover temporary file can
    // be removed first.
    fs::rename(temp, bundle, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw Exception("Cannot write the machine's certificate bundle " + bundle);
    }
    if (!own) {
        const std::string ini = Machine().RootFile("machine.ini");
        TIniText config = LoadIniHost(ini);
        // The relative name is stored; MachineCertificateBundle resolves it through RootFile to
        // the same path as Bundle.
        config.Write(kSection, kIdent, kOwnBundle);
        if (!SaveIniHost(ini, config)) throw Exception("Cannot write " + ini);
        const std::string root = Machine().Root();
        UseMachine(root);  // read the configuration again
    }
    return bundle;
}

}  // namespace kv
