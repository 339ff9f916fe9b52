/*
 * Checks what append_startup_log leaves on disk: the layout of a line, when an existing file is
 * replaced, and the mode of a new one. Each test starts from a bare TestApp and reads startup.log
 * back from its log folder.
 */
#include "app/startup_log.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "support/test_app.hpp"

namespace tk::app {

TEST(StartupLog, CreatesTheFolderAndWritesTimestampSpaceMessage) {
    auto test = test::TestApp::bare();
    append_startup_log(test->app(), "start 1.7.0");
    append_startup_log(test->app(), "update failed: line one\nline two");
    auto text = test::read_file(*test->app().paths().log_dir() / "startup.log");
    // A timestamp such as 2026-01-31T09:05:07Z fills indexes 0 to 19 and the space follows at 20;
    // a shorter text stops the test before it is indexed.
    ASSERT_GE(text.size(), 21u);
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[10], 'T');
    EXPECT_EQ(text[19], 'Z');
    EXPECT_EQ(text.substr(20, 13), " start 1.7.0\n");
    EXPECT_TRUE(text.ends_with(" update failed: line one\nline two\n"));
}

TEST(StartupLog, StartsAfreshOnlyAboveTheLimit) {
    auto test = test::TestApp::bare();
    auto folder = *test->app().paths().log_dir();
    std::filesystem::create_directories(folder);
    auto file = folder / "startup.log";
    // At exactly the limit the old bytes stay and the file grows; from 300000 only the new line is
    // left, so the text ends up shorter.
    for (auto [size, kept] : {std::pair{kStartupLogLimit, true}, std::pair{std::uintmax_t{300000}, false}}) {
        { std::ofstream(file, std::ios::trunc) << std::string(size, 'x'); }
        append_startup_log(test->app(), "main window opened");
        auto text = test::read_file(file);
        EXPECT_EQ(text.size() > size, kept) << size;
        EXPECT_TRUE(text.ends_with(" main window opened\n"));
    }
}

TEST(StartupLog, ANewFileIsReadableAndWritableByAllBeforeTheUmask) {
    auto test = test::TestApp::bare();
    // The umask is shared by the whole process, so it is pinned here and put back before the
    // check; 0666 without 0022 gives 0644.
    mode_t previous = ::umask(0022);
    append_startup_log(test->app(), "start 1.7.0");
    ::umask(previous);
    auto perms = std::filesystem::status(*test->app().paths().log_dir() / "startup.log").permissions();
    EXPECT_EQ(perms, std::filesystem::perms(0644));
}

}  // namespace tk::app
