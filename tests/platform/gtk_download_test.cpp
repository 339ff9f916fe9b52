// A download on the real WebKitGTK backend (a blob the page saves): the hook's chosen path is where the file
// lands, and the finished event reports that same path.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

#include "gtk_test_app.hpp"
#include "base/text.hpp"
#include "platform/app.hpp"
#include "support/temp_dir.hpp"

namespace tk::platform {

namespace {

constexpr const char* kPage = R"(<!doctype html><body><script>
const link = document.createElement('a');
link.href = URL.createObjectURL(new Blob(['downloaded bytes'], {type: 'application/octet-stream'}));
link.download = 'report.txt';
document.body.appendChild(link);
link.click();
</script>)";

}  // namespace

TEST(GtkDownload, TheFileLandsAtTheChosenPath) {
    test::TempDir dir;
    auto made = make_gtk_app(dir.path(), "download-test");
    ASSERT_TRUE(made) << made.error();
    auto app = *made;

    const auto chosen = dir.path() / "folder with space" / "chosen ñ.txt";
    std::filesystem::create_directories(chosen.parent_path());
    std::vector<DownloadEvent> events;
    WindowOptions options;
    options.label = "main";
    // A page of its own: the tk scheme belongs to the process's first test application.
    options.url = "data:text/html;charset=utf-8," + base::percent_encode(kPage);
    options.hooks.on_download = [&](Window&, DownloadEvent& event) {
        if (event.kind == DownloadEvent::Kind::requested) event.destination = chosen;
        events.push_back(event);
        if (event.kind == DownloadEvent::Kind::finished) app->exit(0);
        return true;
    };
    ASSERT_TRUE(app->build_window(options));
    g_timeout_add_seconds(30, [](gpointer data) -> gboolean {
        static_cast<App*>(data)->exit(2);
        return G_SOURCE_REMOVE;
    }, app.get());

    ASSERT_EQ(app->run(), 0) << "the download did not finish in time";
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, DownloadEvent::Kind::requested);
    EXPECT_TRUE(events[0].url.starts_with("blob:")) << events[0].url;
    EXPECT_EQ(events[0].suggested_name, "report.txt");
    EXPECT_EQ(events[1].kind, DownloadEvent::Kind::finished);
    EXPECT_TRUE(events[1].success);
    EXPECT_EQ(events[1].destination, chosen);
    EXPECT_EQ(test::read_file(chosen), "downloaded bytes");
}

}  // namespace tk::platform
