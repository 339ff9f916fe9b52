/*
 * Turns PEM text held in memory into OpenSSL objects and builds an SSLServer from them, which the
 * caller then gives its routes, binds and starts.
 */
#include "support/standin/standin_tls.hpp"

#include <httplib.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace tk::test {

std::unique_ptr<httplib::SSLServer> make_ssl_server(const std::string& cert_pem, const std::string& key_pem) {
    BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    if (cert == nullptr || key == nullptr) {
        // Both free functions accept null, so this one branch covers either half failing to parse.
        X509_free(cert);
        EVP_PKEY_free(key);
        throw std::runtime_error("stand-in: unreadable certificate or key");
    }
    auto server = std::make_unique<httplib::SSLServer>(cert, key);
    // The server's TLS context keeps references of its own, so these two are released here.
    X509_free(cert);
    EVP_PKEY_free(key);
    return server;
}

}  // namespace tk::test
