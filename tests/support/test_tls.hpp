#pragma once
// A certificate authority made for the tests, and a server certificate it signed for 127.0.0.1 and
// localhost. Nothing here is ever part of the shipped program.
#include <filesystem>
#include <string>

namespace tk::test {

struct TestCertificates {
    std::string ca_pem;
    std::string server_cert_pem;
    std::string server_key_pem;
};

// Made once per process (EC P-256 keys, valid for ten years from now).
const TestCertificates& test_certificates();
// A fresh set.
TestCertificates make_test_certificates();
// Writes ca.pem, server.pem and server.key into the folder.
void write_test_certificates(const TestCertificates& certificates, const std::filesystem::path& folder);

}  // namespace tk::test
