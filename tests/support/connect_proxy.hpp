#pragma once
// An HTTP proxy on 127.0.0.1 that answers CONNECT only, as a desktop's proxy does for https. It tunnels to
// 127.0.0.1 and nowhere else, and can instead refuse the tunnel or close it right after saying it is
// established.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tk::test {

class ConnectProxy {
public:
    enum class Mode {
        tunnel,        // "200 Connection established", then bytes both ways
        refuse,        // "403 Forbidden", then close
        close_tunnel,  // "200 Connection established", then close
    };

    explicit ConnectProxy(Mode mode = Mode::tunnel);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // "http://127.0.0.1:<port>"
    std::string url() const;
    void set_mode(Mode mode) { mode_ = mode; }
    // The targets of the CONNECT requests read so far ("127.0.0.1:443").
    std::vector<std::string> targets() const;

private:
    void accept_loop();
    void serve(int client);

    std::atomic<Mode> mode_;
    int port_ = 0;
    int listener_ = -1;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::vector<int> sockets_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

}  // namespace tk::test
