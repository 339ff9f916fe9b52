#include "printing/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

extern char** environ;

namespace tk::printing {

namespace {

std::error_code errno_code(int error) { return {error, std::generic_category()}; }

using Clock = std::chrono::steady_clock;

// The milliseconds left for one poll: 0 once the deadline has passed.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
}

// A descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

// Both ends above the standard descriptors: were one of those closed in this process, a pipe end could
// land on it and be overwritten by another end's move into place in the child.
std::expected<Pipe, std::error_code> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
    Pipe pipe{Fd(fds[0]), Fd(fds[1])};
    for (Fd* end : {&pipe.read, &pipe.write}) {
        if (end->get() > STDERR_FILENO) continue;
        int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) return std::unexpected(errno_code(errno));
        *end = Fd(moved);
    }
    return pipe;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Keeps SIGPIPE from this thread while it writes to a child that may have gone: the write then fails
// with EPIPE, and a signal raised by it is taken back before the mask is restored.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeBlock() {
        if (!was_pending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec zero{0, 0};
                while (sigtimedwait(&pipe_, nullptr, &zero) == -1 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipe_, old_;
    bool was_pending_ = false;
};

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// One standard descriptor of the child: a pipe end, or the null device.
void child_descriptor(SpawnSetup& setup, int target, const Fd& pipe_end, int null_flags) {
    if (pipe_end) posix_spawn_file_actions_adddup2(&setup.actions, pipe_end.get(), target);
    else posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", null_flags, 0);
}

// Feeds the input and drains both outputs until every pipe is done; false when the deadline passed first.
bool exchange(Fd& input_fd, std::string_view input, Fd& out_fd, std::string& out, Fd& err_fd, std::string& err,
              Clock::time_point deadline) {
    SigpipeBlock no_sigpipe;
    if (input_fd && input.empty()) input_fd.reset();
    for (Fd* fd : {&input_fd, &out_fd, &err_fd})
        if (*fd) set_nonblocking(fd->get());
    char buffer[65536];
    while (input_fd || out_fd || err_fd) {
        pollfd fds[3];
        nfds_t count = 0;
        if (input_fd) fds[count++] = {input_fd.get(), POLLOUT, 0};
        if (out_fd) fds[count++] = {out_fd.get(), POLLIN, 0};
        if (err_fd) fds[count++] = {err_fd.get(), POLLIN, 0};
        int ready = ::poll(fds, count, remaining_ms(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) return false;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (input_fd && fds[i].fd == input_fd.get()) {
                auto n = ::write(input_fd.get(), input.data(), input.size());
                if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
                // A failed write (the child has closed its input, EPIPE) only stops the writing.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) input_fd.reset();
                continue;
            }
            Fd& fd = out_fd && fds[i].fd == out_fd.get() ? out_fd : err_fd;
            std::string& sink = &fd == &out_fd ? out : err;
            auto n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) sink.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) fd.reset();
        }
    }
    return true;
}

// Reaps the child once it has ended; false when the deadline passed first (the child is left running).
std::expected<bool, std::error_code> reap_within(pid_t pid, int& wait_status, Clock::time_point deadline) {
    // Through syscall(): Debian 12's header declares pidfd_open without C linkage.
    Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        pid_t done = ::waitpid(pid, &wait_status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return std::unexpected(errno_code(errno));
        int wait = remaining_ms(deadline);
        if (wait == 0) return false;
        // The pidfd turns readable when the child ends; without one, look again shortly.
        pollfd p{exited.get(), POLLIN, 0};
        if (exited) (void)::poll(&p, 1, wait);
        else (void)::poll(nullptr, 0, std::min(wait, 5));
    }
}

// Ends the child and whatever it started (its process group), and reaps it.
void kill_and_reap(pid_t pid) {
    (void)::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool ProcessResult::succeeded() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::optional<int> ProcessResult::exit_code() const {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    return std::nullopt;
}

std::expected<ProcessResult, std::error_code> run_process(std::string_view program,
                                                          const std::vector<std::string>& args,
                                                          const ProcessOptions& options) {
    // A C string would end at the NUL: the child would get another name than the one asked for.
    if (program.empty() || program.find('\0') != std::string_view::npos) return std::unexpected(errno_code(EINVAL));
    for (const auto& arg : args)
        if (arg.find('\0') != std::string::npos) return std::unexpected(errno_code(EINVAL));

    Pipe in, out, err;
    if (options.input) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        in = std::move(*p);
    }
    if (options.capture_stdout) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        out = std::move(*p);
    }
    if (options.capture_stderr) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        err = std::move(*p);
    }

    SpawnSetup setup;
    child_descriptor(setup, STDIN_FILENO, in.read, O_RDONLY);
    child_descriptor(setup, STDOUT_FILENO, out.write, O_WRONLY);
    child_descriptor(setup, STDERR_FILENO, err.write, O_WRONLY);
    // Nothing else this process has open reaches the child, close-on-exec or not.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // The child starts with no blocked signals and with SIGPIPE at its default, even though this program
    // ignores SIGPIPE (an ignored signal would otherwise stay ignored across exec).
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    // A group of its own: a child killed at the time limit takes what it started along.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::string program_name(program);
    std::vector<char*> argv;
    argv.push_back(program_name.data());
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (int error = posix_spawnp(&pid, program_name.c_str(), &setup.actions, &setup.attr, argv.data(), environ))
        return std::unexpected(errno_code(error));

    // The child's ends belong to the child now; holding them would keep the outputs from ending.
    in.read.reset();
    out.write.reset();
    err.write.reset();

    const auto deadline = Clock::now() + options.time_limit;
    ProcessResult result;
    bool in_time = exchange(in.write, options.input ? std::string_view(*options.input) : std::string_view{},
                            out.read, result.out, err.read, result.err, deadline);
    if (in_time) {
        auto reaped = reap_within(pid, result.wait_status, deadline);
        if (!reaped) return std::unexpected(reaped.error());
        if (*reaped) return result;
    }
    kill_and_reap(pid);
    return std::unexpected(errno_code(ETIMEDOUT));
}

}  // namespace tk::printing
