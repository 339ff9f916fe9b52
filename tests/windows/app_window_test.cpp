/*
 * Builds the program's windows on a test app whose fake windows and opener record what they are
 * asked to do, then reads those records back. It covers the options shared by app windows, links
 * that leave for the browser or open a page window, and bringing the main window to the front.
 * Page windows asked for through a window's hook appear later and must be waited for, while direct
 * calls to open_page_window are checked as soon as they return. Work posted to the main thread has
 * to be flushed before its effect is read.
 */
#include "windows/app_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/test_app.hpp"
#include "windows/downloads.hpp"
#include "windows/navigation.hpp"

namespace tk::windows {

namespace {

// Page windows are built by runtime tasks: wait (bounded) until the application has `count` of them.
std::vector<std::string> wait_for_page_windows(platform::App& app, std::size_t count) {
    // A steady clock keeps the limit at ten seconds even if the system time is changed meanwhile.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::vector<std::string> pages;
        for (const auto& label : app.window_labels())
            if (label.starts_with("page-")) pages.push_back(label);
        // Past the deadline it returns what there is, so a caller must check the size before
        // indexing. It can also return more than count.
        if (pages.size() >= count || std::chrono::steady_clock::now() > deadline) return pages;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The form of a random UUID in lower case: the third group starts with the version digit 4, the
// fourth with 8, 9, a or b.
const std::regex kPageLabel("page-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

}  // namespace

TEST(BuildAppWindow, MainWindowWithTheCommonLookAndHooks) {
    auto test = test::TestApp::bare();
    auto& app = test->app();
    // A bare app has no registry of downloads yet; building the first window adds it.
    EXPECT_FALSE(app.try_state<Downloads>());
    ASSERT_TRUE(build_app_window(app, "main", "/"));
    auto downloads = app.try_state<Downloads>();
    EXPECT_TRUE(downloads);

    const auto& options = test->window("main")->options();
    EXPECT_EQ(options.url, "tk://localhost/");
    EXPECT_EQ(options.title, "Tandeko");
    EXPECT_EQ(options.inner_size, (platform::Size{1280, 820}));
    EXPECT_EQ(options.min_inner_size, (platform::Size{1024, 700}));
    EXPECT_TRUE(options.title_hidden);
    EXPECT_TRUE(options.transparent_title_bar);
    EXPECT_EQ(options.background, (platform::Color{255, 255, 255, 255}));
    EXPECT_EQ(options.appearance, platform::Appearance::light);
    EXPECT_TRUE(options.visible);
    EXPECT_FALSE(options.hooks.on_page_load);

    // The hooks are the navigation ones: an outside link goes to the browser, the page stays.
    auto main = test->window("main");
    // False means the window did not follow the link. The address then has to show up at the
    // opener, while the program's own address is followed and becomes the window's url.
    EXPECT_FALSE(main->navigate("https://www.example.com/"));
    EXPECT_TRUE(main->navigate("tk://localhost/items"));
    EXPECT_EQ(main->url(), "tk://localhost/items");
    EXPECT_EQ(test->opener().opened(), std::vector<std::string>{"url:https://www.example.com/"});

    // A second app window keeps the one Downloads registry.
    ASSERT_TRUE(build_app_window(app, "page-x", "/x"));
    EXPECT_EQ(app.try_state<Downloads>(), downloads);
}

TEST(OnNewWindow, OwnUrlOpensAPageWindowOnPathAndQueryEachTime) {
    auto test = test::TestApp::bare();
    ASSERT_TRUE(build_app_window(test->app(), "main", "/"));
    auto main = test->window("main");
    // The fragment is dropped and the query kept: "/a/b?x=1#f" opens "/a/b?x=1". The second,
    // identical request must give another window, not reuse the first.
    main->request_new_window("tk://localhost/a/b?x=1#f");
    main->request_new_window("tk://localhost/a/b?x=1#f");
    auto pages = wait_for_page_windows(test->app(), 2);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages[0], pages[1]);
    for (const auto& label : pages) {
        EXPECT_TRUE(std::regex_match(label, kPageLabel)) << label;
        auto page = test->window(label);
        EXPECT_EQ(page->options().url, "tk://localhost/a/b?x=1");
        EXPECT_EQ(page->options().title, "Tandeko");
        // A page window carries the hook itself, so its own links can open further pages.
        EXPECT_TRUE(page->options().hooks.on_new_window);
    }
    EXPECT_TRUE(test->opener().opened().empty());
}

TEST(OpenPageWindow, ATargetThatIsNoPathOfTheProgramIsDropped) {
    auto test = test::TestApp::bare();
    // Covers targets with a space, without a leading slash, empty, and with a control character. A
    // dropped target reports nothing to the caller, so only the missing window shows it.
    for (const char* target : {"a b", "tk:a b", "", "relative/path", "/with space", "/\x01"}) open_page_window(test->app(), target);
    EXPECT_TRUE(test->app().window_labels().empty());
    // The program goes on: the next good target opens.
    open_page_window(test->app(), "/ok");
    ASSERT_EQ(test->app().window_labels().size(), 1u);
}

TEST(OpenPageWindow, AWindowThatCannotBeBuiltLeavesNothing) {
    auto test = test::TestApp::bare();
    // The target is good here, so the failing backend is the only reason why no window appears.
    test->backend().fail_window_creation(true);
    open_page_window(test->app(), "/x");
    EXPECT_TRUE(test->app().window_labels().empty());
}

TEST(FocusMainWindow, RestoresAndFocusesButNeverShows) {
    auto test = test::TestApp::bare();
    auto& app = test->app();
    ASSERT_TRUE(build_app_window(app, "main", "/"));
    auto main = test->window("main");
    main->minimize();
    ASSERT_TRUE(main->hide());
    // The join puts the focus work in the main thread's queue before the synchronous call below,
    // which therefore returns only after it has run.
    std::thread([&] { focus_main_window(app); }).join();  // from any thread: posted to the main thread
    app.run_on_main_sync([] {});                           // the posted work has run
    // The first entry is the test's own hide. No "show" may follow it: a hidden window is restored
    // and focused but stays hidden.
    EXPECT_EQ(main->calls(), (std::vector<std::string>{"hide", "unminimize", "focus"}));
    EXPECT_FALSE(main->is_minimized());
    EXPECT_FALSE(main->is_visible());
}

TEST(FocusMainWindow, WithoutAMainWindowNothingHappens) {
    auto test = test::TestApp::bare();
    platform::WindowOptions updater;
    // The only window has another label, so its empty list of calls shows that no other window is
    // focused in place of the main one.
    updater.label = "updater";
    updater.url = "tk://localhost/_updater";
    ASSERT_TRUE(test->app().build_window(updater));
    focus_main_window(test->app());
    test->app().run_on_main_sync([] {});
    EXPECT_TRUE(test->window("updater")->calls().empty());
}

}  // namespace tk::windows
