/*
 * Creates a self-signed X.509 certificate and its private key with OpenSSL and writes both as PEM
 * files. makeSelfSignedCertificate makes a P-256 key, fills in the certificate fields, adds the
 * CA, key-usage, key-identifier and alternative-name extensions through addExtension, signs the
 * result with SHA-256 and then writes the two files. Each failing step returns false through fail,
 * which puts the reason in *error when a pointer is given.
 */
#include "platform/service/self_signed_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace kvservice {
namespace {

// Deleters that let unique_ptr free the OpenSSL key and certificate on every return path.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};

bool addExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are both the certificate itself, so value strings such as "hash" are
    // worked out from this certificate's own public key.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

bool makeSelfSignedCertificate(const std::string& certPath, const std::string& keyPath,
                               const std::vector<std::string>& dnsNames, std::string* error) {
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, CertFree> cert(X509_new());
    if (!key || !cert) return fail(error, "cannot make a key or a certificate");

    // The value 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Starting an hour back lets a client whose clock runs up to an hour slow accept the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The first DNS name becomes the common name; with no names the loopback address is used.
    const std::string commonName = dnsNames.empty() ? "127.0.0.1" : dnsNames.front();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // Copying the subject into the issuer makes the certificate self-issued.
    X509_set_issuer_name(cert.get(), name);

    std::string altNames = "IP:127.0.0.1";
    for (const std::string& dns : dnsNames) altNames += ",DNS:" + dns;
    // The subject key identifier needs the public key, which is set above before this call.
    if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
        !addExtension(cert.get(), NID_subject_key_identifier, "hash") ||
        !addExtension(cert.get(), NID_subject_alt_name, altNames))
        return fail(error, "cannot add the certificate's extensions");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return fail(error, "cannot sign the certificate");

    std::FILE* certFile = std::fopen(certPath.c_str(), "wb");
    if (!certFile) return fail(error, "cannot create " + certPath);
    bool written = PEM_write_X509(certFile, cert.get()) == 1;
    // The fclose result counts too, because buffered data may only fail to reach the disk when the
    // file is closed.
    written = std::fclose(certFile) == 0 && written;
    std::FILE* keyFile = std::fopen(keyPath.c_str(), "wb");
    // If this fails, the certificate file is already written and stays on disk.
    if (!keyFile) return fail(error, "cannot create " + keyPath);
    written =
        PEM_write_PrivateKey(keyFile, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
        written;
    written = std::fclose(keyFile) == 0 && written;
    return written ? true : fail(error, "cannot write the certificate or the key");
}

}  // namespace kvservice
