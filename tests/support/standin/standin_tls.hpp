#pragma once
// An HTTPS server of the stand-in with a PEM certificate and key.
#include <memory>
#include <string>

namespace httplib {
class SSLServer;
}

namespace tk::test {

// Throws std::runtime_error when the certificate or the key cannot be read.
std::unique_ptr<httplib::SSLServer> make_ssl_server(const std::string& cert_pem, const std::string& key_pem);

}  // namespace tk::test
