// Start-up to the first page drawn, and the whole process tree's proportional set size (PSS) once it is drawn,
// of the program (its end-to-end build, which reports the first frame of its main page) against WebKitGTK's
// MiniBrowser showing the same page, the application's own files served over loopback HTTP with the same
// report added. Both run under the display of the test services, each from a fresh home folder; the page
// reports "drawn" after its load event and the next frame. Needs DISPLAY.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ratio.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = std::chrono::seconds(2);  // after the first frame, before PSS is read
constexpr auto kTimeout = std::chrono::seconds(60);
constexpr const char* kDrawnScript =
    "<script>(() => { const drawn = () => requestAnimationFrame(() => setTimeout(() => "
    "fetch('/__e2e/report?drawn').catch(() => {}))); if (document.readyState === 'complete') drawn(); "
    "else addEventListener('load', drawn); })();</script>";

// A file server on 127.0.0.1 for the application's folder, one request per connection; the page's "drawn"
// report is written to `drawn_fd`.
class PageServer {
public:
    explicit PageServer(fs::path root) : root_(std::move(root)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(listener_, 64);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PageServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::atomic<int> drawn_fd{-1};  // set by the launch, read by the server's thread

private:
    void serve() {
        for (;;) {
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            answer(connection);
            ::close(connection);
        }
    }

    void answer(int connection) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        std::istringstream line(request.substr(0, request.find("\r\n")));
        std::string method, target;
        line >> method >> target;
        target = target.substr(0, target.find('?'));
        if (target == "/__e2e/report") {
            if (int fd = drawn_fd.load(); fd >= 0) [[maybe_unused]] auto written = ::write(fd, "drawn\n", 6);
            send(connection, "204 No Content", "text/plain", "");
            return;
        }
        if (target == "/") target = "/index.html";
        std::string body;
        if (target.find("..") == std::string::npos && fs::is_regular_file(root_ / target.substr(1))) {
            std::ifstream in(root_ / target.substr(1), std::ios::binary);
            body.assign(std::istreambuf_iterator<char>(in), {});
        } else {
            send(connection, "404 Not Found", "text/plain", "");
            return;
        }
        if (target == "/index.html") body.insert(body.find("</head>"), kDrawnScript);
        send(connection, "200 OK", type_of(target), body);
    }

    static std::string type_of(const std::string& path) {
        auto ext = fs::path(path).extension().string();
        if (ext == ".html") return "text/html; charset=utf-8";
        if (ext == ".mjs" || ext == ".js") return "text/javascript";
        if (ext == ".css") return "text/css";
        if (ext == ".svg") return "image/svg+xml";
        return "application/octet-stream";
    }

    static void send(int connection, const std::string& status, const std::string& type, const std::string& body) {
        std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        for (std::size_t sent = 0; sent < reply.size();) {
            ssize_t n = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    fs::path root_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The process ids whose parent is `pid`, and theirs, down the tree.
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> tree{pid};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            char state;
            pid_t parent;
            if (rest >> state >> parent && parent == tree[i]) tree.push_back(std::stoi(name));
        }
    return tree;
}

// The sum of the tree's PSS, in bytes.
double tree_pss(pid_t pid) {
    double total = 0;
    for (pid_t member : descendants(pid)) {
        std::ifstream rollup("/proc/" + std::to_string(member) + "/smaps_rollup");
        for (std::string key; rollup >> key;) {
            std::string value, unit;
            rollup >> value >> unit;
            if (key == "Pss:") total += std::stod(value) * 1024;
        }
    }
    return total;
}

struct Launch {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // added to the fresh home's environment
    bool drawn_on_stderr;          // the program traces its "drawn" report on standard error
};

// Starts one launch from a fresh home, waits for its first frame, reads the tree's PSS after the settle time
// and stops the tree. Returns the seconds to the first frame and the PSS, or nothing on a timeout.
std::optional<std::pair<double, double>> launch_once(const Launch& launch, PageServer* server) {
    char home_template[] = "/tmp/tk-startup-XXXXXX";
    if (!::mkdtemp(home_template)) return std::nullopt;
    const fs::path home = home_template;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("XDG_", 0) != 0 && std::string(*e).rfind("HOME=", 0) != 0) env.emplace_back(*e);
    env.push_back("HOME=" + home.string());
    for (auto [var, sub] : {std::pair{"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"},
                            {"XDG_CACHE_HOME", ".cache"}, {"XDG_STATE_HOME", ".local/state"},
                            {"XDG_RUNTIME_DIR", "run"}}) {
        fs::create_directories(home / sub);
        fs::permissions(home / sub, fs::perms::owner_all);
        env.push_back(std::string(var) + "=" + (home / sub).string());
    }
    env.push_back("NO_AT_BRIDGE=1");  // the test display has no accessibility bus
    env.insert(env.end(), launch.env.begin(), launch.env.end());

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (launch.drawn_on_stderr) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (server) server->drawn_fd = pipe_fds[1];
    std::vector<char*> argv, envp;
    for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    auto start = Clock::now();
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (!server) ::close(pipe_fds[1]);

