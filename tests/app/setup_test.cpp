#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/run.hpp"
#include "offline/database.hpp"
#include "printing/state.hpp"
#include "server/router.hpp"
#include "server/server.hpp"
#include "support/test_app.hpp"
#include "updater/state.hpp"

namespace tk::app {

// The plain start with an empty keychain and no files: the store is open and online, nobody is
// signed in, and the main window has the look and sizes build_app_window gives it. A change to
// those values has to be made here too.
TEST(SetupApp, BuildsTheSharedStateLogsAndOpensTheMainWindow) {
    auto test = test::TestApp::bare();
    auto& app = test->app();
    auto log_file = *app.paths().log_dir() / "startup.log";

    ASSERT_TRUE(setup_app(app));
    auto server = app.try_state<server::Server>();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->api_base, context::config().api_base);
    EXPECT_FALSE(server->api_base.ends_with("/"));
    EXPECT_TRUE(server->offline_store.online.load());
    EXPECT_TRUE(server->offline_store.conn);
    EXPECT_FALSE(server->session.tokens);

    auto main = test->window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->options().url, "tk://localhost/");
    EXPECT_EQ(main->options().title, "Tandeko");
    EXPECT_EQ(main->options().inner_size, (platform::Size{1280, 820}));
    EXPECT_EQ(main->options().min_inner_size, (platform::Size{1024, 700}));
    EXPECT_EQ(main->options().background, (platform::Color{255, 255, 255, 255}));
    EXPECT_EQ(main->options().appearance, platform::Appearance::light);
    EXPECT_TRUE(main->options().title_hidden);

    std::string log = test::read_file(log_file);
    // 20 characters, a space, the 11 of "start 1.7.0" and the line end make 33, so the log holds
    // exactly one line. The first 20 are checked only by their number.
    ASSERT_EQ(log.size(), 20u + 1 + 11 + 1);
    EXPECT_EQ(log.substr(20), " start 1.7.0\n");
}

