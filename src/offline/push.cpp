/*
 * Sends the signed-in user's waiting rows upstream and records what became of each. push_outbox
 * copies the pending rows under conn_mutex, then sends them with the lock released, so a slow
 * network does not hold up the database. decide_push_answer turns each answer into a decision, and
 * update_row writes it only if the row is still pending. A row whose answer is lost or not
 * recorded stays pending and goes out again with the same key.
 */
#include "offline/push.hpp"

#include <array>
#include <set>

#include "base/text.hpp"
#include "offline/database.hpp"
#include "offline/outbox.hpp"
#include "offline/send.hpp"
#include "offline/statement.hpp"
#include "offline/sync.hpp"
#include "server/server.hpp"
#include "server/session.hpp"

namespace tk::offline {

namespace {

// Refusals for a state of the company that can change (its fiscal set-up, an open shift): the row waits.
constexpr std::array<std::string_view, 5> kWaitingCodes = {"ECF_NOT_LINKED", "ECF_NO_SEQUENCE", "ECF_UNAVAILABLE",
                                                          "OFFLINE_NO_SHIFT", "ECF_NOT_CONFIGURED"};

// Gives "" for a non-object, a missing member or one that is not a string, so odd answers need no
// special handling by the callers.
std::string string_member(const nlohmann::json& answer, const char* name) {
    if (!answer.is_object()) return {};
    auto it = answer.find(name);
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns rows of all users; push_outbox picks out its own. Rows captured after this read wait for
// the next push.
std::vector<OutboxRow> pending_rows(OfflineStore& store) {
    std::lock_guard lock(store.conn_mutex);
    if (!store.conn) return {};
    std::string sql = "SELECT " + std::string(outbox_columns) + " FROM outbox WHERE status = 'pending' ORDER BY id";
    return query_outbox_rows(*store.conn, sql, {});
}

// Every update names the row's state as it was read: a row that another push (the close guard beside a sync
// pass) has already settled keeps that outcome, so an issued row never turns failed, nor is counted twice.
void update_row(OfflineStore& store, std::string_view sql, std::int64_t id, std::string_view second,
                std::optional<std::string_view> third = std::nullopt) {
    std::lock_guard lock(store.conn_mutex);
    if (!store.conn) return;
    Statement update(*store.conn, sql);
    update.bind(1, id).bind(2, second);
    // Bound only when given, since the retry and refusal statements have no ?3.
    if (third) update.bind(3, *third);
    (void)update.run();
}

}  // namespace

// Both parts are stored with the row, so the key is the same after a restart: ref "ab12" without a
// page key gives "offline-ab12".
std::string push_key(const OutboxRow& row) {
    return row.idempotency_key.empty() ? "offline-" + row.ref : row.idempotency_key;
}

PushDecision decide_push_answer(std::uint16_t status, const nlohmann::json& answer) {
    if (status >= 200 && status <= 299) {
        auto pointer = nlohmann::json::json_pointer("/offline/status");
        // contains comes first because operator[] on a const value must not be given a path that
        // is missing.
        if (answer.is_object() && answer.contains(pointer) && answer[pointer].is_string()) {
            const auto& state = answer[pointer].get_ref<const std::string&>();
            if (state == "discarded" || state == "held") return PushDecision::held;
        }
        // Without a held or discarded state the status code decides: 202 is held, 200 or 201 is
        // issued.
        return status == 202 ? PushDecision::held : PushDecision::issued;
    }
    std::string code = string_member(answer, "code");
    if (status >= 500) return PushDecision::retry_later;
    // These statuses concern the session, the account or the timing rather than the row's content,
    // so the row is kept for later.
    if (status == 401 || status == 402 || status == 403 || status == 408 || status == 429)
        return PushDecision::retry_later;
    if (status == 409) return code == "OFFLINE_REF_TAKEN" ? PushDecision::refused : PushDecision::retry_later;
    // Reached by the remaining statuses: a 422 with "ECF_NO_SEQUENCE" waits, while a 422 with an
    // unknown code or none is refused.
    for (auto waiting : kWaitingCodes)
        if (code == waiting) return PushDecision::retry_later;
    return PushDecision::refused;
}

void push_outbox(server::Server& server) {
    auto session = server::read_session(server.session);
    if (!session) return;
    auto user = server::user_id_from_token(session->access_token);
    if (!user) return;
    auto& store = server.offline_store;

    std::set<std::string> blocked;
    std::set<std::string> pushed;
    for (const auto& row : pending_rows(store)) {
        if (row.user_id != *user) continue;
        if (blocked.contains(row.company)) continue;
        // A sign-out, or another user signing in, during the push stops it: the rows wait for their user.
        auto answer = send_upstream(server, "POST", "/" + row.path, row.body, push_key(row), row.user_id);
        // No answer ends the push for every company, and the row keeps its status and attempts.
        // Companies already accepted are still refreshed after the loop.
        if (!answer) {
            note_send_failure(server, answer.error());
            break;
        }
        // The text is made valid UTF-8 before it is stored as the answer; read_outbox_row would
        // otherwise reject the row from then on.
        std::string text = base::utf8_lossy(answer->body);
        auto json = parse_json(text).value_or(nullptr);
        auto decision = decide_push_answer(answer->status, json);
        switch (decision) {
        case PushDecision::issued:
        case PushDecision::held:
            update_row(store,
                       "UPDATE outbox SET status = ?2, answer = ?3, last_error = '', attempts = attempts + 1 "
                       "WHERE id = ?1 AND status = 'pending'",
                       row.id, decision == PushDecision::held ? outbox_held : outbox_issued, text);
            pushed.insert(row.company);
            break;
        case PushDecision::retry_later:
            update_row(store,
                       "UPDATE outbox SET attempts = attempts + 1, last_error = ?2 WHERE id = ?1 AND status = 'pending'",
                       row.id, string_member(json, "error"));
            // Keeps the company's order without stopping the others: with rows 1 (A), 2 (B) and 3
            // (A), if 1 must wait, 2 is still sent and 3 is skipped.
            blocked.insert(row.company);
            break;
        // A refusal does not block the company: the row leaves the queue as failed and the
        // company's later rows are still sent.
        case PushDecision::refused:
            update_row(store,
                       "UPDATE outbox SET status = 'failed', attempts = attempts + 1, last_error = ?2 "
                       "WHERE id = ?1 AND status = 'pending'",
                       row.id, string_member(json, "error"));
            break;
        }
    }
    // Done once per company after the loop, however many of its rows were accepted.
    for (const auto& company : pushed) refresh_company_cache(server, company);
}

}  // namespace tk::offline
