/*
 * Makes one process per folder and name the primary, decided by an flock on a lock file, and lets
 * later ones pass it their arguments over a Unix socket. acquire takes the lock first; the winner
 * binds the socket and starts a listener thread, a loser sends one line of JSON and waits for
 * "ok". The destructor stops the thread and releases the lock last.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

namespace tk::platform {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kMessageLimit = 64 * 1024;
constexpr int kIoTimeoutMs = 2000;
// A primary that has just taken the lock may not listen yet: a later launch retries for this long.
constexpr auto kConnectPatience = std::chrono::seconds(5);

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit: sun_path has 108 bytes on Linux, so 107
    // characters pass and 108 are refused.
    if (path.native().size() >= sizeof(address.sun_path))
        return std::unexpected("the socket path is too long: " + path.string());
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// Reads until end of stream, the limit, or the deadline.
std::string read_all(int fd, std::size_t limit) {
    std::string data;
    char buffer[4096];
    // One deadline covers the whole read, so a peer that sends a byte at a time does not extend
    // it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
    while (data.size() < limit) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.back() == '\n') break;
    }
    return data;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by
        // default ends the process. After a short send the loop carries on with the remaining
        // bytes.
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Tells the running instance of this launch and waits for its answer.
std::expected<void, std::string> notify_primary(const fs::path& path, const std::vector<std::string>& args,
                                                const std::string& cwd) {
    auto address = socket_address(path);
    if (!address) return std::unexpected(address.error());
    auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
    for (;;) {
        // POSIX leaves a socket's state unspecified after a failed connect, so every attempt gets
        // a new one.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(errno_text("socket"));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
            // A folder or argument that is not UTF-8 is sent with U+FFFD in place of its bad bytes: the
            // strict dump would throw, and this launch must still hand over and end.
            std::string message =
                json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
            bool sent = write_all(fd, message);
            ::shutdown(fd, SHUT_WR);
            std::string answer = sent ? read_all(fd, 16) : std::string();
            ::close(fd);
            if (answer == "ok\n") return {};
            return std::unexpected(std::string("the running instance did not answer"));
        }
        // Saved before close, which may change errno. ENOENT and ECONNREFUSED fit a primary that
        // has not bound or is not listening yet; they are retried every 50 ms for 5 seconds, about
        // 100 attempts at most.
        int error = errno;
        ::close(fd);
        if ((error != ENOENT && error != ECONNREFUSED) || std::chrono::steady_clock::now() >= give_up)
            return std::unexpected("cannot reach the running instance: " + std::string(std::strerror(error)));
        ::usleep(50'000);
    }
}

}  // namespace

std::expected<std::unique_ptr<InstanceGuard>, std::string> InstanceGuard::acquire(const fs::path& folder,
                                                                                   const std::string& name,
                                                                                   const std::vector<std::string>& args,
                                                                                   const std::string& cwd,
                                                                                   OnLaunch on_launch) {
    std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
    guard->socket_path_ = folder / (name + ".sock");
    // Checked before the lock is taken, so a path that is too long fails without creating files.
    auto address = socket_address(guard->socket_path_);
    if (!address) return std::unexpected(address.error());

    std::error_code error;
    fs::create_directories(folder, error);
    auto lock_path = folder / (name + ".lock");
    guard->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (guard->lock_fd_ < 0) return std::unexpected(errno_text(("open " + lock_path.string()).c_str()));
    // The kernel drops an flock when its last descriptor closes, also after a crash, so a leftover
    // lock file does not block a new start. O_CLOEXEC above keeps programs executed from this
    // process from holding it.
    if (::flock(guard->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return std::unexpected(errno_text("flock"));
        // The lock is held, so another instance runs, whether or not it answers.
        if (auto told = notify_primary(guard->socket_path_, args, cwd); !told) guard->notify_error_ = told.error();
        guard->role_ = Role::secondary;
        return guard;
    }

    // The lock is ours, so any socket file left is from an instance that has gone.
    ::unlink(guard->socket_path_.c_str());
    guard->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (guard->listen_fd_ < 0) return std::unexpected(errno_text("socket"));
    if (::bind(guard->listen_fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
        return std::unexpected(errno_text(("bind " + guard->socket_path_.string()).c_str()));
    ::chmod(guard->socket_path_.c_str(), 0600);
    if (::listen(guard->listen_fd_, 8) != 0) return std::unexpected(errno_text("listen"));
    if (::pipe2(guard->stop_pipe_, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
    guard->role_ = Role::primary;
    // The callback is in place before the thread starts, since listen_loop reads it without a
    // lock.
    guard->on_launch_ = std::move(on_launch);
    // The thread holds a plain pointer to the guard; the destructor joins it before the members
    // go.
    guard->listener_ = std::thread([g = guard.get()] { g->listen_loop(); });
    return guard;
}

void InstanceGuard::listen_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop pipe is looked at first, so a pending connection does not delay shutdown.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Only a launch by the same user counts.
        ucred peer{};
        socklen_t length = sizeof peer;
        bool same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
        if (same_user) {
            // Parsing without exceptions gives a discarded value on bad input, which is no object:
            // the launch is still reported, with no arguments and an empty folder.
            auto message = json::parse(read_all(fd, kMessageLimit), nullptr, false);
            std::vector<std::string> args;
            std::string cwd;
            if (message.is_object()) {
                if (auto it = message.find("args"); it != message.end() && it->is_array())
                    for (const auto& arg : *it)
                        if (arg.is_string()) args.push_back(arg.get<std::string>());
                if (auto it = message.find("cwd"); it != message.end() && it->is_string()) cwd = it->get<std::string>();
            }
            if (on_launch_) on_launch_(std::move(args), std::move(cwd));
            // Sent once the callback has returned, so on_launch_ has to be quick: the other side
            // waits at most 2 seconds.
            write_all(fd, "ok\n");
        }
        ::close(fd);
    }
}

InstanceGuard::~InstanceGuard() {
    if (listener_.joinable()) {
        // One byte wakes the poll; the join comes before the descriptors close, since the loop
        // uses them.
        [[maybe_unused]] auto n = ::write(stop_pipe_[1], "x", 1);
        listener_.join();
    }
    // The listening socket is opened after the lock is won, so a secondary leaves the primary's
    // socket file alone.
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    for (int fd : stop_pipe_)
        if (fd >= 0) ::close(fd);
    // Last, because once the lock is free a new primary may bind the same path, and a later unlink
    // would remove its socket.
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace tk::platform
