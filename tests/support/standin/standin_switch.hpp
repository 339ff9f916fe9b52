#pragma once
// The stand-in's network switch: a TCP relay on 127.0.0.1:port in front of the service. Switched off, it
// closes its port (connections are refused) and cuts every open connection, so the program sees a service
// that cannot be reached at all, not one that answers with an error. Switched on, it listens again.
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace tk::test {

class StandinSwitch {
public:
    // Relays 127.0.0.1:port (0: a free port) to 127.0.0.1:target_port; starts switched on.
    StandinSwitch(int port, int target_port);
    ~StandinSwitch();
    StandinSwitch(const StandinSwitch&) = delete;
    StandinSwitch& operator=(const StandinSwitch&) = delete;

    int port() const { return port_; }
    bool reachable() const;
    void set_reachable(bool reachable);

private:
    void listen();
    void accept_loop(int listener);
    void pump(int client);

    int port_;
    int target_port_;
    mutable std::mutex mutex_;
    int listener_ = -1;
    std::thread acceptor_;
    std::set<int> open_;  // both ends of every relayed connection
    std::condition_variable pumps_done_;
    int pumps_ = 0;  // relayed connections still being served, each on a detached thread
    bool stopping_ = false;
};

}  // namespace tk::test
