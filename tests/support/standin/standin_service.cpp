#include "support/standin/standin_service.hpp"

#include <httplib.h>
#include <openssl/pem.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "base/base64.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "support/standin/standin_catalog_sync.hpp"
#include "support/standin/standin_social.hpp"
#include "support/standin/standin_tls.hpp"

namespace tk::test {

namespace {

using nlohmann::json;

// In seconds, as it is added to now_secs(): an access token lasts 15 minutes.
constexpr std::uint64_t kAccessLifetime = 900;
// The one company id that both route guards let through; another id in the path gets a 404.
constexpr const char* kCompany = "7";

json demo_user() {
    return {{"id", "u_demo"}, {"email", kDemoEmail}, {"first_name", "Demo"}, {"last_name", "Tandeko"}};
}

// A negative on_hand marks an article without stock tracking: it is stored as 0 with
// tracks_inventory false, and sales then leave its count alone. Stock is in thousandths and prices
// in cents, so 120000 at 4500 means 120 units at 45.00.
json item(const char* id, int number, const char* name, const char* barcode, const char* category, int price,
          int on_hand) {
    return {{"id", id},          {"name", name},     {"number", number},   {"barcode", barcode},
            {"category_id", category}, {"price_cents", price}, {"is_active", true}, {"tracks_inventory", on_hand >= 0},
            {"on_hand_milli", on_hand < 0 ? 0 : on_hand}};
}

std::vector<json> demo_items() {
    return {
        item("itm_1", 1, "Arroz 1 lb", "7460001000011", "cat_granos", 4500, 120000),
        item("itm_2", 2, "Habichuelas rojas 1 lb", "7460001000028", "cat_granos", 6500, 80000),
        item("itm_3", 3, "Aceite de soya 32 oz", "7460001000035", "cat_despensa", 21000, 30000),
        item("itm_4", 4, "PIÑA", "7460001000042", "cat_frutas", 9000, 15000),
        item("itm_5", 5, "Café molido 1 lb", "7460001000059", "cat_despensa", 32500, 25000),
        item("itm_6", 6, "Agua 20 oz", "7460001000066", "cat_bebidas", 2500, 240000),
        item("itm_7", 7, "Recarga de saldo", "", "cat_servicios", 10000, -1),
        item("itm_8", 8, "Pan sobao", "7460001000080", "cat_panaderia", 1500, 60000),
    };
}

json client(const char* id, int number, const char* name, const char* document, bool final_consumer) {
    return {{"id", id},
            {"name", name},
            {"commercial_name", ""},
            {"display_name", name},
            {"document_number", document},
            {"number", number},
            {"is_final_consumer", final_consumer},
            {"is_active", true},
            {"price_list_id", nullptr}};
}

std::vector<json> demo_clients() {
    return {
        client("cli_1", 1, "Consumidor final", "", true),
        client("cli_2", 2, "Ana Pérez", "00112345678", false),
        client("cli_3", 3, "Ferretería Central", "131000001", false),
    };
}

std::string lower_utf8(std::string text) {
    // ASCII and the Spanish capitals are enough for the demo catalog.
    static const std::pair<const char*, const char*> pairs[] = {{"Á", "á"}, {"É", "é"}, {"Í", "í"}, {"Ó", "ó"},
                                                                {"Ú", "ú"}, {"Ñ", "ñ"}, {"Ü", "ü"}};
    // The lowercase letter does not contain the capital, so each replacement takes one match away
    // and the inner loop ends. "PIÑA" leaves here as "PIñA", and the ASCII letters follow below.
    for (auto [upper, lower] : pairs)
        for (std::size_t at; (at = text.find(upper)) != std::string::npos;) text.replace(at, std::string(upper).size(), lower);
    return base::ascii_lowercase(text);
}

// Case is folded but accents still count: "CAFÉ" finds "Café molido 1 lb", "cafe" does not. An
// empty needle is found in every text.
bool contains_folded(const std::string& haystack, const std::string& needle) {
    return lower_utf8(haystack).find(lower_utf8(needle)) != std::string::npos;
}

std::string now_text() { return base::format_utc_timestamp(); }

void reply_json(httplib::Response& res, int status, const json& value) {
    res.status = status;
    res.set_content(value.dump(), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
    reply_json(res, status, {{"error", message}});
}

json body_of(const httplib::Request& req) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which is not an
    // object. It then reads like an empty body, and the handlers answer with their ordinary
    // "missing field" errors.
    auto value = json::parse(req.body, nullptr, false);
    return value.is_object() ? value : json::object();
}

// A missing key, a null and a value of another type all read as "", so handlers can test a field
// without risking a JSON type exception.
std::string text(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only JSON integers count: 12 gives 12, while 12.5, "12" and a missing key give 0.
std::int64_t integer(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// One list page of `all`, starting at the page token (an offset).
json list_page(const std::vector<json>& all, const httplib::Request& req, std::size_t default_limit, std::size_t max_limit) {
    std::size_t limit = default_limit;
    // A limit of 0 or one that is not a number parses as 0 and is raised to 1, so a page with
    // records left always moves forward.
    if (req.has_param("limit")) limit = std::clamp<std::size_t>(std::strtoull(req.get_param_value("limit").c_str(), nullptr, 10), 1, max_limit);
    std::size_t offset = req.has_param("page") ? std::strtoull(req.get_param_value("page").c_str(), nullptr, 10) : 0;
    json data = json::array();
    for (std::size_t i = offset; i < all.size() && data.size() < limit; ++i) data.push_back(all[i]);
    // With 130 records and a limit of 60, offsets 0 and 60 name "60" and "120" as the next page;
    // offset 120 returns ten records and null. An offset past the end gives an empty page and
    // null.
    json next = offset + limit < all.size() ? json(std::to_string(offset + limit)) : json(nullptr);
    return {{"data", data}, {"next_page", next}};
}

}  // namespace

// server, port and state_file are set by the constructor before any request is served, and are
// read without the mutex afterwards.
struct StandinService::Impl {
    std::unique_ptr<httplib::SSLServer> server;
    int port = 0;
    std::thread thread;

    // Guards the records from here to next_id, since httplib runs handlers on several threads. It
    // is not recursive: issue_tokens, authorized, add_movement and save_state expect it to be held
    // and do not take it themselves.
    std::mutex mutex;
    std::map<std::string, std::uint64_t> access_tokens;  // token -> expiry
    std::map<std::string, std::string> refresh_tokens;   // token -> user id
    std::map<std::string, json> pending_accounts;        // e-mail -> registration
    std::vector<json> items = demo_items();
    std::vector<json> clients = demo_clients();
    CatalogLog catalog;
    // Empty when no shift is open, so there is at most one. Closing a shift empties it again, and
    // the closed record lives on only in the answer to that request.
    std::optional<json> shift;
    // Idempotency-Key header -> the invoice as first answered. A sale sent without a key is only
    // in the list below.
    std::map<std::string, json> invoices_by_key;
    std::vector<json> invoices;
    // Shared by shifts, movements and invoices, so the numbers within one kind have gaps. It is
    // saved with the state; starting again from 1 beside restored records would hand out ids
    // already in use.
    int next_id = 1;

    std::filesystem::path state_file;

    json state_json() const {
        json invoice_keys = json::object();
        for (const auto& [key, invoice] : invoices_by_key) invoice_keys[key] = invoice;
        // The shift is written as null when none is open. load_state takes only an object for it,
        // so null restores "no open shift".
        return {{"access_tokens", access_tokens}, {"refresh_tokens", refresh_tokens},
                {"pending_accounts", pending_accounts}, {"items", items}, {"clients", clients},
                {"catalog", catalog.to_json()}, {"shift", shift_json()}, {"invoices_by_key", invoice_keys},
                {"invoices", invoices}, {"next_id", next_id}};
    }

    // What a state file holds replaces the demo data member by member; a member it lacks keeps its default.
    void load_state() {
        std::ifstream in(state_file, std::ios::binary);
        // No file yet means a first start: the demo data stays, and the first save creates the
        // file.
        if (!in) return;
        auto saved = json::parse(in, nullptr, false);
        // Refusing to start keeps the file as it is; going on with the demo data would overwrite
        // it at the next save.
        if (!saved.is_object()) throw std::runtime_error("stand-in: " + state_file.string() + " is not a state file");
        auto read = [&](const char* key, auto& member) {
            // get_to converts to whatever type the member has, so this one lambda fills the maps,
            // the vectors and the counter. A value of the wrong type throws and ends the
            // construction.
            if (auto it = saved.find(key); it != saved.end() && !it->is_null()) it->get_to(member);
        };
        read("access_tokens", access_tokens);
        read("refresh_tokens", refresh_tokens);
        read("pending_accounts", pending_accounts);
        read("items", items);
        read("clients", clients);
        read("invoices_by_key", invoices_by_key);
        read("invoices", invoices);
        read("next_id", next_id);
        // Without a saved log this passes null, which from_json ignores, so the log stays as new.
        catalog.from_json(saved.value("catalog", json()));
        if (auto it = saved.find("shift"); it != saved.end() && it->is_object()) shift = *it;
    }

    // Written whole to a new file that then takes the old one's place, so a stop half-way never leaves half
    // a state. The caller holds the mutex.
    void save_state() const {
        if (state_file.empty()) return;
        auto partial = state_file;
        partial += ".new";
        {
            // The inner block closes the stream, and so flushes it, before the rename puts the
            // file in place.
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out << state_json().dump(1);
            // When writing has failed by this point the rename is skipped, and the previous state
            // file stays.
            if (!out) return;
        }
        std::error_code error;
        // The error_code overload does not throw, so a rename that fails leaves the old file and
        // the request is still answered.
        std::filesystem::rename(partial, state_file, error);
    }

    std::string new_id(const char* prefix) { return std::string(prefix) + std::to_string(next_id++); }

    json issue_tokens(const std::string& user_id) {
        std::string payload = json{{"sub", user_id}, {"exp", base::now_secs() + kAccessLifetime}}.dump();
        // Makes two tokens issued to one user within the same second differ; the rest of the token
        // would be identical.
        std::string random = base::hex_lower(base::random_bytes(12).value_or("standin-bytes"));
        // The token has the three-part form of a JWT, so a client can read sub and exp from it.
        // The server does not decode it: authorized looks up the whole string in access_tokens.
        std::string access = base::base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." +
                             base::base64url_encode(payload) + "." + random;
        std::string refresh = "rt_" + base::hex_lower(base::random_bytes(16).value_or("standin-refresh!"));
        access_tokens[access] = base::now_secs() + kAccessLifetime;
        refresh_tokens[refresh] = user_id;
        return {{"access_token", access}, {"refresh_token", refresh}, {"expires_in", kAccessLifetime}, {"user", demo_user()}};
    }

    // On false the 401 has already been written, so the caller must return without touching the
    // response.
    bool authorized(const httplib::Request& req, httplib::Response& res) {
        auto header = req.get_header_value("Authorization");
        if (header.starts_with("Bearer ")) {
            auto it = access_tokens.find(header.substr(7));
            // The expiry second itself no longer counts: a token that expires at 1000 is good at
            // 999 and refused at 1000.
            if (it != access_tokens.end() && it->second > base::now_secs()) return true;
        }
        reply_error(res, 401, "Sesión expirada.");
        return false;
    }

    json shift_json() const { return shift ? *shift : json(nullptr); }

    // Needs an open shift, as it dereferences shift unchecked. The amount is signed and added to
    // expected_cents: an opening of 100000, a sale of 9000 and a withdrawal of -5000 leave 104000
    // expected.
    void add_movement(const std::string& type, std::int64_t amount, const std::string& reference_type,
                      const std::string& reference_id, const std::string& reason, const std::string& created_at) {
        json movement{{"id", new_id("mov_")}, {"type", type}, {"amount_cents", amount}, {"reference_type", reference_type},
                      {"reference_id", reference_id}, {"reason", reason}, {"created_at", created_at},
                      {"voided_at", nullptr}, {"void_reason", nullptr}, {"created_by", "u_demo"}};
        (*shift)["movements"].push_back(movement);
        (*shift)["expected_cents"] = (*shift)["expected_cents"].get<std::int64_t>() + amount;
    }

    void routes();
    void auth_routes();
    void company_routes();
    void sale_routes();
};

// These routes take no bearer token, so they do not go through the guard of the other route
// groups; each handler that uses shared state locks the mutex itself.
void StandinService::Impl::auth_routes() {
    auto& s = *server;
    s.Get("/health", [](const httplib::Request&, httplib::Response& res) { reply_json(res, 200, {{"ok", true}}); });
    s.Post("/auth/login", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req);
        std::lock_guard guard(mutex);
        if (text(body, "email") == kDemoEmail && text(body, "password") == kDemoPassword)
            return reply_json(res, 200, issue_tokens("u_demo"));
        // An address still waiting for its code gets a 403 with verification_required, not the 401
        // below, so a client can tell the two apart and ask for the code.
        if (pending_accounts.count(text(body, "email")))
            return reply_json(res, 403, {{"error", "Confirma tu correo para entrar."},
                                         {"verification_required", true}, {"email", text(body, "email")}});
        reply_error(res, 401, "Correo o contraseña incorrectos.");
    });
    s.Post("/auth/refresh", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req);
        std::lock_guard guard(mutex);
        auto it = refresh_tokens.find(text(body, "refresh_token"));
        if (it == refresh_tokens.end()) return reply_error(res, 401, "Sesión expirada.");
        // Copied before the erase, which invalidates the iterator.
        std::string user = it->second;
        // A refresh token works once: the answer carries a new one, and sending the old one again
        // gets a 401.
        refresh_tokens.erase(it);
        reply_json(res, 200, issue_tokens(user));
    });
    s.Post("/auth/logout", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(mutex);
        // Erasing an unknown token does nothing, so logging out twice succeeds both times.
        refresh_tokens.erase(text(body_of(req), "refresh_token"));
        reply_json(res, 200, {{"ok", true}});
    });
    s.Post("/auth/register", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req);
        std::string email = text(body, "email");
        if (email.empty() || text(body, "password").size() < 8)
            return reply_error(res, 422, "La contraseña debe tener al menos 8 caracteres.");
        if (email == kDemoEmail) return reply_error(res, 409, "Ya existe una cuenta con ese correo.");
        // The checks above read only the request, so the lock is taken from here. Registering an
        // address again replaces its earlier entry.
        std::lock_guard guard(mutex);
        pending_accounts[email] = body;
        std::printf("tandeko-standin: code %s sent to %s\n", kDemoCode, email.c_str());
        // Standard output is buffered when it goes to a pipe or file; without the flush a script
        // waiting for the code would not see it yet.
        std::fflush(stdout);
        reply_json(res, 202, {{"verification_required", true}, {"email", email}});
    });
    s.Post("/auth/verify-email", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req);
        std::lock_guard guard(mutex);
        if (text(body, "code") != kDemoCode || !pending_accounts.count(text(body, "email")))
            return reply_error(res, 422, "El código no es correcto.");
        // The address gets no user of its own: it leaves the pending list, and the tokens issued
        // are the demo user's.
        pending_accounts.erase(text(body, "email"));
        reply_json(res, 200, issue_tokens("u_demo"));
    });
    s.Post("/auth/social", [](const httplib::Request&, httplib::Response& res) {
        reply_error(res, 401, "Este servicio de prueba no acepta cuentas de Apple o Google.");
    });
    for (const char* path : {"/auth/forgot-password", "/auth/resend-code"})
        s.Post(path, [](const httplib::Request&, httplib::Response& res) { reply_json(res, 200, {{"ok", true}}); });
    s.Post("/auth/reset-password", [](const httplib::Request& req, httplib::Response& res) {
        if (text(body_of(req), "code") != kDemoCode) return reply_error(res, 422, "El código no es correcto.");
        reply_json(res, 200, {{"ok", true}});
    });
    s.Get("/auth/registration", [](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, {{"open", true}, {"terms_version", "2026-01"}});
    });
    s.Get("/auth/invitation", [](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("token") != "demo-invite") return reply_error(res, 404, "La invitación no existe o venció.");
        reply_json(res, 200, {{"email", "nuevo@tandeko.test"}, {"company_name", "Colmado Demo"}});
    });
}

