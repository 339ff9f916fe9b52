#pragma once
// Verification of minisign signatures (Ed25519) with OpenSSL.
//
// Public key: the configuration carries the base64 of a public-key file, two lines:
//   "untrusted comment: ..." and base64("Ed" + key id (8 bytes) + Ed25519 public key (32 bytes)).
// Signature file, four lines:
//   "untrusted comment: ...",
//   base64(algorithm (2 bytes) + key id (8 bytes) + Ed25519 signature (64 bytes)),
//   "trusted comment: " + text,
//   base64(Ed25519 signature of the first signature's 64 bytes followed by the trusted comment's text).
// Algorithm "ED" signs the BLAKE2b-512 hash of the file; "Ed" (the legacy form) signs the file itself and
// is refused, so that no signature over unhashed data is ever accepted.
// What our trusted comments say, and what the updater requires of them: see verify.hpp.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tk::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id;
    std::array<std::uint8_t, 32> key;
};

struct Signature {
    std::string algorithm;  // "ED" or "Ed"
    KeyId key_id;
    std::string signature;  // 64 bytes
    std::string trusted_comment;
    std::string global_signature;  // 64 bytes
};

// The configuration's form: base64 of the whole public-key file.
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);
// The second line of a public-key file alone.
std::expected<PublicKey, std::string> parse_public_key_line(std::string_view line);
std::expected<Signature, std::string> parse_signature(std::string_view file);

// Everything that needs no data: the key id, the prehashed algorithm and the global signature over the
// signature and the trusted comment. Returns the signature, its trusted comment now trusted.
std::expected<Signature, std::string> verify_signature_comment(const PublicKey& key, std::string_view signature_file);
// The signature over the data's BLAKE2b-512 digest (of a signature verify_signature_comment took).
std::expected<void, std::string> verify_digest(const PublicKey& key, const Signature& signature, std::string_view digest);

// BLAKE2b-512 of the data (64 bytes).
std::string blake2b_512(std::string_view data);

// The same, over data given in pieces.
class Blake2b512 {
public:
    Blake2b512();
    ~Blake2b512();
    void update(std::string_view data);
    std::string finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace tk::updater
