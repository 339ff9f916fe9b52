#pragma once
// Making update key pairs and signing packages in minisign's format (see src/updater/minisign.hpp). Used
// by tandeko-sign and by the tests, which make their own key pairs; no secret key is ever kept in the
// repository.
//
// Secret-key file (this tool's own, not encrypted: keep it private, mode 0600):
//   "untrusted comment: tandeko update secret key " + key id in hex, then
//   base64("Ed" + key id (8 bytes) + Ed25519 seed (32 bytes)).
#include <string>
#include <string_view>

namespace tk::tools {

struct KeyPair {
    std::string secret_key_file;
    std::string public_key_file;  // minisign's two lines
    // The configuration's form of the public key: base64 of the whole public-key file.
    std::string public_key_config() const;
};

KeyPair make_key_pair();

struct SignOptions {
    std::string trusted_comment;
    bool prehashed = true;  // "ED"; false makes the legacy "Ed" signature of the unhashed file
};

// The text of a signature file for the data; throws std::runtime_error on a bad secret key.
std::string sign_package(std::string_view secret_key_file, std::string_view data, const SignOptions& options);

// The trusted comment of our packages (its form: src/updater/verify.hpp), for the platform of this build
// unless another is named, stamped now. Throws std::runtime_error when the version is not a semantic
// version, or the file name or the platform cannot stand in a field.
std::string package_trusted_comment(std::string_view file_name, std::string_view version,
                                    std::string_view platform = "");

// latest.json for one package of the platform (this build's unless another is named).
std::string manifest_json(std::string_view version, std::string_view url, std::string_view signature,
                          std::string_view notes = "", std::string_view pub_date = "", std::string_view platform = "");

// The manifest that a client of the platform would take, or std::runtime_error: the version must be a
// semantic version, the URL https, and the signature must verify against the package and the public key
// (a minisign public-key file) and name that version, the platform and the file name of the URL.
std::string checked_manifest_json(std::string_view public_key_file, std::string_view version, std::string_view url,
                                  std::string_view package, std::string_view signature,
                                  std::string_view platform = "");

}  // namespace tk::tools
