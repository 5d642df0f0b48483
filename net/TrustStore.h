// The machine's trust store for HTTPS: the certificate authorities whose server
// certificates a secure net location accepts.
//
// It is a PEM bundle named in machine.ini, [Internet] CertificateBundle=FILE, relative
// to the machine folder unless absolute. A machine without one trusts what the host
// trusts (libcurl's system bundle). Adding a certificate to a machine without a bundle
// makes one, trust.pem in the machine folder, holding the host's bundle and the new
// certificate, so the machine keeps trusting what it trusted before.
#pragma once

#include <string>

namespace kv {

// The bundle's host path; empty when the host's own store applies.
std::string MachineCertificateBundle();
// Adds the PEM certificates of a host file to the machine's bundle and returns the
// bundle's host path. A file without one is refused with a message naming it.
std::string AddMachineCertificate(const std::string& pemFile);

}  // namespace kv
