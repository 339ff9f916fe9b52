#pragma once
// The offline part of the router's state: the database connection (absent when it could not be opened,
// and then every offline operation finds nothing), the companies in use, the sync gate and `online`.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tk::offline {

// Owns one open database handle, and the statements prepared on it once and kept for its life (only the
// fixed statement texts of the program, so the set stays small). Used under conn_mutex like the handle.
class Connection {
public:
    explicit Connection(sqlite3* db) : db_(db) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* get() const { return db_; }

    // A kept statement of the text that no one is using, or else a new one that is kept from now on;
    // nullptr when the text does not prepare. The caller hands it back with release, reset.
    sqlite3_stmt* acquire(std::string_view sql);
    void release(sqlite3_stmt* stmt);

private:
    struct Kept {
        sqlite3_stmt* stmt = nullptr;
        bool in_use = false;
    };
    sqlite3* db_;
    std::map<std::string, Kept, std::less<>> kept_;
};

struct OfflineStore {
    // Held for one statement, one batch or one whole offline look-up; never across a network call, and
    // never together with seen_mutex.
    mutable std::mutex conn_mutex;
    std::unique_ptr<Connection> conn;

    // Company identifier -> Unix seconds of its last "company:" write.
    mutable std::mutex seen_mutex;
    std::map<std::string, std::int64_t> seen;

    // One offline capture (sale or cash movement) at a time, from its replay check to its write of the
    // cached cash shift. Taken before conn_mutex, never while holding it.
    std::mutex capture_mutex;

    // One sync pass at a time (taken with try_lock); the sign-out wipe waits for it, before conn_mutex.
    std::mutex sync_gate;

    std::atomic<bool> online{true};
};

}  // namespace tk::offline
