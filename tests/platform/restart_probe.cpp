// A program that restarts itself once through App::restart and writes down what each run saw: a plugin's
// exit step in the first run, then the second run's arguments. Driven by restart_test.cpp.
//   restart_probe FILE ARGS...
// With TK_BREAK_SELF set, the first run puts a file that cannot be started at its own path before it
// restarts, and puts itself back when the start fails.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/app.hpp"
#include "platform/headless/backend.hpp"
#include "platform/keychain.hpp"
#include "platform/opener.hpp"

namespace {

class MarkingPlugin final : public tk::platform::Plugin {
public:
    explicit MarkingPlugin(std::string file) : file_(std::move(file)) {}
    std::string name() const override { return "marking"; }
    void app_exiting(tk::platform::App& app) override {
        std::ofstream(file_, std::ios::app) << "exit step on the main thread: " << app.on_main_thread() << "\n";
    }

private:
    std::string file_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string file = argv[1];
    if (std::getenv("TK_RESTARTED")) {
        std::ofstream out(file, std::ios::app);
        out << "started again:";
        for (int i = 1; i < argc; ++i) out << " [" << argv[i] << "]";
        out << "\n";
        return 0;
    }
    ::setenv("TK_RESTARTED", "1", 1);
    static tk::context::Config config;
    tk::context::Context context;
    context.config = &config;
    tk::platform::AppBuilder builder(tk::platform::Services{
        .backend = std::make_unique<tk::platform::headless::HeadlessBackend>(),
        .keychain = std::make_shared<tk::platform::MemoryKeychain>(),
        .opener = std::make_shared<tk::platform::RecordingOpener>(),
        .paths = tk::platform::AppPaths::under("/nonexistent", "probe"),
    });
    builder.plugin(std::make_unique<MarkingPlugin>(file));
    auto app = builder.build(context);
    if (!app) return 3;
    std::function<void(std::string_view)> on_exec_failure;
    if (std::getenv("TK_BREAK_SELF")) {
        auto self = (*app)->executable();
        std::ifstream in(self, std::ios::binary);
        auto bytes = std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        auto broken = self.string() + ".broken";
        std::ofstream(broken, std::ios::binary) << "not a program";
        ::chmod(broken.c_str(), 0755);
        std::filesystem::rename(broken, self);
        on_exec_failure = [self, bytes, file](std::string_view error) {
            std::ofstream(file, std::ios::app) << "the start failed: " << error << "\n";
            auto back = self.string() + ".back";
            std::ofstream(back, std::ios::binary) << *bytes;
            ::chmod(back.c_str(), 0755);
            std::filesystem::rename(back, self);
        };
    }
    // A task restarts the program while the event loop runs, as the update flow does.
    std::thread([handle = *app, on_exec_failure] { handle->restart(on_exec_failure); }).detach();
    (*app)->run();
    return 4;  // restart() never returns
}
