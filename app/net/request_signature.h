#pragma once
// The signature that every service request carries as "kivoro_key": the
// lower-case hexadecimal MD5 of the account key's UTF-8 bytes followed by
// the secret that the program shares with the service.
#include <string>

namespace kvnet {

// The shared secret, assembled at run time from a table of short pieces.
std::string _getSigningSecret();
// 32 lower-case hexadecimal digits.
std::string signRequest(const std::string& accountKey);

}  // namespace kvnet
