/*
 * Hashes in one OpenSSL call and returns raw bytes, not hex; a failed call ends the process.
 */
#include "base/digest.hpp"

#include <openssl/evp.h>

#include "base/fatal.hpp"

namespace tk::base {

std::string sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr)) base::fatal("SHA-256 digest");
    return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace tk::base
