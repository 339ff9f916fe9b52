// A register killed with SIGKILL at random moments while it captures 1,000 offline sales and pushes them, and
// started again each time on the same database, as the page sends again the sale it got no answer for: no
// sale is lost and none doubled, in the outbox or at the service.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "base/time.hpp"
#include "dedup_service.hpp"
#include "offline/answers.hpp"
#include "offline/database.hpp"
#include "offline/outbox.hpp"
#include "offline/push.hpp"
#include "sale.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"

extern char** environ;

namespace tk::faults {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kSales = 1000;

// One run of the child register; its lines as they arrive.
class Child {
public:
    Child(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) throw std::runtime_error("posix_spawn");
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // Reads whole lines until the deadline, the end of the output (then false) or, when given, the line
    // that makes enough(lines) true.
    bool read_until(Clock::time_point deadline, std::vector<std::string>& lines,
                    const std::function<bool(const std::vector<std::string>&)>& enough = {}) {
        for (;;) {
            if (enough && enough(lines)) return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0) return true;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) == 0) return true;
            char chunk[4096];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos; buffer_.erase(0, end + 1))
                lines.push_back(buffer_.substr(0, end));
        }
    }

    // Kills the child (if it still runs) and reads what it wrote before; a line cut short is dropped.
    int kill_and_collect(std::vector<std::string>& lines) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        read_until(Clock::now() + std::chrono::seconds(5), lines);
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

std::uint32_t chosen_seed() {
    if (const char* fixed = std::getenv("TK_FAULT_SEED")) return static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10));
    return std::random_device{}();
}

TEST(CrashDuringCaptures, KilledAtRandomMomentsNoSaleIsLostOrDoubled) {
    const std::uint32_t seed = chosen_seed();
    std::printf("kill test seed %u (TK_FAULT_SEED=%u repeats it)\n", seed, seed);
    std::mt19937 random(seed);

    // A kill leaves the page cache as it was, so the database may live in memory, where the fsync of every
    // commit costs nothing.
    if (std::filesystem::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    tk::test::TempDir dir;
    const auto db = dir.path() / "offline.db";
    {
        auto opened = offline::open_offline_store(db, db_key);
        ASSERT_TRUE(opened) << opened.error().message;
        prepare_company(**opened, static_cast<std::int64_t>(base::now_secs()));
    }
    const auto ca = dir.path() / "ca.pem";
    std::ofstream(ca) << tk::test::test_certificates().ca_pem;

    tk::test::FakeUpstream fake;
    DedupService service;
    fake.on(service.handler());

    auto run = [&](int first) {
        return std::make_unique<Child>(std::vector<std::string>{TK_CAPTURE_DRIVER, db.string(), fake.base(), ca.string(),
                                                                std::to_string(first), std::to_string(kSales), "5"});
    };

    // Each run is killed at a random moment after a random number of answers (none: while it starts), or
    // ends on its own; the next starts at the first sale that got no answer, with the same key.
    std::map<int, json> answers;
    int next = 0, kills = 0, pushes = 0;
    const auto give_up = Clock::now() + std::chrono::seconds(150);
    std::uniform_int_distribution<int> answers_before(0, 12);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    for (int runs = 0; next < kSales && runs < 20'000 && Clock::now() < give_up; ++runs) {
        auto child = run(next);
        std::vector<std::string> lines;
        auto wanted = static_cast<std::size_t>(answers_before(random));
        auto answered = [&](const std::vector<std::string>& seen) {
            return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [](const auto& l) {
                       return l.starts_with("answered ");
                   })) >= wanted;
        };
        bool running = child->read_until(Clock::now() + std::chrono::seconds(10), lines, answered) &&
                       child->read_until(Clock::now() + std::chrono::microseconds(delay_us(random)), lines);
        int status = child->kill_and_collect(lines);
        if (running && WIFSIGNALED(status)) ++kills;
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the register failed on its own";
        }
        for (const auto& line : lines) {
            if (line == "pushed") ++pushes;
            if (!line.starts_with("answered ")) continue;
            std::size_t space = line.find(' ', 9);
            int n = std::stoi(line.substr(9, space - 9));
            ASSERT_EQ(n, next) << "answers out of order";
            answers[n] = json::parse(line.substr(space + 1));
            ++next;
        }
    }
    ASSERT_EQ(next, kSales) << "the sales were not all answered in time";
    // A driver that always ended before its kill would test no crash at all.
    EXPECT_GT(kills, 0) << "no run was killed while it ran";

    // One last run that is not killed sends what is still pending.
    {
        auto child = run(kSales);
        std::vector<std::string> lines;
        bool running = child->read_until(Clock::now() + std::chrono::seconds(60), lines);
        EXPECT_FALSE(running) << "the last push did not end";
        EXPECT_FALSE(lines.empty() || lines.back() != "done") << "the last push did not end";
    }

    auto opened = offline::open_offline_store(db, db_key);
    ASSERT_TRUE(opened) << opened.error().message;
    auto rows = offline::query_outbox_rows(**opened, "SELECT " + std::string(offline::outbox_columns) + " FROM outbox ORDER BY id", {});
    auto stored = service.stored();

    int pushed = 0;
    std::set<std::string> keys;
    for (const auto& row : rows) {
        EXPECT_TRUE(keys.insert(row.idempotency_key).second) << "two rows for " << row.idempotency_key;
        int n = std::stoi(row.idempotency_key.substr(5));
        EXPECT_EQ(answers[n]["provisional"]["ref"], row.ref) << "sale " << n << " was answered with another capture";
        EXPECT_EQ(json::parse(row.body)["note"], sale_key(n));
        EXPECT_EQ(row.status, "issued") << row.idempotency_key;
        if (row.status == "issued") ++pushed;
        auto upstream = stored.find(offline::push_key(row));
        ASSERT_NE(upstream, stored.end()) << "sale " << n << " never reached the service";
        EXPECT_EQ(upstream->second.note, sale_key(n));
        EXPECT_EQ(row.answer, upstream->second.answer);
    }
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kSales));
    // The register's expected cash holds every sale's 250 once, and the stock every sale's unit.
    auto shift = offline::parse_json(offline::cache_get(**opened, "companies/7/cash-shifts/current"));
    ASSERT_TRUE(shift);
    EXPECT_EQ((*shift)["expected_cents"], 10'000 + 250 * kSales);
    EXPECT_EQ((*shift)["movements"].size(), static_cast<std::size_t>(kSales));
    auto item = offline::item_by_id(**opened, company, "i1");
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["on_hand_milli"], 5'000'000 - 1000 * kSales);
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kSales)) << "the service holds sales the outbox does not";
    EXPECT_EQ(service.stored_twice(), 0);

    std::printf("sales captured %zu, pushed %d, found upstream %zu (stored twice: %d); %d kills, %d pushes seen, "
                "%d sales requests\n",
                answers.size(), pushed, stored.size(), service.stored_twice(), kills, pushes, service.requests());
}

}  // namespace
}  // namespace tk::faults