// The first two cases differ only in the sign of access_expires_at: 1 is long past and still
// loads, while -1 makes the whole entry unusable. An unusable entry counts as no session and does
// not fail the set-up.
TEST(SetupApp, LoadsTheStoredSessionAndBuildsTheClient) {
    struct Case {
        std::optional<std::string> stored;
        bool signed_in;
    } cases[] = {
        {R"({"access_token":"a","refresh_token":"r","access_expires_at":1,"persistent":true})", true},
        {R"({"access_token":"a","refresh_token":"r","access_expires_at":-1,"persistent":true})", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto test = test::TestApp::bare();
        auto& app = test->app();
        // The session is kept under the app's identifier and the account "session", and has to be
        // there before setup_app reads it.
        if (c.stored) {
            ASSERT_TRUE(test->keychain().set_password(app.identifier(), "session", *c.stored));
        }
        ASSERT_TRUE(setup_app(app));
        auto& server = *app.state<server::Server>();
        ASSERT_TRUE(server.client);
        // An expired session is loaded as it is: its expiry is looked at by the first request.
        EXPECT_EQ(server.session.tokens.has_value(), c.signed_in) << c.stored.value_or("(none)");
        // Asked through the router as well, so that the loaded tokens and what a page is told
        // cannot drift apart. The expired session still answers true.
        auto reply = server::route_request(app, server, {"GET", "tk://localhost/api/desktop/session", {}, {}});
        EXPECT_EQ(reply.body, c.signed_in ? R"({"signed_in":true})" : R"({"signed_in":false})");
    }
}

// Window creation is made to fail so that the order of the steps shows: whatever exists afterwards
// was made before the window. The order matters because a window's first request needs the
// router's state.
TEST(SetupApp, ServerAndLogExistWhenTheFirstWindowIsBuilt) {
    auto test = test::TestApp::bare();
    auto& app = test->app();
    auto log_file = *app.paths().log_dir() / "startup.log";
    test->backend().fail_window_creation(true);
    // A failed main window fails the set-up; by then the router's state and the log line exist.
    auto result = setup_app(app);
    ASSERT_FALSE(result);
    // A failed set-up does not take back what it registered or wrote; only the window is missing.
    EXPECT_TRUE(app.try_state<server::Server>());
    EXPECT_NE(test::read_file(log_file).find(" start 1.7.0\n"), std::string::npos);
    EXPECT_TRUE(app.window_labels().empty());
}

// The first registered state wins. setup_app finds a Server already managed, discards its own and
// still succeeds; had it replaced the first, api_base would be the configured one.
TEST(SetupApp, ASecondServerIsDropped) {
    auto test = test::TestApp::bare();
    auto first = std::make_shared<server::Server>();
    first->api_base = "first";
    ASSERT_TRUE(test->app().manage(first));
    ASSERT_TRUE(setup_app(test->app()));
    EXPECT_EQ(test->app().state<server::Server>()->api_base, "first");
}

// The keychain account of the database key; the service name beside it is the app's identifier.
// Renaming it here alone would make the tests that store a key look as if there were none.
const std::string key_account = "offline-store";

// An empty keychain is the normal first run: one key of 64 lowercase hex digits is made and stored
// with a single write, and the database is opened with it.
TEST(SetupApp, FirstRunMakesTheKeyAndTheDatabase) {
    auto test = test::TestApp::bare();
    auto& app = test->app();
    ASSERT_TRUE(setup_app(app));

    // Two layers: the outer value is missing when the keychain fails, the inner one when it has no
    // such entry. Both are tested before the key itself is read.
    auto key = test->keychain().get_password(app.identifier(), key_account);
    ASSERT_TRUE(key && *key);
    EXPECT_EQ((*key)->size(), 64u);
    EXPECT_EQ((*key)->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(test->keychain().writes(), 1u);

    auto db = *app.paths().data_dir() / "offline.db";
    auto server = app.state<server::Server>();
    ASSERT_TRUE(server->offline_store.conn);
    // Written through the app's connection and read back below through a second one, which works
    // only if path and key are both the same.
    offline::kv_set(*server->offline_store.conn, "device", "d-1");
    // The database is the one at that path, under the stored key.
    auto again = offline::open_offline_store(db, **key);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(offline::kv_get(**again, "device"), "d-1");
    // No "set_aside" entry: on a first run there was no older file to move out of the way.
    EXPECT_EQ(offline::kv_get(**again, "set_aside"), std::nullopt);
}

// A keychain that fails is not an empty one. No key is made, since one may exist that cannot be
// read just now, and no database file is created; the program starts without its offline store and
// prints nothing.
TEST(SetupApp, AKeychainThatCannotBeReadLeavesNoStoreAndTouchesNothing) {
    auto test = test::TestApp::bare();
    auto& app = test->app();
    test->keychain().set_failing(true);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(setup_app(app));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(app.state<server::Server>()->offline_store.conn);
    EXPECT_EQ(test->keychain().writes(), 0u);
    EXPECT_FALSE(std::filesystem::exists(*app.paths().data_dir() / "offline.db"));
    EXPECT_TRUE(test->window("main"));
}

// With a working keychain setup_app makes a key and goes on to the database, so a data folder that
// cannot be made is an error. With a failing keychain there is no key and no store, and the same
// obstacle does not stop the start.
TEST(SetupApp, ADataFolderThatCannotBeMadeStopsTheStartOnlyWithAKey) {
    struct Case {
        std::string what;
        bool keychain_failing;
    };
    for (const auto& c : {Case{"with a key", false}, Case{"without a key", true}}) {
        SCOPED_TRACE(c.what);
        auto test = test::TestApp::bare();
        auto& app = test->app();
        test->keychain().set_failing(c.keychain_failing);
        // A file where the parent of the data folder should be.
        auto data = *app.paths().data_dir();
        // The data folder is "data" plus the identifier, so a plain file named "data" keeps it
        // from being created. The temporary stream is closed at the end of the statement, before
        // setup_app runs.
        std::ofstream(data.parent_path()) << "in the way";

        auto result = setup_app(app);
        // The flag doubles as the expected result: a failing keychain means that the start
        // succeeds and the main window opens.
        EXPECT_EQ(result.has_value(), c.keychain_failing);
        EXPECT_EQ(test->window("main") != nullptr, c.keychain_failing);
        if (c.keychain_failing) {
            EXPECT_FALSE(app.state<server::Server>()->offline_store.conn);
        }
    }
}

// A file that is no database is renamed and a fresh store opened in its place. A folder of that
// name is not replaced: the start goes on without a store and reports it on stderr. In both cases
// the key must stay out of the output.
TEST(SetupApp, AnUnreadableDatabaseIsSetAsideAndTheKeyNeverShows) {
    // 64 hex digits, the same form as a key the program makes itself, so the cases differ only in
    // what lies at the database path.
    const std::string key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    struct Case {
        std::string what;
        bool folder_in_the_way;
    };
    for (const auto& c : {Case{"not a database", false}, Case{"cannot open at all", true}}) {
        SCOPED_TRACE(c.what);
        auto test = test::TestApp::bare();
        auto& app = test->app();
        ASSERT_TRUE(test->keychain().set_password(app.identifier(), key_account, key));
        auto data = *app.paths().data_dir();
        std::filesystem::create_directories(data);
        if (c.folder_in_the_way) {
            std::filesystem::create_directory(data / "offline.db");
        } else {
            std::ofstream(data / "offline.db") << std::string(5000, 'x');
        }

        // GoogleTest allows one stderr capture at a time, so each round ends its own before the
        // next begins.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(setup_app(app));
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find(key), std::string::npos);
        EXPECT_EQ(test->keychain().writes(), 1u);  // the stored key is used, never replaced

        auto& store = app.state<server::Server>()->offline_store;
        if (c.folder_in_the_way) {
            EXPECT_FALSE(store.conn);
            EXPECT_TRUE(errors.starts_with("offline store: ")) << errors;
            // Without a connection there is nothing to query; the checks below would dereference
            // null.
            continue;
        }
        EXPECT_EQ(errors, "");
        ASSERT_TRUE(store.conn);
        // The new database remembers the name the old file was given, which is how the test finds
        // it and checks that its 5000 bytes are unchanged.
        auto name = offline::kv_get(*store.conn, "set_aside");
        ASSERT_TRUE(name);
        EXPECT_TRUE(name->starts_with("offline-unreadable-") && name->ends_with(".db")) << *name;
        EXPECT_EQ(test::read_file(data / *name), std::string(5000, 'x'));
    }
}

// A build with another identifier is another installation: it finds neither the session nor the database
// key kept under the old identifier, and keeps its data and log in folders of its own.
TEST(SetupApp, AnotherIdentifierFindsNothingOfTheOld) {
    const std::string old_id(context::config().identifier);
    // A copy, so that the shared configuration stays as it is for other tests. The app gets a
    // pointer to it and not a copy, hence its place before the app.
    context::Config other = context::config();
    other.identifier = "com.example.another.registerapp";
    other.updater.pubkey = "";  // no update check from a test
    auto built = context::build_context();
    built.config = &other;
    auto test = test::TestApp::bare(built);
    auto& app = test->app();
    // It has the length and digits of a real key, so it would pass for one if setup_app looked
    // under the old identifier.
    const std::string old_key(64, 'a');
    const std::string session = R"({"access_token":"a","refresh_token":"r","access_expires_at":1,"persistent":true})";
    ASSERT_TRUE(test->keychain().set_password(old_id, "session", session));
    ASSERT_TRUE(test->keychain().set_password(old_id, key_account, old_key));

    ASSERT_TRUE(setup_app(app));
    EXPECT_FALSE(app.state<server::Server>()->session.tokens);
    auto key = test->keychain().get_password(std::string(other.identifier), key_account);
    ASSERT_TRUE(key && *key);
    EXPECT_NE(**key, old_key);
    // The old installation's key is left in place, neither moved nor removed.
    EXPECT_EQ(test->keychain().get_password(old_id, key_account)->value_or(""), old_key);
    EXPECT_TRUE(std::filesystem::exists(test->root() / "data" / other.identifier / "offline.db"));
    EXPECT_TRUE(std::filesystem::exists(test->root() / "state" / other.identifier / "startup.log"));
    EXPECT_FALSE(std::filesystem::exists(test->root() / "data" / old_id));
}

// Reading never fails the set-up and never corrects anything. A missing file, broken JSON and an
// unknown printer kind all give default settings, while a value that can be read is kept even when
// odd: 100 dots stay 100.
TEST(SetupApp, LoadsThePrinterSettingsAsTheFileHoldsThem) {
    struct Case {
        const char* what;
        std::optional<std::string> file;
        printing::Settings expected;
    };
    for (const auto& c : {
             Case{"no file", std::nullopt, {}},
             Case{"not JSON", "{\"ticket\"", {}},
             Case{"an unknown printer kind", R"({"ticket":{"target":{"kind":"usb","path":"p"}}})", {}},
             Case{"a hand edit to 100 dots, not validated",
                  R"({"ticket":{"target":{"kind":"system","name":"Caja"},"dots":100}})",
                  printing::Settings{.ticket = printing::Ticket{.target = printing::SystemTarget{"Caja"}, .dots = 100}}},
         }) {
        SCOPED_TRACE(c.what);
        auto test = test::TestApp::bare();
        auto& app = test->app();
        auto data = *app.paths().data_dir();
        if (c.file) {
            std::filesystem::create_directories(data);
            std::ofstream(data / "printers.json", std::ios::binary) << *c.file;
        }
        ASSERT_TRUE(setup_app(app));
        auto state = app.try_state<printing::PrinterState>();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->settings_path, data / "printers.json");
        EXPECT_EQ(state->print_dir, *app.paths().cache_dir() / "print");
        // Set-up only works out the path of the print folder; it does not create it.
        EXPECT_FALSE(std::filesystem::exists(state->print_dir));
        EXPECT_EQ(state->snapshot(), c.expected);
        // The file must keep its exact bytes, so that a hand edit with a mistake in it is not lost
        // by starting the program; without a file, none is written.
        if (c.file) EXPECT_EQ(test::read_file(data / "printers.json"), *c.file);
        else EXPECT_FALSE(std::filesystem::exists(data / "printers.json"));
    }
}

