#include "app/setup.hpp"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "app/startup_log.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/url.hpp"
#include "offline/push.hpp"
#include "offline/set_aside.hpp"
#include "offline/sync.hpp"
#include "printing/page_jobs.hpp"
#include "printing/state.hpp"
#include "runtime/runtime.hpp"
#include "server/server.hpp"
#include "server/session.hpp"
#include "server/upstream.hpp"
#include "runtime/runtime.hpp"
#include "updater/flow.hpp"
#include "updater/minisign.hpp"
#include "updater/state.hpp"
#include "updater/updater.hpp"
#include "updater/window.hpp"
#include "windows/app_window.hpp"

namespace tk::app {

namespace {

// Step 13: the self-updater, when its key and endpoint are usable: the updater window opens and the
// start-up task takes over. nullopt sends the program straight to the main window.
std::optional<std::expected<void, std::string>> start_updater(platform::App& app) {
    const auto& config = app.context().config->updater;
    if (base::trim(config.pubkey).empty()) return std::nullopt;
    if (!base::Url::parse(config.endpoint)) return std::nullopt;
    auto key = updater::parse_public_key(config.pubkey);
    if (!key) return std::nullopt;
    updater::UpdaterSettings settings{
        .endpoint = std::string(config.endpoint),
        .public_key = *key,
        .timeout = std::chrono::seconds(10),
        .require_signed_version = config.require_signed_version,
        .current_version = app.context().package_version,
        .executable = app.executable(),
        .client = [&app] { return app.state<server::Server>()->client; },
    };
    auto flow = std::make_shared<updater::UpdateFlow>(
        app, updater::FlowServices{
                 .updater = std::make_shared<updater::Updater>(std::move(settings)),
                 .probe = offline::probe_online,
                 .log = [](platform::App& app, std::string_view line) { append_startup_log(app, line); },
                 .clock = app.clock().get(),
                 .spawn = [](std::function<void()> task) { runtime::Runtime::global().spawn(std::move(task)); },
                 .restart = [](platform::App& app, const std::function<void(std::string_view)>& on_exec_failure) {
                     app.restart(on_exec_failure);
                 },
                 .exit = [](platform::App& app, int code) { app.exit(code); },
             });
    if (auto opened = updater::open_updater_window(app); !opened) return std::unexpected(opened.error());
    updater::set_stage_connecting(updater::updater_state(app));
    flow->spawn_update_task();
    return std::expected<void, std::string>{};
}

constexpr std::string_view offline_key_account = "offline-store";

// Step 3: the database key from the keychain, made on first run. Every failure is silent and leaves the
// program without the offline store; in particular a keychain that cannot be read never mints a new key,
// which would set the database aside.
std::optional<std::string> offline_store_key(platform::App& app) {
    auto stored = app.keychain().get_password(app.identifier(), offline_key_account);
    if (!stored) return std::nullopt;
    if (*stored) return **stored;
    auto bytes = base::random_bytes(32);
    if (!bytes) return std::nullopt;
    std::string key = base::hex_lower(*bytes);
    if (!app.keychain().set_password(app.identifier(), offline_key_account, key)) return std::nullopt;
    return key;
}

// Step 4: the database in the data folder. Only a data folder that cannot be had stops the start.
std::expected<void, std::string> open_offline_database(platform::App& app, offline::OfflineStore& store,
                                                       const std::string& key) {
    auto data_dir = app.paths().data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());
    std::error_code error;
    std::filesystem::create_directories(*data_dir, error);
    if (error) return std::unexpected("the data folder cannot be created: " + error.message());
    auto now = static_cast<std::int64_t>(base::now_secs());
    store.conn = offline::open_or_set_aside(*data_dir / "offline.db", key, now, std::cerr);
    return {};
}

// Step 10: the relay's close guard and the sync route reach the push, the probe and the pass through the
// server's hooks; the loop keeps the server and the clock alive for as long as it runs.
void start_sync_loop(platform::App& app, const std::shared_ptr<server::Server>& server) {
    server->sync.push_outbox = offline::push_outbox;
    server->sync.probe_online = offline::probe_online;
    server->sync.run_sync_pass = offline::run_sync_pass;
    runtime::Runtime::global().spawn([server, clock = app.clock()] { offline::sync_loop(*server, *clock); });
}

}  // namespace

bool open_in_browser(platform::App& app, const std::string& url) { return app.opener().open_url(url).has_value(); }

std::expected<void, std::string> setup_app(platform::App& app) {
    const auto& config = *app.context().config;

    // 1-2. The identifier and the offline store block (no connection yet).
    auto server = std::make_shared<server::Server>();

    // 3-4. The offline database key and the database.
    if (auto key = offline_store_key(app)) {
        if (auto opened = open_offline_database(app, server->offline_store, *key); !opened) {
            return std::unexpected(opened.error());
        }
    }

    // 5. The upstream client and its API base.
    auto upstream = server::build_upstream_client(config.api_base);
    server->client = std::move(upstream.client);
    server->api_base = std::move(upstream.api_base);

    // 6. The stored session (none when there is none or it cannot be read).
    server->session.store =
        std::make_unique<server::KeychainTokenStore>(app.keychain(), std::string(config.identifier));
    server->session.tokens = server->session.store->load();

    // 7. The web application's base.
    server->web_base = std::string(base::trim_trailing_slashes(config.web_base));
    server->open_browser = [&app](const std::string& url) { return open_in_browser(app, url); };

    // 8. Register the router's state.
    app.manage(server);

    // 9. The printer state: settings as the file holds them, or none.
    auto data_dir = app.paths().data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());
    auto cache_dir = app.paths().cache_dir();
    if (!cache_dir) return std::unexpected(cache_dir.error());
    auto settings_path = *data_dir / "printers.json";
    printing::remove_leftover_page_files(*cache_dir / "print");
    app.manage(std::make_shared<printing::PrinterState>(settings_path, *cache_dir / "print",
                                                        printing::load_settings_file(settings_path)));

    // 10. The sync side, and its loop for the rest of the run.
    start_sync_loop(app, server);

    // 11. The update state (the status route answers from it).
    app.manage(std::make_shared<updater::State>());

    // 12. The first line of every run's start-up log.
    append_startup_log(app, "start " + std::string(config.version));

    // 13-14. The updater window with its task, or the main window at once.
    if (auto started = start_updater(app)) return *started;
    auto main_window = windows::build_app_window(app, "main", "/");
    if (!main_window) return std::unexpected(main_window.error());
    return {};
}

}  // namespace tk::app
