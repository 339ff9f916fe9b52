// The router's handling of one request of the page, on a headless application built as the program builds
// itself. The input is a method selector byte, then the URI line, header lines up to an empty line, and the
// body. The upstream service and the update host are a closed port on the loopback, so calls fail at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "app/run.hpp"
#include "platform/headless/backend.hpp"
#include "platform/keychain.hpp"
#include "platform/opener.hpp"
#include "server/router.hpp"

using namespace tk;

namespace {

struct FuzzApp {
    std::shared_ptr<platform::App> app;
    std::thread loop;
};

FuzzApp& fuzz_app() {
    static FuzzApp* instance = [] {
        static context::Config config;
        auto context = context::build_context();
        config = *context.config;
        config.api_base = "https://127.0.0.1:1";
        config.web_base = "https://127.0.0.1:1";
        config.updater.endpoint = "https://127.0.0.1:1/latest.json";
        context.config = &config;

        auto root = std::filesystem::temp_directory_path() / ("tk-router-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(root);
        platform::Services services{
            .backend = std::make_unique<platform::headless::HeadlessBackend>(),
            .keychain = std::make_shared<platform::MemoryKeychain>(),
            .opener = std::make_shared<platform::RecordingOpener>(),
            .paths = platform::AppPaths::under(root, std::string(config.identifier)),
        };
        auto built = app::build_application(std::move(services), context);
        if (!built) std::abort();
        auto* fuzz = new FuzzApp{*built, {}};
        fuzz->loop = std::thread([app = fuzz->app] { app->run(); });
        fuzz->loop.detach();
        return fuzz;
    }();
    return *instance;
}

constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "PATCH", "OPTIONS", "get"};

std::string_view take_line(std::string_view& rest) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    base::Request request;
    request.method = std::string(kMethods[data[0] % std::size(kMethods)]);
    request.uri = "tk://localhost" + std::string(take_line(rest));
    while (!rest.empty()) {
        auto line = take_line(rest);
        if (line.empty()) break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.add(std::string(line.substr(0, colon)), std::string(value));
    }
    request.body = std::string(rest);

    auto& fuzz = fuzz_app();
    auto server = fuzz.app->state<gateway::Server>();
    auto response = server::route_request(*fuzz.app, *server, request);
    if (response.status < 100 || response.status > 599) std::abort();
    return 0;
}
