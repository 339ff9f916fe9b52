/*
 * Makes Ed25519 key pairs, signs package data in minisign's text format and builds the JSON
 * manifest for a signed package. Key files and signatures pass through as whole texts in memory,
 * and nothing here reads or writes a file or keeps state between calls. The key id drawn with a
 * pair travels in both key files and is copied into each signature made with the secret key. The
 * checked manifest runs the updater's own verification and parsing over its input and result, so
 * the package has to be signed before its manifest can be made. Failures found here are thrown as
 * std::runtime_error.
 */
#include "tools/sign/update_signing.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/verify.hpp"
#include "updater/version.hpp"

namespace tk::tools {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Throws unless OpenSSL reports success, so the zero-filled buffer can never pass for a seed or
// key id.
std::string random_string(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random bytes");
    return bytes;
}

std::string ed25519_sign(const Pkey& key, std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    size_t length = signature.size();
    // The digest argument stays null because Ed25519 does its own hashing and OpenSSL refuses a
    // separate digest. It is also one-shot, so the whole message must be in memory.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("signing failed");
    return signature;
}

// minisign prints the key id as the little-endian number it stores.
std::string key_id_hex(std::string_view id) {
    // Reversing puts the most significant byte first: stored bytes 01 02 03 04 05 06 07 08 print
    // as 0807060504030201.
    std::string reversed(id.rbegin(), id.rend());
    std::string hex = base::hex_lower(reversed);
    for (char& c : hex) c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    return hex;
}

}  // namespace

std::string KeyPair::public_key_config() const { return base::base64_encode(public_key_file); }

KeyPair make_key_pair() {
    // The id is random, not derived from the key; it is only a label that ties files together.
    std::string seed = random_string(32), id = random_string(8);
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
    std::string public_key(32, '\0');
    size_t length = public_key.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &length) != 1)
        throw std::runtime_error("no key pair");
    KeyPair pair;
    pair.secret_key_file = "untrusted comment: tandeko update secret key " + key_id_hex(id) + "\n" +
                           base::base64_encode("Ed" + id + seed) + "\n";
    pair.public_key_file = "untrusted comment: minisign public key " + key_id_hex(id) + "\n" +
                           base::base64_encode("Ed" + id + public_key) + "\n";
    return pair;
}

std::string sign_package(std::string_view secret_key_file, std::string_view data, const SignOptions& options) {
    // The first line is skipped unread; whatever follows it, less trailing line ends, must be a
    // single base64 text.
    auto newline = secret_key_file.find('\n');
    if (newline == std::string_view::npos) throw std::runtime_error("not a secret-key file");
    auto line = secret_key_file.substr(newline + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    auto bytes = base::base64_decode(line);
    // 42 is 2 bytes of tag, 8 of id and 32 of seed. Checking it first makes the fixed offsets
    // below valid.
    if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") throw std::runtime_error("not a secret-key file");
    std::string id = bytes->substr(2, 8), seed = bytes->substr(10);
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
    if (!key) throw std::runtime_error("not a secret-key file");

    // Prehashed mode signs the 64-byte digest instead of the data. The "ED" or "Ed" tag written
    // below must follow the same choice, since it tells a verifier which of the two was signed.
    std::string signature = options.prehashed ? ed25519_sign(key, updater::blake2b_512(data)) : ed25519_sign(key, data);
    // Covers the 64 raw signature bytes followed by the comment text without its "trusted comment:
    // " label, so neither can be exchanged without the secret key.
    std::string global = ed25519_sign(key, signature + options.trusted_comment);
    return "untrusted comment: signature from tandeko update secret key\n" +
           base::base64_encode(std::string(options.prehashed ? "ED" : "Ed") + id + signature) + "\n" +
           "trusted comment: " + options.trusted_comment + "\n" + base::base64_encode(global) + "\n";
}

std::string package_trusted_comment(std::string_view file_name, std::string_view version, std::string_view platform) {
    if (platform.empty()) platform = updater::kPlatform;
    if (!updater::parse_version(version)) throw std::runtime_error("the version " + std::string(version) + " is not a semantic version");
    if (!updater::is_field_value(file_name))
        throw std::runtime_error("the file name " + std::string(file_name) + " holds a space or a control character");
    if (!updater::is_field_value(platform)) throw std::runtime_error("the platform " + std::string(platform) + " is not one");
    // The updater's function of the same name takes the platform before the version, the reverse
    // of this one's order.
    return updater::package_trusted_comment(file_name, platform, version, static_cast<long long>(std::time(nullptr)));
}

std::string manifest_json(std::string_view version, std::string_view url, std::string_view signature,
                          std::string_view notes, std::string_view pub_date, std::string_view platform) {
    if (platform.empty()) platform = updater::kPlatform;
    // The ordered type keeps the keys in the order given here; a plain json object would sort
    // them.
    nlohmann::ordered_json manifest = {
        {"version", version},
        {"pub_date", pub_date},
        {"notes", notes},
        {"platforms", {{std::string(platform), {{"url", url}, {"signature", signature}}}}},
    };
    return manifest.dump(2) + "\n";
}

std::string checked_manifest_json(std::string_view public_key_file, std::string_view version, std::string_view url,
                                  std::string_view package, std::string_view signature, std::string_view platform) {
    if (platform.empty()) platform = updater::kPlatform;
    if (!updater::parse_version(version)) throw std::runtime_error("the version " + std::string(version) + " is not a semantic version");
    auto address = base::Url::parse(url);
    if (!address || address->scheme != "https" || !address->host)
        throw std::runtime_error("the package's URL " + std::string(url) + " is not an https URL");
    // The parser takes the configuration's form, so the file's text is encoded once more, as
    // public_key_config does.
    auto key = updater::parse_public_key(base::base64_encode(public_key_file));
    if (!key) throw std::runtime_error(key.error());
    updater::Update update{.version = std::string(version), .url = std::string(url), .signature = std::string(signature)};
    // The order matters: this step yields the checked announcement that the digest comparison
    // below needs.
    auto checked = updater::verify_announcement(*key, update, {.platform = platform, .require_signed_version = true});
    if (!checked) throw std::runtime_error(checked.error());
    if (auto matches = updater::verify_digest(*key, *checked, updater::blake2b_512(package)); !matches)
        throw std::runtime_error(matches.error());
    // Notes and date are passed empty, and both keys still appear in the manifest as empty
    // strings.
    std::string text = manifest_json(version, url, signature, "", "", platform);
    // What a client reads back must be this very update.
    auto parsed = updater::parse_manifest(text, platform);
    // Parsing can succeed and still yield no update for the platform, so both are tested.
    if (!parsed || !parsed->update) throw std::runtime_error("the manifest would not be read back");
    return text;
}

}  // namespace tk::tools
