/*
 * Gives each test its own encrypted store, opened in SetUp with key_a, and helpers that read or
 * write whole files and collect one column of a query.
 */
#pragma once
// A fresh offline database in a temporary folder, for the tests of the offline store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "offline/database.hpp"
#include "offline/statement.hpp"
#include "support/temp_dir.hpp"

namespace tk::offline::test {

// Both keys are 64 hexadecimal digits, the text form of 32 bytes.
inline const std::string key_a(64, 'a');
inline const std::string key_b = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Rows of one column of a query, in order.
inline std::vector<std::string> column(Connection& conn, const std::string& sql) {
    // The loop stops at any result other than a row, so a failing statement looks like one with
    // few or no rows.
    std::vector<std::string> out;
    Statement select(conn, sql);
    while (select.step() == SQLITE_ROW) out.push_back(select.text(0).value_or("<null>"));
    return out;
}

class OfflineDb : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_offline_store(path(), key_a);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so conn() is not reached
        // without a connection.
        ASSERT_TRUE(opened) << opened.error().message;
        store.conn = std::move(*opened);
    }
    std::filesystem::path path() const { return dir.path() / "offline.db"; }
    Connection& conn() { return *store.conn; }

    // Declared before store, so it is destroyed after it: the database closes before its folder
    // goes away.
    tk::test::TempDir dir;
    OfflineStore store;
};

}  // namespace tk::offline::test
