/*
 * Checks how window positions are kept in a JSON file and given back when a window opens again.
 * The first tests call read_window_states and write_window_states directly; the fixture then runs
 * the plugin inside a TestApp, where closing the main window or ending the loop writes the file
 * and building a window labelled "main" reads it. The tests set a geometry, trigger a save, and
 * compare the file or the reopened window with it.
 */
#include "platform/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/run.hpp"
#include "platform/plugins.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "windows/app_window.hpp"

namespace tk::platform {

namespace {

// Makes the parent folder first, because an ofstream does not create folders and would fail
// without a word.
void write_text(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::filesystem::path state_file(App& app) { return *app.paths().config_dir() / kWindowStateFile; }

}  // namespace

// An entry needs whole-number x, y, width and height, with both sizes above zero; otherwise it is
// dropped alone, so "other" survives beside a "main" that is an array. The flag is lenient: a
// missing "maximized" or the text "yes" reads as false. A width of 99999999999 is past the 32-bit
// range and drops its entry. Text that is no JSON object gives an empty result, not an error.
TEST(WindowStateFile, ReadsOnlyUsableEntries) {
    test::TempDir dir;
    auto file = dir.path() / kWindowStateFile;
    const struct {
        const char* text;
        WindowStates expected;
    } cases[] = {
        {R"({"main":{"x":-40,"y":25,"width":1300,"height":880,"maximized":true}})", {{"main", {-40, 25, 1300, 880, true}}}},
        {R"({"main":{"x":1,"y":2,"width":3,"height":4}})", {{"main", {1, 2, 3, 4, false}}}},
        {R"({"main":{"x":1,"y":2,"width":0,"height":4}})", {}},
        {R"({"main":{"x":1,"y":2,"width":-3,"height":4}})", {}},
        {R"({"main":{"x":"1","y":2,"width":3,"height":4}})", {}},
        {R"({"main":{"x":1.5,"y":2,"width":3,"height":4}})", {}},
        {R"({"main":{"x":1,"y":2,"width":99999999999,"height":4}})", {}},
        {R"({"main":[1,2,3,4],"other":{"x":0,"y":0,"width":5,"height":6,"maximized":"yes"}})", {{"other", {0, 0, 5, 6, false}}}},
        {R"([1,2])", {}},
        {"not json", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        write_text(file, c.text);
        EXPECT_EQ(read_window_states(file), c.expected) << c.text;
    }
    EXPECT_TRUE(read_window_states(dir.path() / "missing.json").empty());
}

TEST(WindowStateFile, WritesWhatItReadsBackAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    auto file = dir.path() / "config" / kWindowStateFile;
    // The second entry sits on the limits: a negative x, a zero y and the smallest accepted size
    // of 1 by 1.
    WindowStates states{{"main", {10, 20, 1280, 820, false}}, {"x", {-5, 0, 1, 1, true}}};
    ASSERT_TRUE(write_window_states(file, states));
    EXPECT_EQ(read_window_states(file), states);
    // A write replaces the whole file and does not merge, so "x" is gone afterwards.
    ASSERT_TRUE(write_window_states(file, {{"main", {1, 1, 2, 2, false}}}));
    EXPECT_EQ(read_window_states(file), (WindowStates{{"main", {1, 1, 2, 2, false}}}));
    // Counts the folder's entries: one means that only the state file is left after two writes.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

// The plugin as the program registers it (filter: only "main").
class WindowStatePluginTest : public ::testing::Test {
protected:
    void SetUp() override { test_ = open(); }
    // With a window besides the main one, closing the main window does not end the program.
    static std::unique_ptr<test::TestApp> open() {
        auto test = test::TestApp::build();
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(windows::build_app_window(test->app(), "page-keep", "/"));
        return test;
    }
    std::unique_ptr<test::TestApp> test_;
};

TEST_F(WindowStatePluginTest, MainWindowReopensWhereItWasClosed) {
    auto& app = test_->app();
    auto main = test_->window("main");  // opened by the set-up step, nothing to restore on a first run
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->options().geometry);
    main->set_geometry({140, 90, 1400, 900, false});
    ASSERT_TRUE(main->close());
    EXPECT_EQ(read_window_states(state_file(app)), (WindowStates{{"main", {140, 90, 1400, 900, false}}}));

    ASSERT_TRUE(windows::build_app_window(app, "main", "/"));
    // The restored geometry arrives through the window's options at building, and the window
    // itself then reports the same numbers.
    EXPECT_EQ(test_->window("main")->options().geometry, (WindowGeometry{140, 90, 1400, 900, false}));
    EXPECT_EQ(test_->window("main")->geometry(), (WindowGeometry{140, 90, 1400, 900, false}));
}

TEST_F(WindowStatePluginTest, OtherWindowsNeverChangeTheFile) {
    auto& app = test_->app();
    test_->window("main")->set_geometry({1, 2, 1300, 800, true});
    ASSERT_TRUE(test_->window("main")->close());
    // Taken after the main window has closed, so it holds the saved state that the later closings
    // must leave alone.
    auto before = read_window_states(state_file(app));

    ASSERT_TRUE(windows::build_app_window(app, "page-1", "/p"));
    WindowOptions updater;
    updater.label = "updater";
    updater.url = "tk://localhost/_updater";
    ASSERT_TRUE(app.build_window(updater));
    EXPECT_FALSE(test_->window("page-1")->options().geometry);
    EXPECT_FALSE(test_->window("updater")->options().geometry);
    for (const char* label : {"page-1", "updater"}) {
        // A geometry unlike the main window's, so a wrong save would show in the comparison below.
        test_->window(label)->set_geometry({500, 500, 300, 300, false});
        ASSERT_TRUE(test_->window(label)->close());
    }
    EXPECT_EQ(read_window_states(state_file(app)), before);
}

TEST_F(WindowStatePluginTest, KeptWhenTheProgramEndsAndAHiddenMainWindowOpensShown) {
    auto& app = test_->app();
    auto main = test_->window("main");
    main->set_geometry({30, 40, 1500, 950, true});
    ASSERT_TRUE(main->hide());
    test_->stop_loop();  // the event loop ends with the window still standing
    EXPECT_EQ(read_window_states(state_file(app)), (WindowStates{{"main", {30, 40, 1500, 950, true}}}));

    auto next = open();
    // Closing comes before the file is written by hand: the close saves the window's own state and
    // would otherwise overwrite the text below.
    ASSERT_TRUE(next->window("main")->close());
    write_text(state_file(next->app()), "{\"main\":{\"x\":30,\"y\":40,\"width\":1500,\"height\":950,\"maximized\":true}}");
    ASSERT_TRUE(windows::build_app_window(next->app(), "main", "/"));
    // The file has no field for visibility, so a window hidden at the last save still opens shown.
    EXPECT_TRUE(next->window("main")->options().visible);
    EXPECT_TRUE(next->window("main")->is_visible());
    EXPECT_EQ(next->window("main")->geometry(), (WindowGeometry{30, 40, 1500, 950, true}));
}

}  // namespace tk::platform