void StandinService::Impl::company_routes() {
    auto& s = *server;
    // Wraps a handler so that it runs with the mutex held and the caller checked. Handlers passed
    // through here must not lock the mutex again, or they would deadlock. The token comes before
    // the company, so a request without one gets a 401 even for an unknown company.
    auto guarded = [this](auto handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard guard(mutex);
            if (!authorized(req, res)) return;
            // /me and /companies have no capture group, so matches holds just the whole path and
            // there is no company id to compare.
            if (req.matches.size() > 1 && req.matches[1] != kCompany) return reply_error(res, 404, "No encontrado.");
            handler(req, res);
        };
    };
    // The handlers outlive this function, so they capture company by value, not by reference.
    json company{{"id", kCompany}, {"name", "Colmado Demo"}, {"role", "owner"}};
    s.Get("/me", guarded([](const httplib::Request&, httplib::Response& res) { reply_json(res, 200, demo_user()); }));
    s.Get("/companies", guarded([company](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, {{"data", json::array({company})}, {"next_page", nullptr}});
    }));
    s.Get(R"(/companies/([^/]+))", guarded([company](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, company);
    }));
    s.Get(R"(/companies/([^/]+)/settings)", guarded([](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, {{"offline_sales_enabled", true}, {"currency", "DOP"}, {"tax_included", true}});
    }));
    s.Get(R"(/companies/([^/]+)/payment-methods)", guarded([](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, {{"data", json::array({{{"id", "pm_1"}, {"method", "cash"}, {"name", "Efectivo"}},
                                                    {{"id", "pm_2"}, {"method", "card"}, {"name", "Tarjeta"}},
                                                    {{"id", "pm_3"}, {"method", "transfer"}, {"name", "Transferencia"}}})}});
    }));
    s.Get(R"(/companies/([^/]+)/items)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        std::string search = req.get_param_value("search");
        std::vector<json> found;
        for (const auto& it : items) {
            // The filters add up, and these two need an exact match. An empty barcode parameter is
            // still a filter and finds the articles that have no barcode, while an empty search
            // lets everything through.
            if (req.has_param("barcode") && it["barcode"] != req.get_param_value("barcode")) continue;
            if (req.has_param("category_id") && it["category_id"] != req.get_param_value("category_id")) continue;
            // The article number must match whole, as "4" or "#4". A name or barcode only has to
            // contain the text, so "4" also finds barcodes with a 4 in them, while "#4" gives just
            // article 4 of the demo data.
            std::string number = std::to_string(it["number"].get<int>());
            if (!search.empty() && !contains_folded(it["name"], search) && !contains_folded(it["barcode"], search) &&
                search != number && search != "#" + number)
                continue;
            found.push_back(it);
        }
        reply_json(res, 200, list_page(found, req, 60, 500));
    }));
    s.Get(R"(/companies/([^/]+)/items/([^/]+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
        for (const auto& it : items)
            if (it["id"] == req.matches[2]) return reply_json(res, 200, it);
        reply_error(res, 404, "No encontrado.");
    }));
    s.Get(R"(/companies/([^/]+)/clients)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        std::string search = req.get_param_value("search");
        std::vector<json> found;
        for (const auto& c : clients)
            if (search.empty() || contains_folded(c["name"], search) || contains_folded(c["document_number"], search))
                found.push_back(c);
        reply_json(res, 200, list_page(found, req, 30, 500));
    }));
    s.Get(R"(/companies/([^/]+)/clients/([^/]+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
        for (const auto& c : clients)
            if (c["id"] == req.matches[2]) return reply_json(res, 200, c);
        reply_error(res, 404, "No encontrado.");
    }));
    s.Get(R"(/companies/([^/]+)/sync)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        // Parameters that are absent arrive as "", which means the start of the log and the first
        // page. The lock held by the guard keeps the records and the log in step while the page is
        // built.
        reply_json(res, 200, catalog.page(items, clients, req.get_param_value("since"), req.get_param_value("page"), now_text()));
    }));
    s.Delete(R"(/companies/([^/]+)/(items|clients)/([^/]+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
        // The pattern admits only "items" and "clients", so whatever is not the first is the
        // second.
        auto& records = req.matches[2] == "items" ? items : clients;
        auto gone = std::erase_if(records, [&](const json& r) { return r["id"] == req.matches[3]; });
        // Checked before the log is touched, so an unknown id uses up no revision and leaves no
        // tombstone.
        if (gone == 0) return reply_error(res, 404, "No encontrado.");
        catalog.remove(req.matches[2], req.matches[3]);
        res.status = 204;
    }));
    // Reference answers the cache refresh reads: any JSON will do.
    for (const char* path : {"/me", "/custom-fields", "/units", "/categories", "/bank-accounts", "/promotions/current"})
        s.Get(std::string(R"(/companies/([^/]+))") + path, guarded([](const httplib::Request&, httplib::Response& res) {
            reply_json(res, 200, {{"data", json::array()}});
        }));
    s.Get(R"(/companies/([^/]+)/price-lists/([^/]+))", guarded([](const httplib::Request& req, httplib::Response& res) {
        reply_json(res, 200, {{"id", req.matches[2]}, {"prices", json::array()}});
    }));
}

