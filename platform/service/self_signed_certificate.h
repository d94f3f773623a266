#pragma once
// A self-signed certificate for the loopback stand-in of the web service,
// made at run time with OpenSSL's library: a P-256 key, valid from an hour
// ago for two days, marked as its own CA, with the given DNS names and
// IP:127.0.0.1 as subject alternative names. The certificate file doubles
// as the CA bundle that clients trust.
#include <string>
#include <vector>

namespace kvservice {

// Writes the certificate and the key as PEM files. False (with the reason in
// *error when given) on failure.
bool makeSelfSignedCertificate(const std::string& certPath, const std::string& keyPath,
                               const std::vector<std::string>& dnsNames, std::string* error);

}  // namespace kvservice
