// The program's scheme on the real WebKitGTK backend, in the cases a page cannot be trusted to keep tidy: a
// reply handed over twice, a request dropped without a reply, a reply to a window that has gone.
#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "gtk_test_app.hpp"
#include "platform/app.hpp"
#include "support/temp_dir.hpp"

namespace tk::platform {

namespace {

void after(unsigned ms, std::function<void()> fn) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

constexpr const char* kPage = R"(<!doctype html><script>
(async () => {
  const twice = await fetch('/twice').then(r => r.text());
  const never = await fetch('/never').then(r => 'answered-' + r.status, () => 'failed');
  await fetch('/report?twice=' + twice + '&never=' + never);
  fetch('/held');
})();
</script>)";

}  // namespace

TEST(GtkScheme, EachRequestGetsOneReplyAndALateOneToAClosedWindowIsHarmless) {
    test::TempDir dir;
    auto made = make_gtk_app(dir.path(), "scheme-test");
    ASSERT_TRUE(made) << made.error();
    auto app = *made;

    std::vector<std::string> reports;
    Responder held;
    bool gone_before_reply = false, late_reply_sent = false;
    app->backend().register_scheme("tk", [&](App& a, base::Request request, Responder respond) {
        std::string path = request.uri.substr(std::string_view("tk://localhost").size());
        if (path == "/") {
            respond(base::Response{200, {{"Content-Type", "text/html"}}, kPage});
        } else if (path == "/twice") {
            // From two threads, one after the other: the page sees the first reply, whole.
            std::thread first([respond] { respond(base::Response{200, {{"Content-Type", "text/plain"}}, "first"}); });
            first.join();
            std::thread second([respond] { respond(base::Response{200, {{"Content-Type", "text/plain"}}, "second"}); });
            second.join();
        } else if (path == "/never") {
            // Dropped unanswered: the page's fetch fails instead of waiting forever.
        } else if (path.starts_with("/report?")) {
            reports.push_back(path.substr(8));
            respond(base::Response{204, {}, {}});
        } else if (path == "/held") {
            held = std::move(respond);
            (void)a.get_window("main")->close();
            after(500, [&] {
                gone_before_reply = a.get_window("main") == nullptr;
                std::thread([reply = std::move(held)] { reply(base::Response{200, {}, "too late"}); }).join();
                late_reply_sent = true;
                after(300, [&] { a.exit(0); });
            });
        } else {
            respond(base::Response{404, {}, {}});
        }
    });

    // A second window keeps the program running once the main one has closed.
    WindowOptions keeper;
    keeper.label = "keeper";
    keeper.url = "about:blank";
    ASSERT_TRUE(app->build_window(keeper));
    WindowOptions main;
    main.label = "main";
    main.url = "tk://localhost/";
    ASSERT_TRUE(app->build_window(main));
    after(60'000, [&] { app->exit(2); });

    EXPECT_EQ(app->run(), 0) << "the page did not get through its requests in time";
    EXPECT_EQ(reports, std::vector<std::string>{"twice=first&never=failed"});
    EXPECT_TRUE(gone_before_reply);
    EXPECT_TRUE(late_reply_sent);
}

}  // namespace tk::platform
