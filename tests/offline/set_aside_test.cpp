#include "offline/set_aside.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "db_fixture.hpp"

namespace tk::offline::test {

namespace fs = std::filesystem;

TEST(SetAsideName, StemSecondsAndDb) {
    struct Case {
        fs::path path;
        std::string name;
    };
    for (const auto& c : {Case{"/d/offline.db", "offline-unreadable-1700000000.db"},
                          Case{"/d/store", "store-unreadable-1700000000.db"},
                          Case{"/d/a.b.sqlite", "a.b-unreadable-1700000000.db"},
                          Case{"/d/\xff\xfe.db", "offline-unreadable-1700000000.db"}}) {
        EXPECT_EQ(set_aside_name(c.path, 1700000000), c.name) << c.path;
    }
}

class SetAside : public ::testing::Test {
protected:
    fs::path db() const { return dir.path() / "offline.db"; }
    fs::path aside(const std::string& suffix = "") const {
        return dir.path() / ("offline-unreadable-1700000000.db" + suffix);
    }
    std::unique_ptr<Connection> open() { return open_or_set_aside(db(), key_a, 1700000000, errors); }

    tk::test::TempDir dir;
    std::ostringstream errors;
};

TEST_F(SetAside, AReadableDatabaseOpensAsItIs) {
    {
        auto conn = open();
        ASSERT_TRUE(conn);
        kv_set(*conn, "device", "d-1");
    }
    auto conn = open();
    ASSERT_TRUE(conn);
    EXPECT_EQ(kv_get(*conn, "device"), "d-1");
    EXPECT_EQ(kv_get(*conn, "set_aside"), std::nullopt);
    EXPECT_FALSE(fs::exists(aside()));
    EXPECT_EQ(errors.str(), "");
}

// The old database, written with another key, as a crash or another process leaves it: a "-wal" with the
// last writes beside the file.
struct OldDatabase {
    explicit OldDatabase(const fs::path& path) {
        auto opened = open_offline_store(path, key_b);
        EXPECT_TRUE(opened);
        conn = std::move(*opened);
        kv_set(*conn, "device", "old");
        EXPECT_TRUE(fs::exists(path.native() + "-wal"));
    }
    std::unique_ptr<Connection> conn;
};

// Whatever the old file held can still be read from where it was set aside, with its own key.
std::optional<std::string> old_device(const fs::path& set_aside) {
    auto old = open_offline_store(set_aside, key_b);
    if (!old) return "cannot open: " + old.error().message;
    return kv_get(**old, "device");
}

TEST_F(SetAside, AFileOfAnotherKeyMovesAsideWithItsCompanions) {
    OldDatabase old(db());  // still open: its "-wal" and "-shm" stay
    auto conn = open();
    ASSERT_TRUE(conn);
    EXPECT_EQ(errors.str(), "");
    EXPECT_TRUE(fs::exists(aside("-wal")));
    EXPECT_TRUE(fs::exists(aside("-shm")));
    // The fresh database knows the name (not the path) of the file set aside, and nothing of the old one.
    EXPECT_EQ(kv_get(*conn, "set_aside"), "offline-unreadable-1700000000.db");
    EXPECT_EQ(kv_get(*conn, "device"), std::nullopt);
    old.conn.reset();
    EXPECT_EQ(old_device(aside()), "old");
}

TEST_F(SetAside, NothingOfTheOldDatabaseIsLost) {
    struct Case {
        std::string what;
        bool another_key;
    };
    for (const auto& c : {Case{"another key, left by a crash", true}, Case{"not a database", false}}) {
        SCOPED_TRACE(c.what);
        tk::test::TempDir folder;
        fs::path path = folder.path() / "offline.db";
        fs::path target = folder.path() / "offline-unreadable-1700000000.db";
        std::string old_bytes;
        if (c.another_key) {
            // A copy taken while the old database was open, as a crash leaves the files.
            tk::test::TempDir live;
            OldDatabase old(live.path() / "offline.db");
            for (std::string suffix : {"", "-wal", "-shm"}) {
                fs::copy_file(live.path() / ("offline.db" + suffix), path.native() + suffix);
            }
        } else {
            old_bytes = std::string(10000, '\x07');
            write_bytes(path, old_bytes);
        }

        std::ostringstream lines;
        auto conn = open_or_set_aside(path, key_a, 1700000000, lines);
        ASSERT_TRUE(conn);
        EXPECT_EQ(lines.str(), "");
        EXPECT_EQ(kv_get(*conn, "set_aside"), "offline-unreadable-1700000000.db");
        if (c.another_key) {
            EXPECT_EQ(old_device(target), "old");
        } else {
            EXPECT_EQ(read_bytes(target), old_bytes);
        }
    }
}

TEST_F(SetAside, ACompanionThatCannotMoveLeavesNoStoreAndReplacesNothing) {
    OldDatabase old(db());
    // An earlier set-aside in the same second left its "-wal": it is never replaced.
    write_bytes(aside("-wal"), "earlier wal");

    EXPECT_FALSE(open());
    EXPECT_EQ(errors.str(), "offline store: file is not a database; setting it aside: File exists\n");
    EXPECT_EQ(read_bytes(aside("-wal")), "earlier wal");
    EXPECT_TRUE(fs::exists(aside()));  // moved before the companion failed, and stays moved
    EXPECT_TRUE(fs::exists(db().native() + "-wal"));
    EXPECT_FALSE(fs::exists(db()));
}

TEST_F(SetAside, AnExistingSetAsideFileIsNeverReplaced) {
    write_bytes(db(), std::string(10000, '\x07'));
    write_bytes(aside(), "earlier");
    EXPECT_FALSE(open());
    EXPECT_EQ(errors.str(), "offline store: file is not a database; setting it aside: File exists\n");
    EXPECT_EQ(read_bytes(aside()), "earlier");
    EXPECT_EQ(read_bytes(db()), std::string(10000, '\x07'));
}

TEST_F(SetAside, OtherOpenFailuresLeaveTheFileWhereItIs) {
    fs::create_directory(db());  // a folder where the file should be
    EXPECT_FALSE(open());
    EXPECT_TRUE(errors.str().starts_with("offline store: ")) << errors.str();
    EXPECT_TRUE(errors.str().ends_with("\n"));
    EXPECT_EQ(errors.str().find("setting it aside"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(db()));
    EXPECT_FALSE(fs::exists(aside()));
}

}  // namespace tk::offline::test
