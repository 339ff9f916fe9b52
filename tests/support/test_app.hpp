#pragma once
// An application on the headless backend with an in-memory keychain, a recording opener and folders under
// a temporary root. Its main loop runs on a thread of its own, so tasks can post window work to it.
#include <memory>
#include <thread>

#include "gateway/server.hpp"
#include "platform/app.hpp"
#include "platform/headless/backend.hpp"
#include "support/temp_dir.hpp"

namespace tk::test {

class TestApp {
public:
    // build() runs the program's plugins, scheme handler and set-up step; bare() only makes the handle.
    // build() leaves the updater out (its key blank), so that no test reaches the real update host.
    static std::unique_ptr<TestApp> build();
    static std::unique_ptr<TestApp> build(context::Context context);
    // The program's context with the updater's key blank.
    static context::Context context_without_updater();
    static std::unique_ptr<TestApp> bare();
    // A handle built with this context; its folders are named after the context's identifier.
    static std::unique_ptr<TestApp> bare(context::Context context);
    ~TestApp();
    // Ends the event loop as the program's end does (the plugins see the application exit) and waits.
    void stop_loop();

    platform::App& app() { return *app_; }
    platform::headless::HeadlessBackend& backend() { return *backend_; }
    platform::MemoryKeychain& keychain() { return *keychain_; }
    platform::RecordingOpener& opener() { return *opener_; }
    // The clock of the application's background waits: it stands still until a test advances it.
    runtime::ManualClock& clock() { return *clock_; }
    const std::filesystem::path& root() const { return root_.path(); }
    std::shared_ptr<platform::headless::HeadlessWindow> window(const std::string& label);

    // The router's state registered by the set-up step.
    gateway::Server& server();
    // Points the router's upstream client at a fake service (trusting the test CA). Call before requests.
    void use_upstream(const std::string& api_base);

    // A request through the tk scheme handler, answered by the router.
    base::Response request(base::Request request);

private:
    TestApp();
    void start_loop();

    TempDir root_;
    platform::headless::HeadlessBackend* backend_ = nullptr;
    std::shared_ptr<platform::MemoryKeychain> keychain_;
    std::shared_ptr<platform::RecordingOpener> opener_;
    std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<platform::App> app_;
    std::thread loop_;
};

}  // namespace tk::test