void StandinService::Impl::sale_routes() {
    auto& s = *server;
    // The same order of checks as in company_routes, but every path here captures the company, so
    // matches[1] is there without a size check.
    auto guarded = [this](auto handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard guard(mutex);
            if (!authorized(req, res)) return;
            if (req.matches[1] != kCompany) return reply_error(res, 404, "No encontrado.");
            handler(req, res);
        };
    };
    s.Get(R"(/companies/([^/]+)/cash-shifts/current)", guarded([this](const httplib::Request&, httplib::Response& res) {
        // Having no open shift is an ordinary answer, a 204 without a body, and not a 404.
        if (!shift) {
            res.status = 204;
            return;
        }
        reply_json(res, 200, *shift);
    }));
    s.Post(R"(/companies/([^/]+)/cash-shifts)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        if (shift) return reply_error(res, 409, "Ya hay una caja abierta.");
        auto opening = integer(body_of(req), "opening_cents");
        // The expected cash starts at the opening amount, and add_movement keeps it up to date
        // from there.
        shift = json{{"id", new_id("sh_")}, {"status", "open"}, {"opened_at", now_text()}, {"opening_cents", opening},
                     {"expected_cents", opening}, {"movements", json::array()}};
        reply_json(res, 201, *shift);
    }));
    s.Post(R"(/companies/([^/]+)/cash-shifts/([^/]+)/movements)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        // The id of a shift closed earlier is refused just like having none open, so a late
        // request cannot land in the next shift.
        if (!shift || (*shift)["id"] != req.matches[2]) return reply_error(res, 404, "No hay una caja abierta.");
        auto body = body_of(req);
        std::string type = text(body, "type");
        auto amount = integer(body, "amount_cents");
        // The amount must come in positive, as the type decides the sign below. A missing or
        // non-integer amount reads as 0 and is refused here too.
        if ((type != "deposit" && type != "withdrawal") || amount <= 0)
            return reply_error(res, 422, "Movimiento no válido.");
        // A movement captured offline happened when it was captured, not when it arrived.
        std::string when = body.contains("offline") && body["offline"].is_object() ? text(body["offline"], "captured_at") : "";
        add_movement(type, type == "withdrawal" ? -amount : amount, "", "", text(body, "reason"), when.empty() ? now_text() : when);
        reply_json(res, 200, *shift);
    }));
    s.Post(R"(/companies/([^/]+)/cash-shifts/([^/]+)/close)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        if (!shift || (*shift)["id"] != req.matches[2]) return reply_error(res, 404, "No hay una caja abierta.");
        auto counted = integer(body_of(req), "counted_cents");
        json closed = *shift;
        closed["status"] = "closed";
        closed["closed_at"] = now_text();
        closed["counted_cents"] = counted;
        // Negative when cash is missing: 103500 counted against 104000 expected gives -500.
        closed["difference_cents"] = counted - closed["expected_cents"].get<std::int64_t>();
        shift.reset();
        reply_json(res, 200, closed);
    }));
    s.Post(R"(/companies/([^/]+)/invoices)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        std::string key = req.get_header_value("Idempotency-Key");
        // A known key is answered before the body is looked at, with the first invoice and a 200
        // where the first answer was a 201. A client that lost the first answer can thus send
        // again without a second sale. Requests without a key are each a new sale.
        if (auto it = invoices_by_key.find(key); !key.empty() && it != invoices_by_key.end())
            return reply_json(res, 200, it->second);
        auto body = body_of(req);
        // body is always an object, so [] on a missing key adds a null instead of throwing, and
        // the null fails the array test. payments below relies on the same.
        if (!body["lines"].is_array() || body["lines"].empty())
            return reply_error(res, 422, "La venta no tiene artículos.");
        std::int64_t total = 0, paid = 0, cash = 0;
        for (const auto& line : body["lines"]) {
            // Thousandths of a unit times cents gives thousandths of a cent. Adding 500 before the
            // division rounds a half up: 1500 at 4533 makes 6799500, which becomes 6800 cents.
            // Each line is rounded on its own, before the sum.
            auto cents = integer(line, "quantity_milli") * integer(line, "unit_price_cents");
            total += (cents + 500) / 1000;
        }
        if (body["payments"].is_array())
            for (const auto& payment : body["payments"]) {
                paid += integer(payment, "amount_cents");
                if (text(payment, "method") == "cash") cash += integer(payment, "amount_cents");
            }
        // Refused before an id is taken or anything is stored, so the client can send the sale
        // again with the same key once the payments cover it.
        if (paid < total) {
            res.status = 422;
            return res.set_content(json{{"error", "Los pagos no cubren el total."}, {"code", "PAYMENT_SHORT"}}.dump(),
                                   "application/json");
        }
        std::string id = new_id("inv_");
        char number[16];
        // Eleven characters for up to eight digits, within the 16 of the buffer. Invoices are
        // never removed, so the length of the list gives the next number: the first is
        // B0100000001.
        std::snprintf(number, sizeof number, "B01%08zu", invoices.size() + 1);
        json invoice{{"id", id}, {"number", number}, {"total_cents", total}, {"created_at", now_text()},
                     {"pdf_path", std::string("companies/") + kCompany + "/invoices/" + id + "/pdf"}};
        // What an offline capture sent is kept, so a sale pushed twice can be told from two sales.
        // Its cash movement names the ticket the cashier saw and keeps the time the sale was made.
        std::string reason = std::string("Factura ") + number, sold_at = now_text();
        if (body.contains("offline") && body["offline"].is_object()) {
            const json& stamp = body["offline"];
            invoice["offline_ref"] = text(stamp, "ref");
            // A ticket with seq 12 that becomes the first invoice reads "Ticket P-12 · Factura
            // B0100000001"; without a seq only the second half remains.
            if (stamp.contains("seq") && stamp["seq"].is_number_integer())
                reason = "Ticket P-" + std::to_string(stamp["seq"].get<std::int64_t>()) + " · " + reason;
            // Only the cash movement takes the time of capture; the invoice's created_at stays the
            // time it arrived here.
            if (!text(stamp, "captured_at").empty()) sold_at = text(stamp, "captured_at");
        }
        invoices.push_back(invoice);
        // Stored after offline_ref is added, so a repeated request gets the same invoice as the
        // first.
        if (!key.empty()) invoices_by_key[key] = invoice;
        // Only the part paid in cash enters the drawer. With no open shift the sale still goes
        // through, without a movement.
        if (shift && cash > 0) add_movement("sale", cash, "invoice", id, reason, sold_at);
        // Stock goes down by what was sold, and the next catalog sync carries it.
        for (const auto& line : body["lines"])
            for (auto& it : items)
                if (it["id"] == text(line, "item_id") && it["tracks_inventory"] == true) {
                    // Stock is not checked before the sale, so the count can go below zero. A line
                    // whose item_id matches no article changes nothing here, though it counted
                    // towards the total.
                    it["on_hand_milli"] = it["on_hand_milli"].get<std::int64_t>() - integer(line, "quantity_milli");
                    // The stamp is what makes the next sync send the article; without it clients
                    // would keep the old count. An article on two lines is stamped twice and the
                    // later revision stands.
                    catalog.touch("items", it["id"]);
                }
        reply_json(res, 201, invoice);
    }));
    s.Get(R"(/companies/([^/]+)/invoices)", guarded([this](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, {{"data", invoices}});
    }));
    s.Get(R"(/companies/([^/]+)/invoices/([^/]+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
        for (const auto& invoice : invoices)
            if (invoice["id"] == req.matches[2]) return reply_json(res, 200, invoice);
        reply_error(res, 404, "No encontrado.");
    }));
    s.Get(R"(/companies/([^/]+)/invoices/([^/]+)/pdf)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        for (const auto& invoice : invoices)
            if (invoice["id"] == req.matches[2]) {
                // The path names the invoice by id, but the file name and the text use its number.
                std::string name = invoice["number"];
                res.set_header("Content-Disposition", "attachment; filename=\"factura-" + name + ".pdf\"");
                res.set_header("Cache-Control", "private, max-age=60");
                return res.set_content("%PDF-1.4\n% factura " + name + "\n%%EOF\n", "application/pdf");
            }
        reply_error(res, 404, "No encontrado.");
    }));
}

