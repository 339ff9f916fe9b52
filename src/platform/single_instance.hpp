#pragma once
// One running instance per user: a lock file and a Unix socket in the runtime folder, both named after the
// application identifier. The instance that holds the lock listens on the socket; a later launch finds the
// lock taken, sends its arguments and working folder over the socket and is told to exit.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tk::platform {

class InstanceGuard {
public:
    // Called on the listener's thread for each later launch.
    using OnLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;
    enum class Role { primary, secondary };

    // Primary: the lock is ours and the socket listens. Secondary: another instance holds the lock; it has
    // been told of this launch (args, cwd) unless notify_error() says why not. An error when the lock
    // could not be tried or the socket could not listen.
    static std::expected<std::unique_ptr<InstanceGuard>, std::string> acquire(
        const std::filesystem::path& folder, const std::string& name, const std::vector<std::string>& args,
        const std::string& cwd, OnLaunch on_launch);
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    Role role() const { return role_; }
    const std::filesystem::path& socket_path() const { return socket_path_; }
    // Secondary only: empty when the running instance answered.
    const std::string& notify_error() const { return notify_error_; }

private:
    InstanceGuard() = default;
    void listen_loop();

    Role role_ = Role::secondary;
    std::filesystem::path socket_path_;
    std::string notify_error_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    OnLaunch on_launch_;
    std::thread listener_;
};

}  // namespace tk::platform
