// App::restart: the plugins' exit steps run first, on the main thread, then the same executable starts
// again with the same arguments in place of the process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace {

TEST(AppRestart, RunsTheExitStepsThenTheSameProgramWithTheSameArguments) {
    tk::test::TempDir dir;
    std::string file = (dir.path() / "runs.txt").string();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("TK_RESTARTED");
        ::execl(TK_RESTART_PROBE, TK_RESTART_PROBE, file.c_str(), "one", "two words", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // the second run's status: the first one became it
    EXPECT_EQ(tk::test::read_file(file),
              "exit step on the main thread: 1\n"
              "started again: [" + file + "] [one] [two words]\n");
}

TEST(AppRestart, AnExecutableThatCannotBeStartedIsReplacedAndTriedOnceMore) {
    tk::test::TempDir dir;
    auto probe = dir.path() / "restart_probe";
    std::filesystem::copy_file(TK_RESTART_PROBE, probe);
    std::string file = (dir.path() / "runs.txt").string();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("TK_RESTARTED");
        ::setenv("TK_BREAK_SELF", "1", 1);
        ::execl(probe.c_str(), probe.c_str(), file.c_str(), "one", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tk::test::read_file(file),
              "exit step on the main thread: 1\n"
              "the start failed: Exec format error\n"
              "started again: [" + file + "] [one]\n");
}

}  // namespace