// Only the content goes and the folder stays. The job file is planted before setup_app, as a run
// that ended early would have left it.
TEST(SetupApp, RemovesThePageJobFilesAnEarlierRunLeftBehind) {
    auto test = test::TestApp::bare();
    auto& app = test->app();
    auto print_dir = *app.paths().cache_dir() / "print";
    std::filesystem::create_directories(print_dir);
    const auto left = print_dir / "0123456789abcdef0123456789abcdef.pdf";
    std::ofstream(left) << "an invoice that was being printed";
    ASSERT_TRUE(setup_app(app));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::is_directory(print_dir));
}

// Folders from the environment as the program resolves them: with HOME unset, a folder whose XDG variable
// is unset cannot be resolved.
TEST(SetupApp, ADataOrCacheFolderThatCannotBeResolvedStopsTheStart) {
    struct Case {
        const char* what;
        bool data;
        bool cache;
    };
    for (const auto& c : {Case{"no cache folder", true, false}, Case{"no data folder", false, true}}) {
        SCOPED_TRACE(c.what);
        test::TempDir root;
        // Copies the value, because the pointer from getenv may not survive the setenv and
        // unsetenv calls below. nullopt keeps "unset" apart from "set but empty", so that each
        // variable is put back as it was.
        auto keep = [](const char* name) {
            const char* v = std::getenv(name);
            return v ? std::optional<std::string>(v) : std::nullopt;
        };
        const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};
        std::optional<std::string> saved[4];
        // All four are saved before the first one is changed.
        for (int i = 0; i < 4; ++i) saved[i] = keep(names[i]);
        ::unsetenv("HOME");
        ::setenv("XDG_STATE_HOME", (root.path() / "state").c_str(), 1);
        if (c.data) ::setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        if (c.cache) ::setenv("XDG_CACHE_HOME", (root.path() / "cache").c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
        auto paths = platform::AppPaths::from_environment(std::string(context::config().identifier));
        // Put back before the first assertion, which could leave the test early and let later
        // tests run without HOME. The paths object already holds what it resolved, so setup_app
        // still meets the missing folder.
        for (int i = 0; i < 4; ++i) {
            if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
            else ::unsetenv(names[i]);
        }

        auto keychain = std::make_shared<platform::MemoryKeychain>();
        keychain->set_failing(true);  // no offline store, so only the printer state needs the folders
        platform::Services services{std::make_unique<platform::headless::HeadlessBackend>(), keychain,
                                    std::make_shared<platform::RecordingOpener>(), paths};
        auto app = std::make_shared<platform::App>(context::build_context(), std::move(services));
        auto result = setup_app(*app);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find("cannot be resolved"), std::string::npos) << result.error();
        // The failure comes before the printer state is registered and before a window is built.
        EXPECT_FALSE(app->try_state<printing::PrinterState>());
        EXPECT_TRUE(app->window_labels().empty());
    }
}

