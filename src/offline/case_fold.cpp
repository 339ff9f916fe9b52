#include "offline/case_fold.hpp"

#include <sqlite3.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <optional>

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

// False for ASCII without capitals, which lower-casing leaves as it is.
bool may_change_when_lowered(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z'); });
}

// True for text of ASCII and two-byte sequences of Latin-1 only, whose lowering changes no ASCII byte and
// makes none.
bool ascii_stays_ascii(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) continue;
        if ((byte != 0xC2 && byte != 0xC3) || i + 1 == text.size()) return false;
        auto next = static_cast<unsigned char>(text[++i]);
        if (next < 0x80 || next > 0xBF) return false;
    }
    return true;
}

// A LIKE pattern "%" text "%" whose text is ASCII without a wildcard: LIKE then asks whether the subject
// holds the text, ASCII case aside, at any byte (an ASCII byte is never part of a longer sequence). Kept
// with the statement's pattern argument while it stays the same.
struct AsciiInfix {
    std::string lowered;
};

std::optional<AsciiInfix> ascii_infix(std::string_view pattern) {
    if (pattern.size() < 2 || pattern.front() != '%' || pattern.back() != '%') return std::nullopt;
    std::string_view middle = pattern.substr(1, pattern.size() - 2);
    for (char c : middle)
        if (c == '%' || c == '_' || static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    return AsciiInfix{base::ascii_lowercase(middle)};
}

constexpr char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool holds_ascii_folded(std::string_view subject, std::string_view lowered) {
    if (lowered.empty()) return true;
    if (lowered.size() > subject.size()) return false;
    const char first = lowered[0];
    const char first_upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    const std::size_t last_start = subject.size() - lowered.size();
    for (std::size_t at = 0; at <= last_start; ++at) {
        if (subject[at] != first && subject[at] != first_upper) continue;
        std::size_t i = 1;
        while (i < lowered.size() && lower_ascii(subject[at + i]) == lowered[i]) ++i;
        if (i == lowered.size()) return true;
    }
    return false;
}

// Whether lower(text) LIKE the pattern (its AsciiInfix when it has one).
bool like_folded_one(std::string_view text, const char* pattern, const std::optional<AsciiInfix>& infix) {
    static thread_local std::string folded;
    if (infix) {
        std::string_view subject = text;
        if (!ascii_stays_ascii(text)) {
            fold_case_into(text, folded);
            subject = folded;
        }
        return holds_ascii_folded(subject.substr(0, subject.find('\0')), infix->lowered);
    }
    const char* subject = text.data();  // SQLite's text ends in a NUL
    if (may_change_when_lowered(text)) {
        fold_case_into(text, folded);
        subject = folded.c_str();
    }
    return sqlite3_strlike(pattern, subject, 0) == 0;
}

// like_folded(P, X, Y...) answers as "lower(X) LIKE P OR lower(Y) LIKE P ..." does, with SQLite's own matcher
// of LIKE, without making lower(X) a value of its own: a row of a search is folded into a buffer kept across
// rows, or not at all when it is ASCII without capitals. The matcher reads up to the first NUL, as LIKE does.
// A pattern that is an ASCII text between two "%" is looked for directly, in the row as it is when lowering
// it would change no ASCII byte.
void sql_like_folded(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 2) {
        sqlite3_result_error(context, "like_folded needs a pattern and a text", -1);
        return;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (pattern == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    // LIKE's own refusal of a long pattern.
    if (sqlite3_value_bytes(argv[0]) >
        sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    // The pattern up to its first NUL, as LIKE reads it; SQLite may drop what it keeps at any time.
    using Kept = std::optional<AsciiInfix>;
    std::optional<Kept> own;
    const auto* infix = static_cast<const Kept*>(sqlite3_get_auxdata(context, 0));
    if (infix == nullptr) {
        own = ascii_infix(std::string_view(pattern));
        infix = &*own;
        sqlite3_set_auxdata(context, 0, new Kept(*own), [](void* kept) { delete static_cast<Kept*>(kept); });
    }
    bool unknown = false;  // a NULL text: its LIKE is NULL, and so is the OR unless another one holds
    for (int i = 1; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            unknown = true;
            continue;
        }
        const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        if (data == nullptr) {
            sqlite3_result_error_nomem(context);
            return;
        }
        if (like_folded_one({data, static_cast<std::size_t>(sqlite3_value_bytes(argv[i]))}, pattern, *infix)) {
            sqlite3_result_int(context, 1);
            return;
        }
    }
    if (unknown) sqlite3_result_null(context);
    else sqlite3_result_int(context, 0);
}

}  // namespace

namespace {

// Lower-cases text made of ASCII and the characters of Latin-1 (U+0080 to U+00FF, all of Spanish) into out,
// as Unicode's full mappings do: the capitals U+00C0 to U+00DE but U+00D7 become the small letters 0x20 on,
// every other of those characters stays. False (out undefined) for any other byte or sequence, ill-formed
// ones too.
bool fold_latin1(std::string_view text, std::string& out) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out[i] = lower_ascii(text[i]);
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
           sqlite3_create_function_v2(conn.get(), "like_folded", -1, flags, nullptr, sql_like_folded, nullptr,
                                      nullptr, nullptr) == SQLITE_OK;
}

}  // namespace tk::offline
