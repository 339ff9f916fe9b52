// The program's scheme on WebKitGTK. Per request: the body is read from WebKit's stream without blocking
// the main loop, the handler gets method, URI, headers and body on the main thread, and the reply is
// finished on the main thread exactly once, whichever thread hands it over. A reply body is handed to
// WebKit as a stream over the reply's own bytes, so even tens of megabytes are neither copied nor
// written in one go on the main thread.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <atomic>

#include "platform/app.hpp"
#include "platform/gtk/backend.hpp"
#include "platform/gtk/internal.hpp"
#include "platform/trace.hpp"

namespace tk::platform::gtk {

namespace {

constexpr std::size_t kBodyChunk = 256 * 1024;

struct SchemeEntry {
    GtkBackend* backend;
    SchemeHandler handler;
};

// One open request of a webview. Shared by the copies of its responder; the last one to go finishes a
// request that was never answered, so WebKit never waits forever.
class OpenRequest {
public:
    explicit OpenRequest(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~OpenRequest() {
        auto* request = request_;
        bool answered = answered_.load();
        post_to_main([request, answered] {
            if (!answered) {
                GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request was not answered");
                webkit_uri_scheme_request_finish_error(request, error);
                g_error_free(error);
            }
            g_object_unref(request);
        });
    }

    void answer(base::Response response, std::string trace_line) {
        if (answered_.exchange(true)) return;
        auto* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
        auto reply = std::make_shared<base::Response>(std::move(response));
        post_to_main([request, reply, trace_line = std::move(trace_line)] {
            int status = reply->status;
            finish(request, std::move(*reply));
            g_object_unref(request);
            if (!trace_line.empty()) trace(trace_line + " " + std::to_string(status));
        });
    }

private:
    static void finish(WebKitURISchemeRequest* request, base::Response response) {
        auto* body = new std::string(std::move(response.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer data) { delete static_cast<std::string*>(data); }, body);
        auto length = static_cast<gint64>(g_bytes_get_size(bytes));
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);

        WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, length);
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (auto type = response.headers.get("Content-Type"))
            webkit_uri_scheme_response_set_content_type(reply, std::string(*type).c_str());
        webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, reply);
        g_object_unref(reply);
    }

    WebKitURISchemeRequest* request_;
    std::atomic<bool> answered_{false};
};

// A request on its way to the handler: its body is read in chunks straight into the request's buffer.
struct Incoming {
    SchemeEntry* entry;
    std::shared_ptr<OpenRequest> open;
    base::Request request;
    GInputStream* body = nullptr;
    std::size_t filled = 0;
};

void dispatch(Incoming* incoming) {
    std::unique_ptr<Incoming> owned(incoming);
    if (owned->body) g_object_unref(owned->body);
    App* app = owned->entry->backend->app();
    std::string trace_line;
    if (tracing()) trace_line = "scheme " + owned->request.method + " " + owned->request.uri;
    auto open = owned->open;
    Responder responder = [open, trace_line](base::Response response) { open->answer(std::move(response), trace_line); };
    if (!app) {
        responder(base::Response{500, {}, {}});
        return;
    }
    owned->entry->handler(*app, std::move(owned->request), std::move(responder));
}

void read_next_chunk(Incoming* incoming);

void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    auto* incoming = static_cast<Incoming*>(data);
    GError* error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
        g_clear_error(&error);
        incoming->request.body.resize(incoming->filled);
        auto open = incoming->open;
        g_object_unref(incoming->body);
        delete incoming;
        open->answer(base::Response{400, {}, {}}, {});
        return;
    }
    incoming->filled += static_cast<std::size_t>(n);
    incoming->request.body.resize(incoming->filled);
    if (n == 0) {
        dispatch(incoming);
        return;
    }
    read_next_chunk(incoming);
}

void read_next_chunk(Incoming* incoming) {
    // The buffer is not touched again until the read has finished.
    incoming->request.body.resize(incoming->filled + kBodyChunk);
    g_input_stream_read_async(incoming->body, incoming->request.body.data() + incoming->filled, kBodyChunk,
                              G_PRIORITY_DEFAULT, nullptr, on_chunk, incoming);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* incoming = new Incoming{static_cast<SchemeEntry*>(data), std::make_shared<OpenRequest>(request), {}};
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    incoming->request.method = method ? method : "GET";
    incoming->request.uri = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer target) {
                static_cast<base::Headers*>(target)->add(name, value);
            },
            &incoming->request.headers);
    incoming->body = webkit_uri_scheme_request_get_http_body(request);
    if (!incoming->body) {
        dispatch(incoming);
        return;
    }
    read_next_chunk(incoming);
}

}  // namespace

void register_scheme_handler(GtkBackend& backend, const std::string& scheme, SchemeHandler handler) {
    WebKitWebContext* context = program_web_context();
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), on_scheme_request, new SchemeEntry{&backend, std::move(handler)},
        [](gpointer data) { delete static_cast<SchemeEntry*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tk::platform::gtk
