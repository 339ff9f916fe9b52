/*
 * Opens the offline database and, when SQLite reports that the file is no database, moves it aside
 * and opens a fresh one at the same path. The main file moves first, then its companions, each by
 * a rename that refuses an existing target. Another open error or a failed move goes to the error
 * stream and gives no connection.
 */
#include "offline/set_aside.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/text.hpp"
#include "offline/database.hpp"

namespace tk::offline {

namespace fs = std::filesystem;

namespace {

// rename() that fails with EEXIST instead of replacing the target. Where the file system has no
// RENAME_NOREPLACE, a hard link and an unlink do the same (link never replaces either).
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int error = errno;
    if (error != EINVAL && error != ENOSYS) return {error, std::generic_category()};
    if (::link(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
    // For a moment the file has both names. If the old one cannot go, the new one is removed
    // again; errno is saved first because the second unlink may change it.
    if (::unlink(from.c_str()) != 0) {
        error = errno;
        ::unlink(to.c_str());
        return {error, std::generic_category()};
    }
    return {};
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
    return fs::path(path.native() + std::string(suffix));
}

}  // namespace

std::string set_aside_name(const fs::path& db_path, std::int64_t now) {
    std::string stem = db_path.stem().native();
    // The name is later stored as text in kv, so a stem that is not UTF-8 is replaced.
    if (stem.empty() || !base::is_valid_utf8(stem)) stem = "offline";
    return stem + "-unreadable-" + std::to_string(now) + ".db";
}

std::unique_ptr<Connection> open_or_set_aside(const fs::path& db_path, std::string_view key, std::int64_t now,
                                              std::ostream& errors) {
    auto opened = open_offline_store(db_path, key);
    if (opened) return std::move(*opened);
    const DbError& open_error = opened.error();
    // Other codes, such as a locked file or a disk error, do not show that the content is
    // unreadable, so the file stays in place.
    if (open_error.primary() != SQLITE_NOTADB) {
        errors << "offline store: " << open_error.message << '\n';
        return nullptr;
    }

    std::string name = set_aside_name(db_path, now);
    fs::path target = db_path.parent_path() / name;
    auto refuse = [&](const std::error_code& error) {
        errors << "offline store: " << open_error.message << "; setting it aside: " << error.message() << '\n';
        return nullptr;
    };
    if (auto error = rename_no_replace(db_path, target)) return refuse(error);
    // The suffix follows the whole new name, as in "offline-unreadable-1700000000.db-wal", so
    // SQLite still finds the log with its database.
    for (std::string_view suffix : {"-wal", "-shm"}) {
        fs::path companion = with_suffix(db_path, suffix);
        std::error_code exists_error;
        if (!fs::exists(fs::symlink_status(companion, exists_error))) continue;
        if (auto error = rename_no_replace(companion, with_suffix(target, suffix))) return refuse(error);
    }

    auto fresh = open_offline_store(db_path, key);
    if (!fresh) {
        errors << "offline store: " << fresh.error().message << '\n';
        return nullptr;
    }
    kv_set(**fresh, "set_aside", name);
    return std::move(*fresh);
}

}  // namespace tk::offline