// The opener's answer is passed on as the result. A refused URL is not recorded, so the list holds
// just the first one.
TEST(OpenInBrowser, TellsWhetherTheOpenerAccepted) {
    auto test = test::TestApp::bare();
    EXPECT_TRUE(open_in_browser(test->app(), "https://app.example/desktop/sign-in"));
    test->opener().set_refusing(true);
    EXPECT_FALSE(open_in_browser(test->app(), "https://app.example/other"));
    EXPECT_EQ(test->opener().opened(), (std::vector<std::string>{"url:https://app.example/desktop/sign-in"}));
}

TEST(BuildApplication, SetupFailureFailsTheBuild) {
    test::TempDir root;
    auto backend = std::make_unique<platform::headless::HeadlessBackend>();
    // Set before the move: afterwards the backend belongs to the services and the test has no
    // pointer to it.
    backend->fail_window_creation(true);
    platform::Services services{std::move(backend), std::make_shared<platform::MemoryKeychain>(),
                                std::make_shared<platform::RecordingOpener>(),
                                platform::AppPaths::under(root.path(), "id")};
    auto app = build_application(std::move(services), build_context_on_thread());
    ASSERT_FALSE(app);
    // The set-up error comes through unchanged; the words "could not start" are added by run, not
    // here.
    EXPECT_EQ(app.error(), "the window could not be created");
}

