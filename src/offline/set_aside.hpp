#pragma once
// Opening the offline database at start, with the set-aside of a file that is no database or that the key
// cannot open: the file and its "-wal" and "-shm" move to "<stem>-unreadable-<seconds>.db" beside it and a
// fresh database is created. A rename never replaces an existing file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "offline/store.hpp"

namespace tk::offline {

// "offline.db" at now = 1700000000 gives "offline-unreadable-1700000000.db".
std::string set_aside_name(const std::filesystem::path& db_path, std::int64_t now);

// Opens the database, setting an unreadable one aside (and recording its file name under the kv key
// "set_aside"). Failures are written to errors as one line beginning "offline store: " and give nullptr:
// the program then runs without the offline store.
std::unique_ptr<Connection> open_or_set_aside(const std::filesystem::path& db_path, std::string_view key,
                                              std::int64_t now, std::ostream& errors);

}  // namespace tk::offline
