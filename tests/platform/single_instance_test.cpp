/*
 * Exercises the hand-over between two launches of one program, first through
 * InstanceGuard::acquire and then through SingleInstancePlugin. Both sides live in this one
 * process: the first acquire for a folder and name becomes primary, and a later one passes its
 * arguments and working directory over a Unix socket and comes back as secondary. Launches records
 * what the primary's callback receives, while MuteInstance plays a running instance that holds the
 * lock but gives no reply. A primary guard has to stay alive while later launches are tried,
 * because its end frees the role for the next one.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "platform/plugins.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace tk::platform {

namespace {

struct Launch {
    std::vector<std::string> args;
    std::string cwd;
};

// Collects the launches a primary is told of.
struct Launches {
    // Guards seen: a later acquire blocks the test's thread until the primary has answered, so the
    // callback runs on a different thread.
    std::mutex mutex;
    std::vector<Launch> seen;
    // The returned function keeps a pointer to this object, so a Launches has to outlive the guard
    // that holds the callback. The tests declare it before the guard, and locals are destroyed in
    // reverse order.
    InstanceGuard::OnLaunch callback() {
        return [this](std::vector<std::string> args, std::string cwd) {
            std::lock_guard guard(mutex);
            seen.push_back({std::move(args), std::move(cwd)});
        };
    }
    std::size_t count() {
        std::lock_guard guard(mutex);
        return seen.size();
    }
};

// The braces zero the whole struct, so the rest of sun_path stays null after the copy. The path
// has to fit sun_path with its terminator.
sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    return address;
}

// A running instance that has stopped answering: it holds the lock, and its socket takes connections and
// closes them without a word.
class MuteInstance {
public:
    // Takes the same two file names that the guard uses for this folder and name, the name plus
    // ".lock" and plus ".sock"; with other names a later acquire would find nothing running and
    // become primary.
    MuteInstance(const std::filesystem::path& folder, const std::string& name) {
        std::filesystem::create_directories(folder);
        lock_ = ::open((folder / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // flock ties the lock to this open file description and not to the process, so another
        // open of the same file conflicts with it even inside this test program. LOCK_NB makes a
        // lock that is already taken fail here instead of blocking.
        EXPECT_EQ(::flock(lock_, LOCK_EX | LOCK_NB), 0);
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto address = address_of(folder / (name + ".sock"));
        // bind creates the socket file and fails when the path already exists, so the folder must
        // not hold a socket from an earlier run.
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listen_, 4), 0);
        // Serves until accept fails, which the destructor brings about. The client gets its
        // connection but not one byte of reply.
        thread_ = std::thread([this] {
            for (int fd; (fd = ::accept(listen_, nullptr, nullptr)) >= 0;) ::close(fd);
        });
    }
    ~MuteInstance() {
        ::shutdown(listen_, SHUT_RDWR);
        // The shutdown before this wakes the blocked accept with an error and so ends the loop;
        // without it the join would wait forever. The descriptors are closed only after the thread
        // is gone, so it cannot accept on a number that has been reused.
        thread_.join();
        ::close(listen_);
        ::close(lock_);
    }

private:
    int lock_ = -1, listen_ = -1;
    std::thread thread_;
};

}  // namespace

TEST(InstanceGuard, ALaterLaunchTellsTheRunningOneAndIsToldToExit) {
    test::TempDir dir;
    Launches launches;
    auto primary = InstanceGuard::acquire(dir.path(), "com.example.app", {"first"}, "/", launches.callback());
    ASSERT_TRUE(primary) << primary.error();
    EXPECT_EQ((*primary)->role(), InstanceGuard::Role::primary);

    // Two rounds show that the primary goes on accepting after its first hand-over, and that the
    // end of a secondary guard does not disturb it.
    for (int i = 0; i < 2; ++i) {
        auto later = InstanceGuard::acquire(dir.path(), "com.example.app", {"tandeko", "--x"}, "/tmp/work", {});
        ASSERT_TRUE(later) << later.error();
        EXPECT_EQ((*later)->role(), InstanceGuard::Role::secondary);
    }
    // The answer comes after the callback has run.
    ASSERT_EQ(launches.count(), 2u);
    EXPECT_EQ(launches.seen[0].args, (std::vector<std::string>{"tandeko", "--x"}));
    EXPECT_EQ(launches.seen[0].cwd, "/tmp/work");

    // Another identifier is another program.
    auto other = InstanceGuard::acquire(dir.path(), "com.example.other", {}, "/", {});
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)->role(), InstanceGuard::Role::primary);
}

TEST(InstanceGuard, ALaunchWithTextThatIsNotUtf8StillHandsOver) {
    test::TempDir dir;
    Launches launches;
    auto primary = InstanceGuard::acquire(dir.path(), "app", {}, "/", launches.callback());
    ASSERT_TRUE(primary) << primary.error();
    auto later = InstanceGuard::acquire(dir.path(), "app", {"tandeko", "caf\xe9"}, "/tmp/d\xff\xfe", {});
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ((*later)->role(), InstanceGuard::Role::secondary);
    EXPECT_EQ((*later)->notify_error(), "");
    ASSERT_EQ(launches.count(), 1u);
    // Each invalid byte becomes one U+FFFD: the lone 0xE9 gives one, and 0xFF 0xFE in the folder
    // name gives two. The message still arrives, so notify_error stays empty.
    EXPECT_EQ(launches.seen[0].args, (std::vector<std::string>{"tandeko", "caf\uFFFD"}));
    EXPECT_EQ(launches.seen[0].cwd, "/tmp/d\uFFFD\uFFFD");
}

// What a program that was killed leaves behind: its lock file (the lock itself died with it) and its socket
// file, which nobody listens on any more.
TEST(InstanceGuard, WhatACrashedRunLeftBehindDoesNotStopTheNextLaunch) {
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> leave;
    } leftovers[] = {
        {"a plain file", [](const std::filesystem::path& path) { std::ofstream(path) << "stale"; }},
        {"a socket nobody listens on",
         [](const std::filesystem::path& path) {
             int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             auto address = address_of(path);
             // bind leaves a file at the path that close does not remove, so a later connect finds
             // a socket without a listener. The ASSERT macros return without a value, which works
             // here because the lambda returns void.
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
    };
    for (const auto& leftover : leftovers) {
        SCOPED_TRACE(leftover.what);
        test::TempDir dir;
        // The lock file exists but nobody holds a lock on it, so its mere presence must not count
        // as a running instance.
        std::ofstream(dir.path() / "app.lock") << "";
        leftover.leave(dir.path() / "app.sock");
        Launches launches;
        auto next = InstanceGuard::acquire(dir.path(), "app", {}, "/", launches.callback());
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ((*next)->role(), InstanceGuard::Role::primary);
        // And it is reachable: a later launch is told to exit.
        auto later = InstanceGuard::acquire(dir.path(), "app", {}, "/", {});
        ASSERT_TRUE(later) << later.error();
        EXPECT_EQ((*later)->role(), InstanceGuard::Role::secondary);
        EXPECT_EQ((*later)->notify_error(), "");
        EXPECT_EQ(launches.count(), 1u);
    }
}

TEST(InstanceGuard, TheNextLaunchAfterTheRunningOneEndedIsPrimary) {
    test::TempDir dir;
    {
        // The inner block destroys this guard before the next acquire, which frees the role.
        auto first = InstanceGuard::acquire(dir.path(), "app", {}, "/", {});
        ASSERT_TRUE(first);
        ASSERT_EQ((*first)->role(), InstanceGuard::Role::primary);
    }
    auto next = InstanceGuard::acquire(dir.path(), "app", {}, "/", {});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ((*next)->role(), InstanceGuard::Role::primary);
}

// The lock says another instance runs even when it does not answer: this launch is still the later one.
TEST(InstanceGuard, ARunningInstanceThatDoesNotAnswerStillMakesTheLaunchSecondary) {
    test::TempDir dir;
    MuteInstance running(dir.path(), "app");
    auto later = InstanceGuard::acquire(dir.path(), "app", {"x"}, "/", {});
    ASSERT_TRUE(later) << later.error();
    // acquire still succeeds when the hand-over fails: the held lock decides the role, and the
    // failed message shows only in notify_error.
    EXPECT_EQ((*later)->role(), InstanceGuard::Role::secondary);
    EXPECT_EQ((*later)->notify_error(), "the running instance did not answer");
}

TEST(InstanceGuard, GarbageOnTheSocketStillCountsAsALaunchAndBreaksNothing) {
    test::TempDir dir;
    Launches launches;
    auto primary = InstanceGuard::acquire(dir.path(), "app", {}, "/", launches.callback());
    ASSERT_TRUE(primary);
    // A bare socket in place of a second acquire, since acquire would send a well-formed message.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (*primary)->socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string garbage = "\x01\x02{not json\n";
    ASSERT_EQ(::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL), static_cast<ssize_t>(garbage.size()));
    ::shutdown(fd, SHUT_WR);
    char answer[8] = {};
    // The blocking read also serves as the wait: the three bytes of the answer come after the
    // callback has run, so the count below needs no delay.
    EXPECT_EQ(::recv(fd, answer, sizeof answer, 0), 3);
    ::close(fd);
    ASSERT_EQ(launches.count(), 1u);
    // A message that cannot be parsed is still reported as a launch, only with no arguments.
    EXPECT_TRUE(launches.seen[0].args.empty());

    // A proper launch afterwards shows that the bad message did not end the primary's listening.
    auto later = InstanceGuard::acquire(dir.path(), "app", {"x"}, "/", {});
    ASSERT_TRUE(later);
    EXPECT_EQ((*later)->role(), InstanceGuard::Role::secondary);
    EXPECT_EQ(launches.count(), 2u);
}

TEST(InstanceGuard, ASocketPathTooLongIsAnError) {
    test::TempDir dir;
    // The 120 characters of the folder name alone exceed the 108 bytes that sun_path has on Linux,
    // while the name is still a valid one for a folder.
    auto guard = InstanceGuard::acquire(dir.path() / std::string(120, 'd'), "app", {}, "/", {});
    EXPECT_FALSE(guard);
}

// The plugin in two applications of one user: the later one ends with status 0, the running one runs its
// callback on its main thread.
TEST(SingleInstancePlugin, SecondApplicationExitsAndTheFirstIsCalledBackOnItsMainThread) {
    // Both plugins get the same App, hence the same identifier and runtime folder, which makes the
    // second one a later launch of the first.
    auto test = test::TestApp::bare();
    auto& app = test->app();
    // A promise takes one value only, so a second callback would throw from set_value.
    std::promise<bool> called;
    SingleInstancePlugin first([&](App& a, std::vector<std::string>, std::string) { called.set_value(a.on_main_thread()); },
                               [](int) { ADD_FAILURE() << "the first instance must not exit"; });
    ASSERT_TRUE(first.init(app));

    std::vector<int> exits;
    // The exit function is passed in, so the test records the status and the process lives on.
    SingleInstancePlugin second([](App&, std::vector<std::string>, std::string) {}, [&](int code) { exits.push_back(code); });
    EXPECT_FALSE(second.init(app));
    EXPECT_EQ(exits, std::vector<int>{0});
    auto future = called.get_future();
    // The callback may still be on its way to the main thread when init returns, hence a wait with
    // a limit that fails the test instead of hanging it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

TEST(SingleInstancePlugin, ALaunchBesideARunningInstanceThatDoesNotAnswerEndsWithStatus1) {
    auto test = test::TestApp::bare();
    auto& app = test->app();
    // Has to stand before init, in the folder and under the identifier that the plugin takes from
    // the App. The status is then 1, where an answered hand-over gives 0.
    MuteInstance running(*app.paths().runtime_dir(), app.identifier());
    std::vector<int> exits;
    SingleInstancePlugin later([](App&, std::vector<std::string>, std::string) {}, [&](int code) { exits.push_back(code); });
    EXPECT_FALSE(later.init(app));
    EXPECT_EQ(exits, std::vector<int>{1});
}

}  // namespace tk::platform
