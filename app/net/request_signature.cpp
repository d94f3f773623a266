#include "app/net/request_signature.h"

#include <openssl/evp.h>

#include <cstdint>

namespace kvnet {
namespace {

// Eleven pieces; the secret is four of them, chosen by the bytes of
// kSecretPicks from the lowest up. Kept apart so that the secret never
// stands in the binary as one text.
const char16_t* const kSecretPieces[11] = {
    u"vey",   u"Quill7", u"ember",  u"4orbit", u"nacre",    u"Tidal",
    u"gl1de", u"ochre",  u"Z3nith", u"marlin", u"sprocket",
};
constexpr std::uint32_t kSecretPicks = 0x07020A04u;

void appendUtf8(std::string& out, const char16_t* text) {
    // The pieces are ASCII; anything else would be a broken table.
    for (; *text; ++text) out += static_cast<char>(*text & 0x7F);
}

}  // namespace

std::string _getSigningSecret() {
    std::string secret;
    for (int i = 0; i < 4; ++i) {
        const unsigned pick = (kSecretPicks >> (8 * i)) & 0xFFu;
        appendUtf8(secret, kSecretPieces[pick % 11]);
    }
    return secret;
}

std::string signRequest(const std::string& accountKey) {
    const std::string text = accountKey + _getSigningSecret();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace kvnet
