/*
 * Wraps a prepared statement borrowed from the connection: bind values, step through the rows,
 * read the columns, then reset for another run. Failures in preparing or binding are remembered
 * rather than reported at once, so bind calls can be chained and step() returns the error.
 */
#include "offline/statement.hpp"

namespace tk::offline {

Statement::Statement(Connection& conn, std::string_view sql) : conn_(conn) {
    stmt_ = conn.acquire(sql);
    if (stmt_ == nullptr) {
        // Read at once, since a later call on the same connection replaces the error code.
        prepare_rc_ = sqlite3_errcode(conn.get());
        if (prepare_rc_ == SQLITE_OK) prepare_rc_ = SQLITE_ERROR;
    }
}

// Handed back, not finalized: the connection keeps the prepared statement for its next use.
Statement::~Statement() { conn_.release(stmt_); }

Statement& Statement::bind_text(int index, std::string_view text, void (*lifetime)(void*)) {
    if (stmt_ == nullptr) return *this;
    // An empty view may have no data pointer; SQLite reads a null pointer as SQL NULL, which a NOT NULL
    // column refuses, so an empty text is bound from a real empty string.
    const char* data = text.empty() ? "" : text.data();
    if (sqlite3_bind_text64(stmt_, index, data, text.size(), lifetime, SQLITE_UTF8) != SQLITE_OK) ok_ = false;
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) { return bind_text(index, text, SQLITE_TRANSIENT); }

Statement& Statement::bind_in_place(int index, std::string_view text) { return bind_text(index, text, SQLITE_STATIC); }

Statement& Statement::bind(int index, std::int64_t value) {
    if (stmt_ == nullptr) return *this;
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) ok_ = false;
    return *this;
}

int Statement::step() {
    if (stmt_ == nullptr) return prepare_rc_ != SQLITE_OK ? prepare_rc_ : SQLITE_MISUSE;
    // Without this check the statement would run with NULL where the failed value belongs.
    if (!ok_) return SQLITE_MISUSE;
    return sqlite3_step(stmt_);
}

void Statement::reset() {
    if (stmt_ == nullptr) return;
    sqlite3_reset(stmt_);
    // sqlite3_reset alone keeps the old bindings, including pointers to text bound in place.
    sqlite3_clear_bindings(stmt_);
    ok_ = true;
}

std::optional<std::string> Statement::text(int column) const {
    const auto* data = sqlite3_column_text(stmt_, column);
    if (data == nullptr) return std::nullopt;
    // The length is asked for after the text, because the conversion to UTF-8 can change it.
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

int Statement::parameter_count() const { return stmt_ == nullptr ? 0 : sqlite3_bind_parameter_count(stmt_); }

}  // namespace tk::offline
