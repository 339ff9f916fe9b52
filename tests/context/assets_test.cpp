/*
 * Compares the generated asset tables with the fixture folder they were built from, and then
 * checks how a table treats damaged records. A lookup has two stages: find returns the stored
 * record for an exact key, and get decompresses that record and yields nothing if either stage
 * fails. The last test swaps in a finder over hand-made records, so that broken streams can be put
 * through the same get.
 */
#include "context/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixture_assets.hpp"
#include "fixture_assets_no_index.hpp"
#include "support/temp_dir.hpp"

namespace tk::context {

namespace {

namespace fs = std::filesystem;

// The window of a Brotli stream from its first bits (RFC 7932, section 9.1); 0 when the header is invalid.
int brotli_window_bits(std::string_view stream) {
    // The width is packed into the low bits of the stream. For a first byte of 0x0b, bit 0 is set
    // and bits 1 to 3 hold 5, so the result is 17 + 5 = 22.
    if (stream.empty()) return 0;
    unsigned bits = static_cast<unsigned char>(stream[0]);
    if (stream.size() > 1) bits |= static_cast<unsigned>(static_cast<unsigned char>(stream[1])) << 8;
    if ((bits & 1) == 0) return 16;
    unsigned n = (bits >> 1) & 7;
    if (n != 0) return 17 + static_cast<int>(n);
    // Reached only when bits 1 to 3 are zero; values 2 to 7 then give the small windows of 10 to
    // 15 bits.
    unsigned m = (bits >> 4) & 7;
    if (m == 1) return 0;  // large-window streams are not plain RFC 7932
    return m == 0 ? 17 : 8 + static_cast<int>(m);
}

std::vector<std::pair<std::string, fs::path>> fixture_files() {
    std::vector<std::pair<std::string, fs::path>> files;
    const fs::path root = TK_FIXTURE_APP_DIR;
    // Keys are built as the table stores them: a leading slash, then the path relative to the root
    // with forward slashes on any platform.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.emplace_back("/" + entry.path().lexically_relative(root).generic_string(), entry.path());
    return files;
}

}  // namespace

TEST(EmbeddedAssetTable, EveryFileOfTheFolderIsFoundWithItsContent) {
    const auto files = fixture_files();
    // Guards against a wrong or nearly empty folder, with which the loop would prove little.
    ASSERT_GE(files.size(), 20u);
    // These flags show that the special cases really occurred: a dot file, an empty file and a
    // name outside ASCII.
    bool saw_hidden = false, saw_empty = false, saw_utf8 = false;
    for (const auto& [key, path] : files) {
        auto content = fixture_assets().get(key);
        ASSERT_TRUE(content) << key;
        EXPECT_EQ(*content, test::read_file(path)) << key;
        saw_hidden |= key == "/.meta";
        saw_empty |= key == "/empty.txt" && content->empty();
        saw_utf8 |= key == "/\xc3\xb1.txt";
    }
    EXPECT_TRUE(saw_hidden && saw_empty && saw_utf8);
}

TEST(EmbeddedAssetTable, NearMissKeysAreNotFound) {
    // Lookup is by exact bytes: no case folding, no index file for a folder, no removal of a query
    // or fragment, and no percent decoding, so /%C3%B1.txt misses the file stored under the raw
    // bytes.
    const char* const keys[] = {
        "index.html", "/INDEX.HTML", "/Index.html", "/", "", "/assets", "/assets/", "/index.html?x=1",
        "/index.html#top", "//index.html", "/index.htm", "/index.html/", "/docs", "/docs/", "/%C3%B1.txt",
    };
    for (const char* key : keys) {
        EXPECT_EQ(fixture_assets().find(key), nullptr) << key;
        EXPECT_FALSE(fixture_assets().get(key)) << key;
    }
    EXPECT_TRUE(fixture_assets().get("/index.html"));
    EXPECT_TRUE(fixture_assets().get("/docs/index.html"));
}

TEST(EmbeddedAssetTable, EveryStreamHasThe22BitWindow) {
    for (const auto& [key, path] : fixture_files()) {
        const AssetRecord* record = fixture_assets().find(key);
        ASSERT_NE(record, nullptr) << key;
        EXPECT_EQ(brotli_window_bits({record->data, record->size}), 22) << key;
        // The recorded size is that of the original file, not of the compressed stream.
        EXPECT_EQ(record->content_size, fs::file_size(path)) << key;
    }
}

TEST(EmbeddedAssetTable, ScriptHashesCoverEveryScriptOnceInByteOrder) {
    // The order is that of the hash texts, which begin with n, u and w, and not that of the file
    // names. Two scripts with equal content share one entry.
    const std::vector<std::string_view> expected = {
        "'sha256-nRw5XbDaDETThuqOONVoh9JKu51iEdRCcrLMEfa17tM='",  // assets/index-Ab3_x-9Z.js
        "'sha256-unEbPsuZCd+zJquYBusIGdl6OochlZgBiR9k60RMZV0='",  // assets/worker-Q1w2E3r4.mjs
        "'sha256-wZNQVufECB0fmiT9Z4AblJdVuD7QCKMtDrK79UJycJU='",  // the two same-*.js files, one entry
    };
    EXPECT_EQ(fixture_assets().script_hashes("/index.html"), expected);
    // A different page gets the same list, so the hashes belong to the table as a whole.
    EXPECT_EQ(fixture_assets().script_hashes("/about.html"), expected);
    EXPECT_EQ(fixture_assets_no_index().script_hashes("/index.html").size(), 1u);
}

TEST(EmbeddedAssetTable, FolderWithoutIndexHasOnlyItsOwnFiles) {
    EXPECT_FALSE(fixture_assets_no_index().get("/index.html"));
    EXPECT_TRUE(fixture_assets_no_index().get("/help.html"));
    EXPECT_TRUE(fixture_assets_no_index().get("/assets/app-Kk7_Ll6-.js"));
}

namespace {

// A table of hand-made records over the stored stream of the fixture's "/index.html".
std::vector<AssetRecord> g_records;
const AssetRecord* find_record(std::string_view path) {
    // The table under test receives this function as its finder, so the records are kept at
    // namespace scope where it can reach them.
    for (const auto& record : g_records)
        if (path == record.name) return &record;
    return nullptr;
}

}  // namespace

TEST(EmbeddedAssetTable, StreamThatDoesNotDecompressIsNothing) {
    const AssetRecord* good = fixture_assets().find("/index.html");
    ASSERT_NE(good, nullptr);
    // Static, because the records keep bare pointers to these bytes and g_records outlives the
    // test body.
    static const std::string trailing = std::string(good->data, good->size) + "x";
    static const std::string flipped = [&] {
        std::string bytes(good->data, good->size);
        bytes[bytes.size() / 2] ^= 0x5a;
        return bytes;
    }();
    // Fields are name, stream, stream size and content size. The two records whose content size is
    // off by one hold an intact stream, so they show that the decompressed length must match the
    // record exactly.
    g_records = {
        {"/good", good->data, good->size, good->content_size},
        {"/truncated", good->data, good->size - 1, good->content_size},
        {"/empty-stream", good->data, 0, good->content_size},
        {"/trailing-byte", trailing.data(), static_cast<std::uint32_t>(trailing.size()), good->content_size},
        {"/flipped", flipped.data(), static_cast<std::uint32_t>(flipped.size()), good->content_size},
        {"/longer-than-recorded", good->data, good->size, good->content_size - 1},
        {"/shorter-than-recorded", good->data, good->size, good->content_size + 1},
        {"/not-brotli", "<html>", 6, 6},
    };
    EmbeddedAssetTable table(find_record, {});
    // The untouched record must work first; otherwise the refusals below could come from the
    // hand-made table itself.
    EXPECT_EQ(table.get("/good"), fixture_assets().get("/index.html"));
    for (const auto& record : g_records) {
        if (std::string_view(record.name) != "/good") EXPECT_FALSE(table.get(record.name)) << record.name;
    }
    // The table was built with an empty hash list, so even a path it can serve has no script
    // hashes.
    EXPECT_TRUE(table.script_hashes("/good").empty());
}

}  // namespace tk::context
