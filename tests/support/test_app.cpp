/*
 * Builds an application from fake platform services, runs its event loop on a second thread and
 * takes it down in a fixed order. build() and bare() differ only in how the application is made:
 * both gather the services under the temporary root, keep handles to the fakes for the test to
 * inspect, and return once the loop is turning. Destruction ends the loop first and only then lets
 * go of the application.
 */
#include "support/test_app.hpp"

#include <chrono>
#include <future>
#include <stdexcept>

#include "app/run.hpp"
#include "support/fake_upstream.hpp"

namespace tk::test {

namespace {

platform::Services make_services(const std::filesystem::path& root, platform::headless::HeadlessBackend*& backend,
                                 std::shared_ptr<platform::MemoryKeychain>& keychain,
                                 std::shared_ptr<platform::RecordingOpener>& opener,
                                 const std::shared_ptr<runtime::ManualClock>& clock,
                                 std::string_view identifier = context::config().identifier) {
    // Ownership moves into the services below, so the caller's backend pointer is a plain view
    // that lasts only as long as their holder.
    auto owned = std::make_unique<platform::headless::HeadlessBackend>();
    backend = owned.get();
    keychain = std::make_shared<platform::MemoryKeychain>();
    opener = std::make_shared<platform::RecordingOpener>();
    return platform::Services{
        .backend = std::move(owned),
        .keychain = keychain,
        .opener = opener,
        .paths = platform::AppPaths::under(root, std::string(identifier)),
        .clock = clock,
    };
}

}  // namespace

TestApp::TestApp() = default;

void TestApp::start_loop() {
    std::promise<void> started;
    loop_ = std::thread([this, &started] {
        // Posted before run(), so it is the loop itself that fulfils the promise; the wait below
        // therefore ends only when the loop is carrying out tasks.
        backend_->post([&started] { started.set_value(); });
        app_->run();
    });
    started.get_future().wait();
}

context::Context TestApp::context_without_updater() {
    // The context keeps a pointer to its configuration, so the altered copy is static: it is made
    // on the first call and outlives each context that points at it.
    static const context::Config config = [] {
        auto copy = context::config();
        copy.updater.pubkey = "";
        return copy;
    }();
    auto context = app::build_context_on_thread();
    context.config = &config;
    return context;
}

std::unique_ptr<TestApp> TestApp::build() { return build(context_without_updater()); }

std::unique_ptr<TestApp> TestApp::build(context::Context context) {
    std::unique_ptr<TestApp> test(new TestApp());
    auto services = make_services(test->root(), test->backend_, test->keychain_, test->opener_, test->clock_,
                                  context.config->identifier);
    auto app = app::build_application(std::move(services), context);
    if (!app) throw std::runtime_error("the application did not build: " + app.error());
    test->app_ = *app;
    test->start_loop();
    return test;
}

std::unique_ptr<TestApp> TestApp::bare() { return bare(context_without_updater()); }

std::unique_ptr<TestApp> TestApp::bare(context::Context context) {
    std::unique_ptr<TestApp> test(new TestApp());
    auto services =
        make_services(test->root(), test->backend_, test->keychain_, test->opener_, test->clock_,
                      context.config->identifier);
    test->app_ = std::make_shared<platform::App>(context, std::move(services));
    test->start_loop();
    return test;
}

void TestApp::stop_loop() {
    backend_->quit(0);
    // After the first join the thread is no longer joinable, so the destructor skips the join when
    // a test has already stopped the loop.
    if (loop_.joinable()) loop_.join();
}

TestApp::~TestApp() {
    stop_loop();
    // A request task that has just handed over its reply may still hold the application. Wait until this
    // handle is the last one and tear the application down here, so nothing of it outlives the test (its
    // folders, the upstream client) or races the process's exit on a worker thread.
    for (int i = 0; i < 10000 && app_.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above is bounded at 10000 sleeps of a millisecond, roughly ten seconds; after that
    // this handle is dropped even if another holder remains.
    app_.reset();
}

std::shared_ptr<platform::headless::HeadlessWindow> TestApp::window(const std::string& label) {
    // Null when the window is not a headless one.
    return std::dynamic_pointer_cast<platform::headless::HeadlessWindow>(app_->get_window(label));
}

// Needs an application from build(), since bare() does not run the step that registers this state.
gateway::Server& TestApp::server() { return *app_->state<gateway::Server>(); }

void TestApp::use_upstream(const std::string& api_base) {
    server().api_base = api_base;
    server().client = test_client();
}

base::Response TestApp::request(base::Request request) { return backend_->request(*app_, "tk", std::move(request)); }

}  // namespace tk::test
