/*
 * Parses minisign keys and signatures and checks them with OpenSSL's Ed25519 and BLAKE2b-512. A
 * caller first passes the signature file to verify_signature_comment, which proves the trusted
 * comment, then hashes the package with Blake2b512 and gives the digest to verify_digest. Both
 * steps end in ed25519_verify. The parsers check only the form, so a parsed signature proves
 * nothing yet.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/base64.hpp"

namespace tk::updater {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A key or context that cannot be set up gives false, just like a wrong signature, so callers have
// a single failure to handle.
bool ed25519_verify(const PublicKey& key, std::string_view message, std::string_view signature) {
    if (signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // No digest is named because Ed25519 hashes internally and takes the whole message in one
    // call.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Compared with 1 because OpenSSL reports errors with other values, negative ones included,
    // which would count as true.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Splits at "\n", dropping a "\r" before it; a last line without "\n" counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the text, which must outlive them. "a\r\nb\n" gives "a" and "b": a
    // final newline adds no empty line, but a second one would.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Needs at least 8 bytes; the callers have checked the decoded length before they cut the piece
// out.
KeyId key_id_of(std::string_view bytes) {
    KeyId id;
    std::copy_n(bytes.begin(), id.size(), id.begin());
    return id;
}

// The space belongs to the prefix: the signed text starts right after it.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

}  // namespace

std::string blake2b_512(std::string_view data) {
    // The result is raw bytes, not hex, which is the form verify_digest needs.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::expected<PublicKey, std::string> parse_public_key_line(std::string_view line) {
    auto bytes = base::base64_decode(line);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, so the id starts at offset 2 and the
    // key at 10.
    if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
        return std::unexpected(std::string("the update public key is not a minisign public key"));
    PublicKey key;
    key.key_id = key_id_of(std::string_view(*bytes).substr(2, 8));
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
    // The base64 is nested: the outer layer wraps the whole file, and its second line is decoded
    // again by parse_public_key_line.
    auto file = base::base64_decode(base64_file);
    if (!file) return std::unexpected(std::string("the update public key is not base64"));
    auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
        return std::unexpected(std::string("the update public key is not a minisign public-key file"));
    return parse_public_key_line(lines[1]);
}

std::expected<Signature, std::string> parse_signature(std::string_view file) {
    auto lines = lines_of(file);
    // Exactly four lines: one final newline is fine, a blank line after it makes five and is
    // refused.
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix))
        return std::unexpected(std::string("the update signature is not a minisign signature"));
    auto first = base::base64_decode(lines[1]);
    auto global = base::base64_decode(lines[3]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. These lengths make the fixed
    // offsets below valid.
    if (!first || first->size() != 74 || !global || global->size() != 64)
        return std::unexpected(std::string("the update signature is not a minisign signature"));
    Signature signature;
    // Taken over unchecked; verify_signature_comment decides which algorithm is accepted.
    signature.algorithm = first->substr(0, 2);
    signature.key_id = key_id_of(std::string_view(*first).substr(2, 8));
    signature.signature = first->substr(10);
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    signature.global_signature = std::move(*global);
    return signature;
}

std::expected<Signature, std::string> verify_signature_comment(const PublicKey& key, std::string_view signature_file) {
    auto signature = parse_signature(signature_file);
    if (!signature) return std::unexpected(signature.error());
    // The id is only a label that gives a clearer error for a foreign key; a match proves nothing
    // until the Ed25519 check below.
    if (signature->key_id != key.key_id)
        return std::unexpected(std::string("the update is signed with another key"));
    // Case matters here: "Ed" differs from "ED" only in its second letter and is refused.
    if (signature->algorithm != "ED")
        return std::unexpected(std::string("the update signature is not of a prehashed file"));
    // The message is the 64 signature bytes followed directly by the comment, so a comment taken
    // from another signature does not pass.
    if (!ed25519_verify(key, signature->signature + signature->trusted_comment, signature->global_signature))
        return std::unexpected(std::string("the trusted comment of the update signature does not match"));
    return signature;
}

std::expected<void, std::string> verify_digest(const PublicKey& key, const Signature& signature, std::string_view digest) {
    // The digest itself is the Ed25519 message, so it must be the raw 64 bytes; an empty one from
    // a failed hash does not match.
    if (!ed25519_verify(key, digest, signature.signature))
        return std::unexpected(std::string("the update signature does not match the package"));
    return {};
}

// Defined here so that the header needs no OpenSSL types.
struct Blake2b512::Context {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx{EVP_MD_CTX_new()};
};

// A context that cannot be set up gives an empty digest, which no signature matches.
Blake2b512::Blake2b512() : context_(std::make_unique<Context>()) {
    // A null ctx is the one mark of failure, whether the allocation or the set-up failed; update
    // and finish test for it.
    if (context_->ctx && EVP_DigestInit_ex(context_->ctx.get(), EVP_blake2b512(), nullptr) != 1) context_->ctx.reset();
}

// Must stand here, where Context is complete, or the unique_ptr could not delete it.
Blake2b512::~Blake2b512() = default;

// How the data is cut does not matter: "ab" then "c" hashes like "abc". Without a context the
// pieces are dropped.
void Blake2b512::update(std::string_view data) {
    if (context_->ctx) EVP_DigestUpdate(context_->ctx.get(), data.data(), data.size());
}

// Closes the hash, so it is called once, after the last update.
std::string Blake2b512::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context_->ctx || EVP_DigestFinal_ex(context_->ctx.get(), digest, &length) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace tk::updater