void StandinService::Impl::routes() {
    auth_routes();
    add_social_routes(*server, [this] {
        // This callback runs outside the guards, so it takes the lock that issue_tokens relies on.
        std::lock_guard guard(mutex);
        return issue_tokens("u_demo");
    });
    company_routes();
    sale_routes();
}

StandinService::StandinService(const std::string& cert_pem, const std::string& key_pem, int port,
                               const std::filesystem::path& state_file)
    : impl_(std::make_unique<Impl>()) {
    impl_->state_file = state_file;
    // Loaded before the port is bound, so no request is answered from the demo data in place of
    // the saved state.
    if (!state_file.empty()) impl_->load_state();
    impl_->server = make_ssl_server(cert_pem, key_pem);
    impl_->routes();
    // Every change comes through a request that is not a GET.
    impl_->server->set_post_routing_handler([impl = impl_.get()](const httplib::Request& req, httplib::Response&) {
        // Runs once the route's handler has returned and released the mutex, so it can be taken
        // again below. Refused requests are saved as well, which changes nothing in the state.
        if (req.method == "GET" || impl->state_file.empty()) return;
        std::lock_guard guard(impl->mutex);
        impl->save_state();
    });
    // Port 0 lets the system choose a free one. A failed bind comes out as -1 either way, so the
    // one check below covers both. As binding happens here and not in run, port() and base() are
    // right as soon as the object exists.
    impl_->port = port == 0 ? impl_->server->bind_to_any_port("127.0.0.1")
                            : (impl_->server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (impl_->port <= 0) throw std::runtime_error("stand-in: cannot listen on 127.0.0.1:" + std::to_string(port));
}

// The new articles are not stamped in the log, so they count as revision 1: a client starting from
// an empty cursor gets them, one that already holds a cursor does not.
void StandinService::add_generated_items(std::size_t count) {
    const char* words[] = {"Agua", "Piña", "Banana", "Café", "Té", "Ñoquis", "Galletas", "Jugo", "Arroz", "Pan"};
    std::lock_guard guard(impl_->mutex);
    for (std::size_t i = 0; i < count; ++i) {
        // Numbers start at 100, clear of the demo articles 1 to 8. For i = 3 this makes gen_3,
        // "Café 103", with barcode 7791000003 and a price of 1003 cents.
        int number = static_cast<int>(100 + i);
        std::string barcode = "779" + std::to_string(1000000 + i);
        impl_->items.push_back(item(("gen_" + std::to_string(i)).c_str(), number,
                                    (std::string(words[i % std::size(words)]) + " " + std::to_string(number)).c_str(),
                                    barcode.c_str(), "cat_granos", 1000 + static_cast<int>(i % 5000), 10000));
    }
    // Set for a count of 0 too, so any call moves the sync from 5 changes a page to 1000.
    impl_->catalog.page_size = 1000;
}

StandinService::~StandinService() {
    // Stopping must come before the join, as the thread ends only when listening does. A caller
    // that used run directly has no thread here to join.
    stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int StandinService::port() const { return impl_->port; }
std::string StandinService::base() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
// Blocks the calling thread until stop is called from another one.
void StandinService::run() { impl_->server->listen_after_bind(); }
void StandinService::start() {
    impl_->thread = std::thread([this] { run(); });
}
void StandinService::stop() { impl_->server->stop(); }

}  // namespace tk::test