    std::optional<std::pair<double, double>> result;
    if (spawned == 0) {
        // Reads until the line that says the page is drawn, then goes on reading (so that the program never
        // waits on a full pipe) until the settle time is over.
        std::string seen;
        bool drawn = false;
        double seconds = 0;
        auto deadline = start + kTimeout;
        while (Clock::now() < deadline) {
            pollfd ready{pipe_fds[0], POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (::poll(&ready, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
            char buffer[4096];
            ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            if (drawn) continue;
            seen.append(buffer, static_cast<std::size_t>(got));
            if (seen.find(launch.drawn_on_stderr ? "/__e2e/report?drawn " : "drawn\n") != std::string::npos) {
                drawn = true;
                seconds = std::chrono::duration<double>(Clock::now() - start).count();
                deadline = Clock::now() + kSettle;
            } else if (seen.size() > 65536) {
                seen.erase(0, seen.size() - 4096);
            }
        }
        if (drawn) result = std::pair{seconds, tree_pss(pid)};
        auto tree = descendants(pid);
        for (auto member = tree.rbegin(); member != tree.rend(); ++member) ::kill(*member, SIGTERM);
        int status;
        ::waitpid(pid, &status, 0);
    }
    if (server) server->drawn_fd = -1;
    ::close(pipe_fds[0]);
    if (server) ::close(pipe_fds[1]);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return result;
}

// The launches alternate, program then MiniBrowser, so that both meet the same load of the shared machine
// and the same other users of the shared libraries' pages (which PSS divides among them).
constexpr int kPairs = 5;

struct Launches {
    std::vector<std::pair<double, double>> program, browser;  // seconds to the first frame, PSS in bytes
    std::string error;
};

const Launches& launches() {
    static const Launches value = [] {
        Launches out;
        if (!std::getenv("DISPLAY")) {
            out.error = "no DISPLAY: run under scripts/with-test-services";
            return out;
        }
        PageServer server(TK_BENCH_WEB_DIR);
        const Launch program{{TK_BENCH_PROGRAM}, {"TK_E2E_DRAWN_ONLY=1"}, true};
        const Launch browser{{TK_BENCH_MINIBROWSER, server.url()}, {}, false};
        for (int i = 0; i < kPairs; ++i) {
            auto first = launch_once(program, nullptr);
            auto second = launch_once(browser, &server);
            if (!first || !second) {
                out.error = "the first page was not drawn in time";
                break;
            }
            out.program.push_back(*first);
            out.browser.push_back(*second);
        }
        return out;
    }();
    return value;
}

// One iteration per launch, timed by the launch's own time to its first frame.
void report_launches(benchmark::State& state, const std::vector<std::pair<double, double>>& list) {
    if (!launches().error.empty()) {
        state.SkipWithError(launches().error.c_str());
        return;
    }
    std::vector<double> pss;
    std::size_t next = 0;
    for (auto _ : state) {
        state.SetIterationTime(list[next].first);
        pss.push_back(list[next++].second);
    }
    std::sort(pss.begin(), pss.end());
    state.counters["pss"] = pss[pss.size() / 2];
}

void BM_ProgramStartup(benchmark::State& state) { report_launches(state, launches().program); }
BENCHMARK(BM_ProgramStartup)->UseManualTime()->Iterations(kPairs)->Unit(benchmark::kMillisecond);

void BM_MiniBrowserStartup(benchmark::State& state) { report_launches(state, launches().browser); }
BENCHMARK(BM_MiniBrowserStartup)->UseManualTime()->Iterations(kPairs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const std::string program = "BM_ProgramStartup/iterations:" + std::to_string(kPairs) + "/manual_time";
    const std::string browser = "BM_MiniBrowserStartup/iterations:" + std::to_string(kPairs) + "/manual_time";
    return tk::bench::run_with_figures(
        argc, argv,
        {{"start-up to the first page drawn / MiniBrowser", program, browser, 1.2, 1, "", "ms", 1e3},
         {"whole process tree, PSS / MiniBrowser", program, browser, 1.1, 1, "pss", "MB", 1e-6}});
}
