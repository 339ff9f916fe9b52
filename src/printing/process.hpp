#pragma once
// Runs a child program (the CUPS tools) and collects what it writes. The program and its arguments go to
// it as an argument vector, never through a shell, so nothing in them is quoted or interpreted.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tk::printing {

struct ProcessOptions {
    // Written to the child's standard input, which is then closed; nullopt: the input is the null device.
    // A child that stops reading early only ends the writing (no SIGPIPE reaches this program).
    std::optional<std::string> input;
    bool capture_stdout = true;   // otherwise the null device
    bool capture_stderr = false;  // otherwise the null device
    // How long the child may run: then it is killed with everything it started, reaped, and the run is
    // the error `timed_out`.
    std::chrono::milliseconds time_limit{60000};
};

struct ProcessResult {
    int wait_status = 0;  // as waitpid gives it
    std::string out;      // the bytes of standard output, when captured
    std::string err;      // the bytes of standard error, when captured

    // Exited normally with status 0.
    bool succeeded() const;
    // The exit status when it exited normally; nullopt when a signal ended it.
    std::optional<int> exit_code() const;
};

// Starts program (a path, or a bare name looked up on the search path) with args as argv[1..], feeds the
// input, reads both captured outputs together so that neither pipe can fill up and stall the child, and
// waits for it to end, within the time limit. Only this program's own three descriptors reach the child,
// which runs in a process group of its own. The error is EINVAL when the program or an argument holds a
// NUL byte (it would cut the text short), ETIMEDOUT when the limit passed, or the system's error when the
// program cannot be started or waited for. The exit status is the caller's to judge.
std::expected<ProcessResult, std::error_code> run_process(std::string_view program,
                                                          const std::vector<std::string>& args,
                                                          const ProcessOptions& options = {});

}  // namespace tk::printing
