// A register that captures offline sales and pushes its outbox, run as a child process by the crash tests so
// that they can kill it with SIGKILL at any moment and start it again on the same database.
//
//   capture_driver DB API_BASE CA_FILE FIRST LAST PUSH_EVERY
//
// Opens the database with the test key, signs in user "u1" (an in-memory keychain), then for each sale
// number i from FIRST to LAST - 1 posts the sale through the offline answers with the Idempotency-Key
// "sale-<i>", as the page does, and writes "answered <i> <answer body>" to standard output once the answer
// is out; after every PUSH_EVERY answers it pushes the outbox and writes "pushed". At the end it pushes
// until nothing the service accepts is pending (at most 20 pushes) and writes "done". Exit codes other
// than 0 name the step that failed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "base/base64.hpp"
#include "base/time.hpp"
#include "faults/sale.hpp"
#include "gateway/server.hpp"
#include "gateway/session.hpp"
#include "gateway/upstream.hpp"
#include "offline/answers.hpp"
#include "offline/database.hpp"
#include "offline/outbox.hpp"
#include "platform/keychain.hpp"
#include "sync/push.hpp"

namespace {

using namespace tk;

void say(const std::string& line) {
    std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(9);
}

std::int64_t pending(offline::OfflineStore& store) {
    std::lock_guard lock(store.conn_mutex);
    return offline::count_outbox(*store.conn, "", "").pending;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    const std::string db = argv[1];
    const int first = std::atoi(argv[4]);
    const int last = std::atoi(argv[5]);
    const int push_every = std::max(1, std::atoi(argv[6]));

    std::ifstream ca_file(argv[3]);
    std::string ca{std::istreambuf_iterator<char>(ca_file), {}};
    auto options = gateway::program_client_options();
    options.root_certificates = ca;
    options.proxy = {};
    auto client = gateway::UpstreamClient::create(std::move(options));
    if (!client) return 3;

    platform::MemoryKeychain keychain;
    gateway::Server server;
    server.api_base = argv[2];
    server.client = *client;
    server.session.store = std::make_unique<gateway::KeychainTokenStore>(keychain, "tk.faults");
    gateway::store_tokens(server.session, {faults::access_token("u1"), "r1", base::now_secs() + 3600, true});
    auto opened = offline::open_offline_store(db, faults::db_key);
    if (!opened) return 4;
    server.offline_store.conn = std::move(*opened);

    int answered = 0;
    for (int i = first; i < last; ++i) {
        auto reply = offline::answer_offline(offline::OfflineRequest{
            .method = "POST", .store = server.offline_store, .company = std::string(faults::company), .user_id = "u1",
            .segments = {"companies", std::string(faults::company), "invoices"}, .query = "",
            .body = faults::sale_body(i), .idempotency_key = faults::sale_key(i), .language = std::nullopt});
        if (reply.status != 202) return 5;
        say("answered " + std::to_string(i) + " " + reply.body);
        if (++answered % push_every == 0) {
            sync::push_outbox(server);
            say("pushed");
        }
    }
    for (int round = 0; round < 20 && pending(server.offline_store) > 0; ++round) sync::push_outbox(server);
    say("done");
    return 0;
}
