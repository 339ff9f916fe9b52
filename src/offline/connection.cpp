#include <sqlite3.h>

#include "offline/store.hpp"

namespace tk::offline {

Connection::~Connection() {
    for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

sqlite3_stmt* Connection::acquire(std::string_view sql) {
    auto found = kept_.find(sql);
    if (found != kept_.end() && !found->second.in_use) {
        found->second.in_use = true;
        return found->second.stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // A statement of the same text still in use (one loop reading while another runs it) gets one of its
    // own, finalized at its release.
    if (found == kept_.end()) kept_.emplace(std::string(sql), Kept{stmt, true});
    return stmt;
}

void Connection::release(sqlite3_stmt* stmt) {
    if (stmt == nullptr) return;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (auto& [sql, kept] : kept_) {
        if (kept.stmt == stmt) {
            kept.in_use = false;
            return;
        }
    }
    sqlite3_finalize(stmt);
}

}  // namespace tk::offline
