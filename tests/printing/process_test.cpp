#include "printing/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace tk::printing {

namespace {

const std::string sh = "/bin/sh";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST(RunProcess, PassesEveryArgumentAsItIsWithoutAShell) {
    const std::vector<std::string> args = {"%s|\n", "-d", "two words", "it's \"quoted\"", "$(touch x); rm -rf /",
                                           "*", "", "\xc3\xb1"};
    auto run = run_process("printf", args);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_TRUE(run->succeeded());
    EXPECT_EQ(run->out, "-d|\ntwo words|\nit's \"quoted\"|\n$(touch x); rm -rf /|\n*|\n|\n\xc3\xb1|\n");
}

TEST(RunProcess, TheExitStatusIsTheCallersToJudge) {
    auto failed = run_process(sh, {"-c", "echo partial; echo why >&2; exit 3"}, {.capture_stderr = true});
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->succeeded());
    EXPECT_EQ(failed->exit_code(), 3);
    EXPECT_EQ(failed->out, "partial\n");
    EXPECT_EQ(failed->err, "why\n");

    auto killed = run_process(sh, {"-c", "kill -KILL $$"});
    ASSERT_TRUE(killed);
    EXPECT_FALSE(killed->succeeded());
    EXPECT_EQ(killed->exit_code(), std::nullopt);

    auto quiet = run_process(sh, {"-c", "echo hidden >&2"});
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->succeeded());
    EXPECT_EQ(quiet->err, "");  // not captured: it went to the null device
}

TEST(RunProcess, ANulByteIsAnErrorAndStartsNothing) {
    test::TempDir dir;
    auto marker = dir.path() / "ran";
    auto refused = run_process(sh, {"-c", "touch " + marker.string(), std::string("a\0b", 3)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::invalid_argument);
    EXPECT_EQ(run_process(std::string("/bin/sh\0x", 9), {"-c", "touch " + marker.string()}).error(),
              std::errc::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunProcess, AProgramThatCannotStartIsAnError) {
    auto missing = run_process("/nonexistent/lpstat", {"-d"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(run_process("tk-no-such-tool-on-the-path", {}));
    EXPECT_FALSE(run_process("", {}));
}

TEST(RunProcess, FeedsTheInputAndReadsBothOutputsWithoutStalling) {
    // Several pipe buffers each way at once: the child echoes its input to both outputs while it still
    // reads, so a runner that wrote everything first or read one output at a time would hang here.
    std::string input;
    for (int i = 0; input.size() < (4u << 20); ++i) input += "line " + std::to_string(i) + "\n";
    auto run = run_process(sh, {"-c", "tee /dev/stderr"}, {.input = input, .capture_stderr = true});
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->succeeded());
    EXPECT_EQ(run->out.size(), input.size());
    EXPECT_TRUE(run->out == input);
    EXPECT_TRUE(run->err == input);
}

TEST(RunProcess, AChildThatStopsReadingEndsOnlyTheWriting) {
    // Without care the write into a closed pipe would raise SIGPIPE and end this test program.
    std::string input(8u << 20, 'x');
    auto run = run_process(sh, {"-c", "head -c 10; exit 4"}, {.input = input});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->out, "xxxxxxxxxx");
    EXPECT_EQ(run->exit_code(), 4);
}

TEST(RunProcess, WithoutInputTheChildReadsTheNullDevice) {
    auto run = run_process("cat", {});
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->succeeded());
    EXPECT_EQ(run->out, "");
}

TEST(RunProcess, OnlyTheThreeStandardDescriptorsReachTheChild) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    int inheritable = ::fcntl(null_fd, F_DUPFD, 100);  // no close-on-exec on purpose
    ::close(null_fd);
    ASSERT_GE(inheritable, 100);
    auto run = run_process("/bin/ls", {"/proc/self/fd"});
    ::close(inheritable);
    ASSERT_TRUE(run);
    // ls itself holds one more while it reads the folder.
    auto fds = lines(run->out);
    EXPECT_GE(fds.size(), 3u);
    EXPECT_LE(fds.size(), 4u);
    for (const auto& fd : fds) EXPECT_NE(fd, std::to_string(inheritable));
    EXPECT_EQ(std::vector<std::string>(fds.begin(), fds.begin() + 3), (std::vector<std::string>{"0", "1", "2"}));
}

TEST(RunProcess, WorksWhenThisProgramHasStandardDescriptorsClosed) {
    // Started without standard input and output, this program hands out descriptors 0 and 1 to new pipes;
    // the child's null output must not replace the pipe end that becomes its standard error.
    int saved_in = ::dup(STDIN_FILENO), saved_out = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved_in, 0);
    ASSERT_GE(saved_out, 0);
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    auto run = run_process(sh, {"-c", "echo still here >&2"}, {.capture_stdout = false, .capture_stderr = true});
    ::dup2(saved_in, STDIN_FILENO);
    ::dup2(saved_out, STDOUT_FILENO);
    ::close(saved_in);
    ::close(saved_out);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->err, "still here\n");
}

namespace {

// Whether a process has ended: gone, or a zombie that waits for its parent to reap it.
bool ended(pid_t pid, bool reaped_too) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    auto state = text.rfind(") ");
    return !reaped_too && state != std::string::npos && text[state + 2] == 'Z';
}

}  // namespace

TEST(RunProcess, AChildPastItsLimitIsKilledWithWhatItStartedAndReaped) {
    // Stuck with its outputs open, stuck after closing them (so only the wait can notice), and stuck in a
    // grandchild that holds the output.
    struct Case {
        const char* name;
        std::string script;  // writes the pid of the process that hangs to $1
        bool own_child;      // then this program must have reaped it
    };
    const Case cases[] = {
        {"stuck", "echo $$ > \"$1\"; exec sleep 30", true},
        {"outputs closed", "echo $$ > \"$1\"; exec >/dev/null 2>&1; exec sleep 30", true},
        {"grandchild", "sleep 30 & echo $! > \"$1\"; exit 0", false},
    };
    for (const auto& [name, script, own_child] : cases) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        auto pid_file = dir.path() / "pid";
        const auto started = std::chrono::steady_clock::now();
        auto run = run_process(sh, {"-c", script, "sh", pid_file.string()},
                               {.capture_stderr = true, .time_limit = std::chrono::milliseconds(300)});
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error(), std::errc::timed_out);
        EXPECT_GE(took, std::chrono::milliseconds(300));
        EXPECT_LT(took, std::chrono::seconds(10));
        pid_t pid = std::stoi(test::read_file(pid_file));
        if (own_child) {
            EXPECT_TRUE(ended(pid, true)) << pid;
        } else {
            // A grandchild's end is delivered to whoever adopted it: allow it a moment.
            for (int i = 0; i < 200 && !ended(pid, false); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(ended(pid, false)) << pid;
        }
    }
}

TEST(RunProcess, AChildWithinItsLimitEndsAsUsual) {
    auto run = run_process(sh, {"-c", "sleep 0.1; echo done"}, {.time_limit = std::chrono::milliseconds(5000)});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_TRUE(run->succeeded());
    EXPECT_EQ(run->out, "done\n");
}

TEST(RunProcess, TheChildStartsWithSigpipeAtItsDefault) {
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    auto run = run_process("grep", {"^SigIgn:", "/proc/self/status"});
    ::sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(run);
    auto fields = lines(run->out);
    ASSERT_EQ(fields.size(), 1u);
    auto mask = std::stoull(fields[0].substr(fields[0].find_first_not_of(" \t", 7)), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << fields[0];
}

}  // namespace tk::printing
