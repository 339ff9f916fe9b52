#include "offline/case_fold.hpp"

#include <sqlite3.h>
#include <unicode/ucasemap.h>

#include <algorithm>

#include "base/fatal.hpp"
#include "base/text.hpp"

namespace tk::offline {

namespace {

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
    auto folded = fold_case({data, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))});
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// False for ASCII without capitals, which lower-casing leaves as it is.
bool may_change_when_lowered(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z'); });
}

// like_folded(X, P) answers as "lower(X) LIKE P" does, with SQLite's own matcher of LIKE, without making
// lower(X) a value of its own: a row of a search is folded into a buffer kept across rows, or not at all
// when it is ASCII without capitals. The matcher reads up to the first NUL, as LIKE does.
void sql_like_folded(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (pattern == nullptr || data == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // LIKE's own refusal of a long pattern.
    if (sqlite3_value_bytes(argv[1]) >
        sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    std::string_view text(data, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    const char* subject = data;
    if (may_change_when_lowered(text)) {
        static thread_local std::string folded;
        fold_case_into(text, folded);
        subject = folded.c_str();
    }
    sqlite3_result_int(context, sqlite3_strlike(pattern, subject, 0) == 0 ? 1 : 0);
}

}  // namespace

namespace {

// Lower-cases text made of ASCII and the letters of Latin-1 (U+0080 to U+00FF, all of Spanish) into out, as
// Unicode's full mappings do: the capitals U+00C0 to U+00DE but U+00D7 become the letter 0x20 later, every
// other of those characters stays. False (out undefined) for any other byte or sequence, ill-formed ones too.
bool fold_latin1(std::string_view text, std::string& out) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out[i] = base::ascii_lower(text[i]);
            continue;
        }
        if ((byte != 0xC2 && byte != 0xC3) || i + 1 == text.size()) return false;
        auto next = static_cast<unsigned char>(text[i + 1]);
        if (next < 0x80 || next > 0xBF) return false;
        if (byte == 0xC3 && next <= 0x9E && next != 0x97) next += 0x20;
        out[i] = text[i];
        out[++i] = static_cast<char>(next);
    }
    return true;
}

}  // namespace

void fold_case_into(std::string_view text, std::string& out) {
    // Most names are ASCII or Latin-1: no need for the tables then.
    if (fold_latin1(text, out)) return;
    // Lower-casing can grow a text (up to three times for some letters); one retry with the size ICU
    // asks for covers every case.
    out.resize(text.size() + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = ucasemap_utf8ToLower(&root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                              text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(length));
        return;
    }
    out.assign(text);
}

std::string fold_case(std::string_view text) {
    std::string out;
    fold_case_into(text, out);
    return out;
}

bool register_fold_case(Connection& conn) {
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    return sqlite3_create_function_v2(conn.get(), "lower", 1, flags, nullptr, sql_lower, nullptr, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function_v2(conn.get(), "like_folded", 2, flags, nullptr, sql_like_folded, nullptr, nullptr,
                                      nullptr) == SQLITE_OK;
}

}  // namespace tk::offline
