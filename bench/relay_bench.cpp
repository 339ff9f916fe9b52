// A relayed GET (route_request: the relay's checks, the bearer token, the upstream call through the shared
// client, the reply rules and the offline cache write) against a direct libcurl GET of the same answer from
// the same local fake upstream over a kept-alive TLS connection.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "base/base64.hpp"
#include "base/time.hpp"
#include "gateway/session.hpp"
#include "ratio.hpp"
#include "server/router.hpp"
#include "support/fake_upstream.hpp"
#include "support/test_app.hpp"
#include "support/test_tls.hpp"

namespace {

using tk::test::FakeReply;

// A list page of 20 items, about 4 KB, as the item list of the page asks for it.
std::string items_page() {
    std::string body = R"({"data":[)";
    for (int i = 0; i < 20; ++i) {
        // The comma goes before every item but the first, as JSON allows none after the last.
        if (i > 0) body += ',';
        // 10 + i runs from 10 to 29, so the barcode keeps 13 digits.
        body += R"({"id":"itm_)" + std::to_string(i) + R"(","name":"Artículo de prueba número )" + std::to_string(i) +
                R"(","number":)" + std::to_string(i) +
                R"(,"barcode":"74600010000)" + std::to_string(10 + i) +
                R"(","category_id":"cat_1","price_cents":4500,"is_active":true,"tracks_inventory":true,"on_hand_milli":120000})";
    }
    return body + R"(],"next_page":null})";
}

// One upstream and one signed-in application for both benchmarks, so that the relayed and the
// direct GET fetch the same body.
struct Fixture {
    tk::test::FakeUpstream fake;
    std::unique_ptr<tk::test::TestApp> test = tk::test::TestApp::build();
    Fixture() {
        // Registered by path alone, while both benchmarks ask for it with ?limit=20.
        fake.route("GET", "/companies/7/items", FakeReply::json(200, items_page()));
        test->use_upstream(fake.base());
        std::string access = "h." + tk::base::base64url_encode(R"({"sub":"u1"})") + ".s";
        tk::gateway::store_tokens(test->server().session, {access, "r", tk::base::now_secs() + 86400, false});
    }
};

Fixture& fixture() {
    static Fixture* value = new Fixture();  // lives until the process ends
    return *value;
}

void BM_RelayedGet(benchmark::State& state) {
    auto& f = fixture();
    // What follows /api/backend is the same path and query that the direct GET uses. The request
    // is built once, outside the measured loop.
    tk::base::Request request{"GET", "tk://localhost/api/backend/companies/7/items?limit=20", {}, {}};
    for (auto _ : state) {
        // A plain function call: no socket lies between the benchmark and the relay, just the one
        // to the upstream.
        auto reply = tk::server::route_request(f.test->app(), f.test->server(), request);
        if (reply.status != 200) state.SkipWithError("relay failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_RelayedGet)->UseRealTime();

// libcurl may deliver a body in several pieces, hence the append. Returning anything but the
// number of bytes received would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void BM_DirectCurlGet(benchmark::State& state) {
    auto& f = fixture();
    const std::string& ca = tk::test::test_certificates().ca_pem;
    CURL* easy = curl_easy_init();
    std::string url = f.fake.base() + "/companies/7/items?limit=20";
    // With NOCOPY libcurl keeps the pointer, so the certificate text must outlive the transfers.
    curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    // libcurl does not copy this list either; it is freed after the last transfer.
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer token");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    std::string body;
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    // Reusing one handle lets libcurl keep the connection open, so the TLS handshake falls on the
    // first iteration alone.
    for (auto _ : state) {
        // collect appends, so without this the bodies would pile up.
        body.clear();
        if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("direct GET failed");
        benchmark::DoNotOptimize(body);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
}
BENCHMARK(BM_DirectCurlGet)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // 500 us relayed against 400 us direct would just meet 1.25.
    return tk::bench::run_with_figures(argc, argv,
                                       {{"relayed GET of a 20-item list page, kept-alive TLS / direct libcurl GET",
                                         "BM_RelayedGet/real_time", "BM_DirectCurlGet/real_time", 1.25}});
}
