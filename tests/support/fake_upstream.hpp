#pragma once
// An HTTPS server on 127.0.0.1 that stands in for the upstream service inside a test process. It records
// every request it reads and answers through a handler the test sets, which may also stall (hold the
// request until released), drop the connection without an answer, cut the body short after the head, or
// answer twice (the whole answer written two times on the connection), send a body without a length that
// ends with the connection, or trickle the body one byte at a time.
// set_refusing(true) closes the port and every open connection, so connections are refused.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/http.hpp"
#include "server/upstream.hpp"

struct ssl_st;

namespace tk::test {

struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    base::Headers headers;
    std::string body;
};

struct FakeReply {
    enum class Action { answer, stall, drop, cut_body, answer_twice, no_length };
    int status = 200;
    base::Headers headers;  // a Content-Length given here is sent instead of the body's own
    std::string body;
    Action action = Action::answer;
    // Nonzero: the body goes out one byte per this long (real time), until the client goes away.
    std::chrono::milliseconds trickle{0};

    static FakeReply json(int status, std::string body);
    static FakeReply of(Action action);
};

class FakeUpstream {
public:
    using Handler = std::function<FakeReply(const ReceivedRequest&)>;

    FakeUpstream();
    ~FakeUpstream();
    FakeUpstream(const FakeUpstream&) = delete;
    FakeUpstream& operator=(const FakeUpstream&) = delete;

    // "https://127.0.0.1:<port>"
    std::string base() const;
    int port() const { return port_; }

    // Answers every request; the default answers 404 {"error":"not here"}.
    void on(Handler handler);
    // Answers one method and path (the query is not compared) with a fixed reply; other requests go to
    // the handler of on().
    void route(std::string method, std::string path, FakeReply reply);

    std::vector<ReceivedRequest> received() const;
    std::size_t count(std::string_view path) const;
    // The TCP connections accepted so far.
    std::size_t connections_accepted() const;
    // Waits (real time, bounded) until n answers have been written twice, both copies.
    bool wait_answered_twice(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits (real time, bounded) until at least n requests have been read.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Lets stalled requests go: their connections are closed without an answer.
    void release_stalled();

    void set_refusing(bool refusing);

private:
    void listen();
    void accept_loop();
    void serve(int fd);
    bool trickle(ssl_st* ssl, std::string_view body, std::chrono::milliseconds interval);
    FakeReply answer(const ReceivedRequest& request);

    struct Tls;
    std::unique_ptr<Tls> tls_;
    int port_ = 0;
    int listener_ = -1;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Handler handler_;
    std::vector<std::tuple<std::string, std::string, FakeReply>> routes_;
    std::vector<ReceivedRequest> received_;
    std::vector<int> connections_;
    std::size_t accepted_ = 0;
    std::size_t answered_twice_ = 0;
    std::vector<std::thread> workers_;
    bool released_ = false;
    bool stopping_ = false;
};

// A port on 127.0.0.1 whose connections the kernel accepts and nobody reads: TCP stands, TLS never comes.
class SilentHost {
public:
    SilentHost();
    ~SilentHost();
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;
    // "https://127.0.0.1:<port>"
    std::string base() const;

private:
    int listener_ = -1;
    int port_ = 0;
};

// The program's client settings, trusting the test CA instead of the built-in roots, going direct.
server::UpstreamClientOptions test_client_options();
std::shared_ptr<server::UpstreamClient> test_client();

}  // namespace tk::test
