// Offline sales captured until the disk under the database is full: the capture that cannot be written is
// refused with 503 and its message, the database reopens intact, and every sale answered 202 is in it.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "base/time.hpp"
#include "offline/answers.hpp"
#include "offline/database.hpp"
#include "offline/outbox.hpp"
#include "offline/selling.hpp"
#include "offline/statement.hpp"
#include "sale.hpp"
#include "support/temp_dir.hpp"

namespace tk::faults {
namespace {

using nlohmann::json;

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs needs root; run the tests as root to see a full disk";
        std::filesystem::create_directory(disk());
        if (::mount("tk-full-disk", disk().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "), so no full disk to test";
        mounted_ = true;
    }
    void TearDown() override {
        store.conn.reset();
        if (mounted_) ::umount2(disk().c_str(), MNT_DETACH);
    }
    std::filesystem::path disk() const { return dir.path() / "disk"; }
    std::filesystem::path db() const { return disk() / "offline.db"; }

    base::Response sell(int n) {
        // A large note fills the disk in a few dozen sales.
        auto body = json::parse(sale_body(n));
        body["memo"] = std::string(3000, 'x');
        return offline::answer_offline(offline::OfflineRequest{
            .method = "POST", .store = store, .company = std::string(company), .user_id = "u1",
            .segments = {"companies", std::string(company), "invoices"}, .query = "", .body = body.dump(),
            .idempotency_key = sale_key(n), .language = std::nullopt});
    }

    tk::test::TempDir dir;
    offline::OfflineStore store;
    bool mounted_ = false;
};

TEST_F(FullDisk, ACaptureThatCannotBeWrittenIsRefusedAndTheDatabaseStaysWhole) {
    auto opened = offline::open_offline_store(db(), db_key);
    ASSERT_TRUE(opened) << opened.error().message;
    store.conn = std::move(*opened);
    prepare_company(*store.conn, static_cast<std::int64_t>(base::now_secs()));

    // Sales until five in a row are refused; one that still fits after a refusal may go through.
    std::map<int, std::string> answered;  // sale -> ref
    int refused = 0, refused_in_a_row = 0;
    base::Response refusal;
    for (int n = 0; n < 2000 && refused_in_a_row < 5; ++n) {
        auto reply = sell(n);
        if (reply.status == 202) {
            answered[n] = json::parse(reply.body)["provisional"]["ref"];
            refused_in_a_row = 0;
        } else {
            ++refused;
            ++refused_in_a_row;
            refusal = reply;
        }
    }
    ASSERT_GT(refused, 0) << "the disk never filled";
    ASSERT_FALSE(answered.empty());
    EXPECT_EQ(refusal.status, 503);
    EXPECT_EQ(refusal.body, offline::offline_refusal(std::nullopt, offline::refusal_register).body);

    // Reopened from the file: intact, every answered sale there once, and its stock taken once.
    store.conn.reset();
    opened = offline::open_offline_store(db(), db_key);
    ASSERT_TRUE(opened) << opened.error().message;
    store.conn = std::move(*opened);
    {
        offline::Statement check(*store.conn, "PRAGMA integrity_check");
        ASSERT_EQ(check.step(), SQLITE_ROW);
        EXPECT_EQ(check.text(0), "ok");
    }
    auto rows = offline::query_outbox_rows(*store.conn, "SELECT " + std::string(offline::outbox_columns) + " FROM outbox ORDER BY id", {});
    ASSERT_EQ(rows.size(), answered.size());
    for (const auto& row : rows) {
        int n = std::stoi(row.idempotency_key.substr(5));
        EXPECT_EQ(answered.at(n), row.ref);
        EXPECT_EQ(row.status, "pending");
    }
    auto item = offline::item_by_id(*store.conn, company, "i1");
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["on_hand_milli"], 5'000'000 - 1000 * static_cast<std::int64_t>(answered.size()));
    auto shift = offline::parse_json(offline::cache_get(*store.conn, "companies/7/cash-shifts/current"));
    ASSERT_TRUE(shift);
    EXPECT_EQ((*shift)["expected_cents"], 10'000 + 250 * static_cast<std::int64_t>(answered.size()));

    // With room again the register sells on.
    ASSERT_EQ(::mount("tk-full-disk", disk().c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=4m"), 0)
        << std::strerror(errno);
    EXPECT_EQ(sell(5000).status, 202);
    std::printf("sales captured %zu on the small disk, %d refused with 503\n", answered.size(), refused);
}

}  // namespace
}  // namespace tk::faults
