/*
 * Lower-cases text with ICU and gives SQL the same folding. fold_case answers ASCII text directly
 * and sends the rest through one shared ICU case map. register_fold_case installs sql_lower on a
 * connection, and sql_lower passes its argument to fold_case, so C++ and SQL results agree.
 */
#include "offline/case_fold.hpp"

#include <sqlite3.h>
#include <unicode/ucasemap.h>

#include <algorithm>

#include "base/fatal.hpp"
#include "base/text.hpp"

namespace tk::offline {

namespace {

// Opened on the first non-ASCII text and kept for the life of the process; the static's
// initialization is thread-safe.
const UCaseMap& root_case_map() {
    static const UCaseMap* map = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UCaseMap* made = ucasemap_open("", 0, &status);
        if (U_FAILURE(status) || made == nullptr) base::fatal("the Unicode case tables could not be loaded");
        return made;
    }();
    return *map;
}

void sql_lower(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (data == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // The byte count is read after sqlite3_value_text, which may convert the value to UTF-8 and
    // change its length.
    auto folded = fold_case({data, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))});
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since folded is destroyed on return.
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

std::string fold_case(std::string_view text) {
    // Most names are ASCII: no need for the tables then.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return base::ascii_lowercase(text);
    }
    // Lower-casing can grow a text (up to three times for some letters); one retry with the size ICU
    // asks for covers every case.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = ucasemap_utf8ToLower(&root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                              text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow length is the full size needed: 20 letters "Ⱥ" (40 bytes) get a 56-byte
            // buffer but lower to 60, so the second pass has exactly 60.
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::string(text);
}

bool register_fold_case(Connection& conn) {
    // Same name and argument count as the built-in lower, so it replaces that one on this
    // connection only.
    return sqlite3_create_function_v2(conn.get(), "lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sql_lower,
                                      nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace tk::offline
