#pragma once
// The router's state: one instance for the whole run, built by the set-up step and shared by reference
// count. The record is never replaced after set-up; each member that changes has its own lock.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "gateway/session.hpp"
#include "offline/store.hpp"

namespace tk::gateway {

class UpstreamClient;  // the one HTTPS client of all upstream calls

// The sender end of a waiting social sign-in, made by the sign-in itself: sending it, or dropping it, ends
// the sign-in waiting on it as cancelled.
struct SocialChannel {
    virtual ~SocialChannel() = default;
    virtual void send() = 0;
};

struct SocialWaiter {
    std::mutex mutex;
    std::shared_ptr<SocialChannel> sender;
};

// The sync side (outbox push, health probe, sync pass) stands above the router and is plugged in by the
// set-up step. Unset hooks push nothing, probe false and run no pass.
struct SyncHooks {
    std::function<void(Server&)> push_outbox;
    std::function<bool(Server&)> probe_online;
    std::function<void(Server&)> run_sync_pass;
};

struct Server {
    std::string api_base;  // HTTPS, no trailing "/"
    std::shared_ptr<UpstreamClient> client;
    std::string web_base;  // HTTPS, no trailing "/"
    SessionSlot session;
    std::function<bool(const std::string& url)> open_browser;
    SocialWaiter social_waiter;
    offline::OfflineStore offline_store;
    SyncHooks sync;
};

}  // namespace tk::gateway
