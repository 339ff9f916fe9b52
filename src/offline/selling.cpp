#include "offline/selling.hpp"

#include <sqlite3.h>

#include <map>
#include <vector>

#include "base/json.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "offline/answers.hpp"
#include "offline/cache.hpp"
#include "offline/database.hpp"
#include "offline/outbox.hpp"
#include "offline/statement.hpp"
#include "server/reply.hpp"

namespace tk::offline {

namespace {

using nlohmann::json;

// The builtin reports overflow instead of running into the undefined behaviour of a signed sum;
// nothing means the result does not fit 64 bits.
std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

// Nothing on overflow, as for 0 minus the smallest 64-bit value, which has no positive
// counterpart.
std::optional<std::int64_t> checked_sub(std::int64_t a, std::int64_t b) {
    std::int64_t difference;
    if (__builtin_sub_overflow(a, b, &difference)) return std::nullopt;
    return difference;
}

std::string company_key(std::string_view prefix, std::string_view company) {
    return std::string(prefix) + std::string(company);
}

// check_offline_selling reads the shift under this key and enqueue_capture writes it there; the
// two must agree, or a capture would not see the cash of the one before.
std::string current_shift_key(std::string_view company) {
    return "companies/" + std::string(company) + "/cash-shifts/current";
}

// A kv value read as a signed 64-bit decimal; 0 when missing, not parsing or without a store.
std::int64_t kv_integer(OfflineStore& store, const std::string& key) {
    // Locks conn_mutex itself, so it is called before a capture takes that lock for its
    // transaction.
    std::lock_guard guard(store.conn_mutex);
    if (!store.conn) return 0;
    return base::parse_i64(kv_get(*store.conn, key).value_or("")).value_or(0);
}

// The member is the JSON boolean true.
bool is_true(const json& object, std::string_view key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A JSON null counts as absent, but false, 0 and "" count as present: {"credit": null} passes the
// sale check and {"credit": false} does not. The object must be a JSON object for a member to be
// found.
bool present_and_not_null(const json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// The checks of a sale body that keep offline sales to sales paid in full at the counter.
bool is_paid_in_full_sale(const json& body) {
    for (std::string_view key : {"credit", "quote_id", "order_id", "tab_id", "appointment_id", "pickup", "export_data"})
        if (present_and_not_null(body, key)) return false;

    auto payments = body.find("payments");
    // At least one payment is required, and one payment with another method refuses the whole
    // sale, even when the rest are cash.
    if (payments == body.end() || !payments->is_array() || payments->empty()) return false;
    for (const auto& payment : *payments) {
        if (!payment.is_object()) return false;
        auto method = json_text_field(payment, "method");
        if (method != "cash" && method != "card" && method != "transfer") return false;
    }

    auto lines = body.find("lines");
    if (lines == body.end() || !lines->is_array() || lines->empty()) return false;
    for (const auto& line : *lines) {
        // A line that is not an object has no members to check; complete_lines passes it on
        // unchanged.
        if (!line.is_object()) continue;
        for (std::string_view key : {"purchase_line_id", "tab_line_id", "charge_id"})
            if (present_and_not_null(line, key)) return false;
    }
    return true;
}

// The sale's lines completed from the catalog, and how much stock each tracked item loses (an item on two
// lines, the sum of both). Nothing when a quantity or the stock it leaves overflows.
struct CompletedLines {
    json lines = json::array();
    std::map<std::string, std::int64_t> lowered;  // item_id -> quantity_milli to take off its stock
};

std::optional<CompletedLines> complete_lines(OfflineStore& store, std::string_view company, const json& lines) {
    CompletedLines out;
    std::map<std::string, json> read;  // each item as first read, its stock lowered by the lines so far
    for (json line : lines) {
        bool has_item_id = line.is_object() && line.contains("item_id") && line["item_id"].is_string();
        std::string item_id = json_text_field(line, "item_id");
        std::optional<json> item;
        if (has_item_id) {
            if (auto seen = read.find(item_id); seen != read.end()) {
                item = seen->second;
            } else {
                std::lock_guard guard(store.conn_mutex);
                if (store.conn) item = item_by_id(*store.conn, company, item_id);
            }
        }
        if (item && item->is_object()) {
            auto price = line.find("unit_price_cents");
            if ((price == line.end() || price->is_null()) && item->contains("price_cents"))
                line["unit_price_cents"] = (*item)["price_cents"];
            if (is_true(*item, "tracks_inventory")) {
                std::int64_t quantity = json_integer_field(line, "quantity_milli");
                auto on_hand = checked_sub(json_integer_field(*item, "on_hand_milli"), quantity);
                auto total = checked_add(out.lowered[item_id], quantity);
                if (!on_hand || !total) return std::nullopt;
                (*item)["on_hand_milli"] = *on_hand;
                read[item_id] = *item;
                out.lowered[item_id] = *total;
            }
        }
        out.lines.push_back(std::move(line));
    }
    return out;
}

// Lowers the stock of one item as it stands now, inside the caller's transaction: a catalog page applied
// since the lines were completed keeps its price, name and stock. Only the body changes: on_hand_milli is
// none of the columns the searches read. An item gone from the catalog, or no longer tracked, has no stock to
// lower. Nothing when the stock it leaves overflows; false in the value when the write failed.
std::optional<bool> lower_stock(Connection& conn, std::string_view company, std::string_view id,
                                std::int64_t quantity) {
    auto item = item_by_id(conn, company, id);
    if (!item || !item->is_object() || !is_true(*item, "tracks_inventory")) return true;
    auto on_hand = checked_sub(json_integer_field(*item, "on_hand_milli"), quantity);
    if (!on_hand) return std::nullopt;
    (*item)["on_hand_milli"] = *on_hand;
    Statement update(conn, "UPDATE items SET body = ?3 WHERE company = ?1 AND id = ?2");
    return update.bind(1, company).bind(2, id).bind(3, compact_json(*item)).run();
}

// A capture's outbox row, the stock changes of its lines and the cached shift that shows its cash, committed
// together or not at all: a capture refused here, or whose write fails, changes no stock, and a crash right
// after the row's commit cannot leave the sale out of the register's expected cash. The caller holds
// conn_mutex.
std::expected<void, Refusal> enqueue_capture(Connection& conn, std::string_view company,
                                             const std::map<std::string, std::int64_t>& lowered,
                                             const NewOutboxRow& row, const std::optional<json>& shift) {
    if (!exec_batch(conn, "BEGIN IMMEDIATE")) return std::unexpected(refusal_register);
    auto fail = [&](Refusal refusal) -> std::expected<void, Refusal> {
        exec_batch(conn, "ROLLBACK");
        return std::unexpected(refusal);
    };
    for (const auto& [id, quantity] : lowered) {
        auto saved = lower_stock(conn, company, id, quantity);
        if (!saved) return fail(refusal_cash_only);
        if (!*saved) return fail(refusal_register);
    }
    if (!insert_outbox_row(conn, row)) return fail(refusal_register);
    if (shift && !cache_put(conn, current_shift_key(company), company, compact_json(*shift)))
        return fail(refusal_register);
    if (!exec_batch(conn, "COMMIT")) return fail(refusal_register);
    return {};
}

// "expected_cents" of the shift after adding amount; nothing on overflow.
std::optional<std::int64_t> expected_after(const json& shift, std::int64_t amount) {
    return checked_add(json_integer_field(shift, "expected_cents"), amount);
}

}  // namespace

// The checks run from the company's setting to the sync age to the shift, and the first that fails
// picks the message. Callers hold no conn_mutex, since kv_integer takes it.
std::expected<json, Refusal> check_offline_selling(OfflineStore& store, std::string_view company) {
    auto settings = cached_json(store, "companies/" + std::string(company) + "/settings");
    if (!settings || !is_true(*settings, "offline_sales_enabled")) return std::unexpected(refusal_not_enabled);

    // A company never synced reads as 0, which makes its age the whole time since 1970 and so
    // refuses it.
    std::int64_t last = kv_integer(store, company_key("synced:", company));
    auto age = checked_sub(static_cast<std::int64_t>(base::now_secs()), last);
    if (!age || *age > max_sync_age_secs) return std::unexpected(refusal_sync_age);

    auto shift = cached_json(store, current_shift_key(company));
    // Both captures read this id as a string without checking again, so the type is settled here.
    if (!shift || !shift->is_object() || !shift->contains("id") || !(*shift)["id"].is_string())
        return std::unexpected(refusal_register);
    return std::move(*shift);
}

std::expected<json, Refusal> capture_offline_sale(OfflineStore& store, std::string_view company,
                                                  std::string_view user_id, std::string_view body_text,
                                                  std::string_view idempotency_key) {
    std::lock_guard capture(store.capture_mutex);

    // 1. A capture already made with this key answers again, whatever became of its row.
    if (!idempotency_key.empty()) {
        std::lock_guard guard(store.conn_mutex);
        if (store.conn)
            if (auto row = find_outbox_row_by_key(*store.conn, company, "invoice", idempotency_key))
                return provisional_answer(row->ref, row->seq, row->captured_at);
    }

    // 2-3. A sale paid in full at the counter.
    auto body = base::parse_json_bounded(body_text);
    if (!body || !body->is_object() || !is_paid_in_full_sale(*body)) return std::unexpected(refusal_cash_only);

    // 4. The company may sell offline.
    auto shift = check_offline_selling(store, company);
    if (!shift) return std::unexpected(shift.error());
    std::string shift_id = (*shift)["id"].get<std::string>();

    // 5-6. Prices and stock from the catalog; 8. the totals. Every sum is checked before anything is written.
    auto completed = complete_lines(store, company, (*body)["lines"]);
    if (!completed) return std::unexpected(refusal_cash_only);
    (*body)["lines"] = std::move(completed->lines);
    std::int64_t total = json_integer_field(*body, "expected_total_cents");
    auto cash = cash_payment_total((*body)["payments"]);
    if (!cash || (*cash > 0 && !expected_after(*shift, *cash))) return std::unexpected(refusal_cash_only);

    // 7. The stamp.
    auto stamp = make_offline_stamp(store, company, shift_id);
    if (!stamp) return std::unexpected(refusal_register);
    (*body)["offline"] = stamp->object;

    // 9. The stock and the outbox row, together.
    NewOutboxRow row{std::string(company),
                     std::string(user_id),
                     "invoice",
                     "companies/" + base::encode_path_segment(company) + "/invoices",
                     compact_json(*body),
                     stamp->ref,
                     stamp->seq,
                     stamp->captured_at,
                     total,
                     std::string(idempotency_key)};
    // 10. The cash it brings shows in the register's expected cash, written with the row.
    std::optional<json> new_shift;
    if (*cash > 0)
        new_shift = shift_with_movement(std::move(*shift), "sale", *cash, "Ticket P-" + std::to_string(stamp->seq),
                                        stamp->ref, stamp->captured_at);
    {
        std::lock_guard guard(store.conn_mutex);
        if (!store.conn) return std::unexpected(refusal_register);
        if (auto queued = enqueue_capture(*store.conn, company, completed->lowered, row, new_shift); !queued)
            return std::unexpected(queued.error());
    }
    return provisional_answer(stamp->ref, stamp->seq, stamp->captured_at);
}

std::expected<json, Refusal> capture_cash_movement(OfflineStore& store, std::string_view company,
                                                   std::string_view user_id, std::string_view shift_id,
                                                   std::string_view body_text, std::string_view idempotency_key) {
    std::lock_guard capture(store.capture_mutex);

    // A movement already captured with this key is in the cached shift already: that shift answers again.
    if (!idempotency_key.empty()) {
        std::lock_guard guard(store.conn_mutex);
        if (store.conn && find_outbox_row_by_key(*store.conn, company, "cash_movement", idempotency_key)) {
            auto current = parse_json(cache_get(*store.conn, current_shift_key(company)));
            if (!current || !current->is_object()) return std::unexpected(refusal_register);
            return std::move(*current);
        }
    }

    auto body = base::parse_json_bounded(body_text);
    if (!body || !body->is_object()) return std::unexpected(refusal_cash_only);
    auto shift = check_offline_selling(store, company);
    if (!shift) return std::unexpected(shift.error());
    if ((*shift)["id"].get<std::string>() != shift_id) return std::unexpected(refusal_register);

    std::int64_t amount = json_integer_field(*body, "amount_cents");
    auto type_it = body->find("type");
    std::string type = type_it != body->end() && type_it->is_string() ? type_it->get<std::string>() : "withdrawal";
    std::string reason = json_text_field(*body, "reason");
    // A withdrawal takes the cash out; every other type brings it in.
    auto signed_amount = type == "withdrawal" ? checked_sub(0, amount) : std::optional(amount);
    if (!signed_amount || !expected_after(*shift, *signed_amount)) return std::unexpected(refusal_cash_only);

    auto stamp = make_offline_stamp(store, company, shift_id);
    if (!stamp) return std::unexpected(refusal_register);
    (*body)["offline"] = stamp->object;

    NewOutboxRow row{std::string(company),
                     std::string(user_id),
                     "cash_movement",
                     "companies/" + base::encode_path_segment(company) + "/cash-shifts/" +
                         base::encode_path_segment(shift_id) + "/movements",
                     compact_json(*body),
                     stamp->ref,
                     stamp->seq,
                     stamp->captured_at,
                     amount,
                     std::string(idempotency_key)};
    auto updated = shift_with_movement(std::move(*shift), type, *signed_amount, reason, stamp->ref, stamp->captured_at);
    {
        std::lock_guard guard(store.conn_mutex);
        if (!store.conn) return std::unexpected(refusal_register);
        if (auto queued = enqueue_capture(*store.conn, company, {}, row, updated); !queued)
            return std::unexpected(queued.error());
    }
    return std::move(updated.value());  // the sum was checked above
}

base::Response offline_refusal(server::RequestLanguage language, Refusal message) {
    return server::error_response(503, server::translate_message(language, message));
}

std::optional<OfflineStamp> make_offline_stamp(OfflineStore& store, std::string_view company,
                                               std::string_view shift_id) {
    OfflineStamp stamp;
    stamp.ref = base::uuid_v4();
    {
        // Reading the last number and writing the next happen under one lock, so two stamps cannot
        // read the same value. A missing or unreadable value counts as 0, so the first number is
        // 1.
        std::lock_guard guard(store.conn_mutex);
        if (store.conn) {
            auto key = company_key("seq:", company);
            auto last = base::parse_i64(kv_get(*store.conn, key).value_or("")).value_or(0);
            auto next = checked_add(last, 1);
            if (!next || !kv_set(*store.conn, key, std::to_string(*next))) return std::nullopt;
            stamp.seq = *next;
        } else {
            stamp.seq = 1;
        }
    }
    stamp.captured_at = base::format_utc_timestamp();

    std::string synced_at;
    std::string device_id;
    {
        std::lock_guard guard(store.conn_mutex);
        if (store.conn) {
            synced_at = kv_get(*store.conn, company_key("synced_at:", company)).value_or("");
            // The device id is made at the first stamp and read back afterwards; its key carries
            // no company, so all companies in the store share it.
            if (auto device = kv_get(*store.conn, "device")) {
                device_id = *device;
            } else {
                device_id = base::uuid_v4();
                kv_set(*store.conn, "device", device_id);
            }
        }
    }

    stamp.object = {
        {"ref", stamp.ref},           {"captured_at", stamp.captured_at}, {"shift_id", shift_id},
        {"device_id", device_id},     {"seq", stamp.seq},
    };
    // Left out, not sent empty, when no sync time is stored for the company.
    if (!synced_at.empty()) stamp.object["catalog_synced_at"] = synced_at;
    return stamp;
}

// Takes the shift by value and returns the changed copy, so nothing is saved until enqueue_capture
// writes it. amount is signed: negative takes cash out.
std::optional<json> shift_with_movement(json shift, std::string_view type, std::int64_t amount,
                                        std::string_view reason, std::string_view id, std::string_view created_at) {
    auto expected = expected_after(shift, amount);
    if (!expected || !shift.is_object()) return std::nullopt;
    shift["expected_cents"] = *expected;
    // id is the ref of the stamp, the same one sent in the captured body. Only a sale is given a
    // reference type, and its reference_id stays null.
    json entry = {
        {"id", id},
        {"type", type},
        {"amount_cents", amount},
        {"reference_type", type == "sale" ? "invoice" : ""},
        {"reference_id", nullptr},
        {"reason", reason},
        {"created_at", created_at},
        {"voided_at", nullptr},
        {"void_reason", ""},
        {"created_by", nullptr},
    };
    auto movements = shift.find("movements");
    // A missing "movements", or one that is no array, is replaced by an array holding just this
    // entry.
    if (movements != shift.end() && movements->is_array())
        movements->push_back(std::move(entry));
    else
        shift["movements"] = json::array({std::move(entry)});
    return shift;
}

// Built only from values kept in the outbox row, so a first capture and its repeat give the same
// answer: seq 7 gives "P-7" both times.
json provisional_answer(std::string_view ref, std::int64_t seq, std::string_view captured_at) {
    return {{"provisional", {{"ref", ref}, {"ticket", "P-" + std::to_string(seq)}, {"captured_at", captured_at}}}};
}

// Cash 500, card 300 and cash 200 give 700. Payments that are no array give 0, not nothing, so
// callers can tell no cash from an overflow.
std::optional<std::int64_t> cash_payment_total(const json& payments) {
    std::int64_t total = 0;
    if (!payments.is_array()) return total;
    for (const auto& payment : payments) {
        if (!payment.is_object() || json_text_field(payment, "method") != "cash") continue;
        auto sum = checked_add(total, json_integer_field(payment, "amount_cents"));
        if (!sum) return std::nullopt;
        total = *sum;
    }
    return total;
}

}  // namespace tk::offline