// Step 13: the updater, only with a usable key and endpoint; otherwise the main window opens at once.
TEST(SetupApp, WithoutAUsableUpdaterKeyOrEndpointTheMainWindowOpensAtOnce) {
    struct Case {
        const char* pubkey;
        const char* endpoint;
    } cases[] = {
        {" \t\n ", "https://127.0.0.1:9/descargas/desktop/latest.json"},
        {"bm90IGEga2V5", "https://127.0.0.1:9/descargas/desktop/latest.json"},
        {nullptr, "not a url"},
    };
    for (const auto& c : cases) {
        context::Config config = context::config();
        // nullptr keeps the configured key, so that in the last case the endpoint alone rules the
        // updater out.
        if (c.pubkey) config.updater.pubkey = c.pubkey;
        config.updater.endpoint = c.endpoint;
        auto built = context::build_context();
        built.config = &config;
        auto test = test::TestApp::bare(built);
        ASSERT_TRUE(setup_app(test->app()));
        EXPECT_TRUE(test->window("main")) << c.endpoint;
        EXPECT_FALSE(test->window("updater"));
        // The updater state is registered even when there is no updater, and its status is still
        // the initial one.
        auto state = test->app().try_state<updater::State>();
        ASSERT_TRUE(state);
        EXPECT_EQ(updater::read_update_status(*state), updater::UpdateStatus{});
    }
}

// With an updater, an updater window that cannot be built stops the start: there is no fall-back.
TEST(SetupApp, AnUpdaterWindowThatCannotBeBuiltStopsTheStart) {
    context::Config config = context::config();
    // Only the endpoint is replaced; the configured key stays. Both are then usable, so setup_app
    // takes the updater's path and its window is the one that fails.
    config.updater.endpoint = "https://127.0.0.1:9/descargas/desktop/latest.json";
    auto built = context::build_context();
    built.config = &config;
    auto test = test::TestApp::bare(built);
    test->backend().fail_window_creation(true);
    auto result = setup_app(test->app());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the window could not be created");
    EXPECT_TRUE(test->backend().created().empty());
}

}  // namespace tk::app
