#include "platform/gio_opener.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "support/temp_dir.hpp"

namespace tk::platform {

namespace {

// GDBus checks incoming arguments against this description before calling the handler, so the
// handler can unpack them as a string array and a string without testing their types.
constexpr const char* kFileManagerXml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
  </interface>
</node>)";

// A file manager on the test session bus that records what it is asked to show. A slow one holds each call
// unanswered until release().
class FakeFileManager {
public:
    explicit FakeFileManager(bool slow = false) : slow_(slow) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<bool> owned;
        thread_ = std::thread([this, &owned] {
            g_main_context_push_thread_default(context_);
            bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            if (!bus_) {
                owned.set_value(false);
                return;
            }
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   GDBusMethodInvocation* invocation, gpointer self) {
                    GVariantIter* uris = nullptr;
                    const gchar* startup = nullptr;
                    g_variant_get(parameters, "(as&s)", &uris, &startup);
                    const gchar* uri = nullptr;
                    auto* fake = static_cast<FakeFileManager*>(self);
                    std::lock_guard guard(fake->mutex_);
                    while (g_variant_iter_loop(uris, "&s", &uri)) fake->shown_.emplace_back(uri);
                    g_variant_iter_free(uris);
                    if (fake->slow_)
                        fake->held_.push_back(invocation);
                    else
                        g_dbus_method_invocation_return_value(invocation, nullptr);
                },
                nullptr, nullptr, {}};
            registration_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                              &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint32 result = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            owned.set_value(result == 1);
            g_main_loop_run(loop_);
            g_dbus_connection_unregister_object(bus_, registration_);
            g_object_unref(bus_);
            g_main_context_pop_thread_default(context_);
        });
        ok_ = owned.get_future().get();
    }
    ~FakeFileManager() {
        if (ok_) g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool ok() const { return ok_; }
    std::vector<std::string> shown() {
        std::lock_guard guard(mutex_);
        return shown_;
    }
    // Answers the held calls, from the file manager's own thread.
    void release() {
        g_main_context_invoke(
            context_,
            [](gpointer self) -> gboolean {
                auto* fake = static_cast<FakeFileManager*>(self);
                std::lock_guard guard(fake->mutex_);
                for (auto* invocation : fake->held_) g_dbus_method_invocation_return_value(invocation, nullptr);
                fake->held_.clear();
                return G_SOURCE_REMOVE;
            },
            this);
    }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    GDBusConnection* bus_ = nullptr;
    guint registration_ = 0;
    std::thread thread_;
    bool ok_ = false;
    bool slow_ = false;
    std::mutex mutex_;
    std::vector<std::string> shown_;
    std::vector<GDBusMethodInvocation*> held_;
};

// An opener whose launches are recorded instead of made, and whose reveals report how they ended.
struct WatchedOpener {
    std::vector<std::string> launched;
    std::vector<bool> reveals;  // shown by the file manager, or not
    GioOpener opener{[this](const std::string& uri) -> std::expected<void, std::string> {
                         launched.push_back(uri);
                         return {};
                     },
                     [this](bool shown) { reveals.push_back(shown); }};

    // Runs this thread's main context, where the reveal's steps run, until the condition holds (bounded).
    static bool run_until(const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Wakes the loop now and then to look at a condition that another thread makes true.
        guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        while (!condition() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
        g_source_remove(tick);
        return condition();
    }
    bool wait_for_reveal() {
        return run_until([this] { return !reveals.empty(); });
    }
};

std::filesystem::path document_in(const test::TempDir& dir) {
    auto file = dir.path() / "factura 7.pdf";
    std::ofstream(file) << "%PDF";
    return file;
}

}  // namespace

TEST(GioOpener, RevealsAFileThroughTheFileManager) {
    FakeFileManager file_manager;
    ASSERT_TRUE(file_manager.ok()) << "no session bus, or the file manager name is taken";
    test::TempDir dir;
    WatchedOpener watched;
    ASSERT_TRUE(watched.opener.reveal_path(document_in(dir)));
    ASSERT_TRUE(watched.wait_for_reveal());
    EXPECT_EQ(watched.reveals, std::vector<bool>{true});
    EXPECT_EQ(file_manager.shown(), std::vector<std::string>{"file://" + dir.path().string() + "/factura%207.pdf"});
    EXPECT_TRUE(watched.launched.empty());
}

TEST(GioOpener, TheRevealDoesNotWaitForASlowFileManager) {
    FakeFileManager file_manager(/*slow=*/true);
    ASSERT_TRUE(file_manager.ok()) << "no session bus, or the file manager name is taken";
    test::TempDir dir;
    WatchedOpener watched;
    ASSERT_TRUE(watched.opener.reveal_path(document_in(dir)));
    // The call came back while the file manager still holds the request; it answers only now, and that
    // answer is the reveal's outcome (a call that had waited for it would have timed out and opened the
    // folder instead).
    ASSERT_TRUE(WatchedOpener::run_until([&] { return file_manager.shown().size() == 1; }));
    file_manager.release();
    ASSERT_TRUE(watched.wait_for_reveal());
    EXPECT_EQ(watched.reveals, std::vector<bool>{true});
    EXPECT_TRUE(watched.launched.empty());
}

TEST(GioOpener, WithoutAFileManagerTheFolderOpens) {
    test::TempDir dir;
    WatchedOpener watched;
    ASSERT_TRUE(watched.opener.reveal_path(document_in(dir)));
    ASSERT_TRUE(watched.wait_for_reveal());
    EXPECT_EQ(watched.reveals, std::vector<bool>{false});
    EXPECT_EQ(watched.launched, std::vector<std::string>{"file://" + dir.path().string()});
}

TEST(GioOpener, AUrlWithoutAHandlerIsAnError) {
    GioOpener opener;
    EXPECT_FALSE(opener.open_url("tk-no-such-scheme-handler:x"));
}

}  // namespace tk::platform
