#pragma once
// The table of the embedded web application: every file of the front-end folder, keyed by "/" + its path
// relative to the folder, stored as one Brotli stream in the executable's read-only data.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tk::context {

// One stored file, as the build writes it. `name` is the exact key; `data` is `size` bytes of one Brotli
// stream whose content is `content_size` bytes.
struct AssetRecord {
    const char* name;
    const char* data;
    std::uint32_t size;
    std::uint32_t content_size;
};

class EmbeddedAssetTable {
public:
    // The exact-key lookup of the stored records (a perfect hash; it never scans).
    using Lookup = const AssetRecord* (*)(std::string_view path);

    constexpr EmbeddedAssetTable(Lookup lookup, std::span<const std::string_view> script_hashes)
        : lookup_(lookup), script_hashes_(script_hashes) {}

    // The record stored under exactly this path (byte for byte, case-sensitive), or nullptr.
    const AssetRecord* find(std::string_view path) const { return lookup_(path); }

    // The file's content decompressed into a new buffer. nullopt when no file has this path, and equally when
    // its stream does not decompress to exactly its content (nothing is logged; the caller cannot tell).
    // Nothing is cached: every call decompresses again.
    std::optional<std::string> get(std::string_view path) const;

    // The hash sources of every ".js" and ".mjs" file ("'sha256-<base64>'"), sorted, no duplicates. No page
    // has hashes of its own, so the list is the same for every path.
    std::vector<std::string_view> script_hashes(std::string_view path) const;

private:
    Lookup lookup_;
    std::span<const std::string_view> script_hashes_;
};

// Decompresses one stored record; nullopt when the stream is corrupt, truncated, followed by other bytes, or
// not of the recorded size.
std::optional<std::string> decompress_record(const AssetRecord& record);

// The table of this build's front-end folder.
const EmbeddedAssetTable& web_assets();

}  // namespace tk::context
