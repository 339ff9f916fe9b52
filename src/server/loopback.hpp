#pragma once
// A TCP listener on 127.0.0.1 (a port the system chooses, address reuse, a backlog of 128), read and written
// as raw bytes: the one-shot callback listener of a social sign-in.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tk::server {

inline constexpr std::size_t kLoopbackHeadLimit = 8192;

class LoopbackListener {
public:
    static std::expected<LoopbackListener, std::string> bind();
    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&&) = delete;
    ~LoopbackListener();

    // The port in decimal terms; 0 when it cannot be read.
    int port() const;

    struct Answer {
        std::string reply;  // written whole, then the sending side is shut down and the connection closed
        bool done = false;  // true ends serve() once the reply is written
    };
    // Reads each connection's request head: up to CR LF CR LF, 8,192 bytes, the peer's close, a failed read
    // or the read deadline, whichever comes first, and answers it with `answer`. Connections are read side
    // by side, so one that sends nothing never holds up the next; each is answered as its head completes.
    // At most 32 are open at once; when a new one arrives then, the oldest that has sent nothing is closed.
    // Returns true when an answer said done, false when stop() was called.
    bool serve(const std::function<Answer(std::string_view head)>& answer, std::chrono::milliseconds read_deadline);
    // Ends serve() from any thread, now or as soon as it starts.
    void stop();
    // Unbinds the port, so that new connections are refused; only once serve() has returned.
    void close();

private:
    LoopbackListener(int listener, int wake) : listener_(listener), wake_(wake) {}
    int listener_ = -1;
    int wake_ = -1;  // an eventfd that stop() makes readable
};

}  // namespace tk::server
