/*
 * Walks compact JSON by offsets and hands out views of the bytes, building no document. Everything
 * rests on value_end, which finds where a value stops; member lookup, array splitting and the
 * header's templates step from one value to the next with it. The decoders then turn one value's
 * text into a string, integer or boolean, and the field helpers join a lookup with a decoder and a
 * default. Values hold views only, so the text they were cut from must outlive them.
 */
#include "offline/compact_value.hpp"

#include <array>
#include <cstring>

#include "base/text.hpp"

namespace tk::offline {

namespace {

// What a byte means to the walk over compact text.
enum : unsigned char { other, quote, open, close };

// Bytes not set here stay zero, which is `other`, so that enumerator must remain the first.
constexpr std::array<unsigned char, 256> byte_kinds = [] {
    std::array<unsigned char, 256> kinds{};
    kinds['"'] = quote;
    kinds['{'] = kinds['['] = open;
    kinds['}'] = kinds[']'] = close;
    return kinds;
}();

// The cast matters where char is signed: a byte of 0x80 or more would otherwise become a negative
// index.
unsigned char kind_of(char c) { return byte_kinds[static_cast<unsigned char>(c)]; }

// The end of the string whose opening quote is at `at`: past the first quote after it that no odd run of
// backslashes escapes. The library's search for the quote outruns a loop over the bytes even on short
// strings, whose ends a loop would mispredict.
std::size_t string_end(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size();) {
        const void* found = std::memchr(text.data() + i, '"', text.size() - i);
        if (found == nullptr) break;
        auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        // Counting stops short of the opening quote. In "a\\" the closing quote follows two
        // backslashes, an escaped backslash, so it ends the string; after one or three it would be
        // an escaped quote and the search goes on.
        std::size_t backslashes = 0;
        while (quote - backslashes > at + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote + 1;
        i = quote + 1;
    }
    return text.size();
}

}  // namespace

// Brackets and braces share one depth count and are not matched by kind, which is enough for
// well-formed text. A scalar runs to the next comma or closing bracket, so a start on one of those
// gives an empty value.
std::size_t CompactValue::value_end(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    switch (kind_of(text[at])) {
    case quote: return string_end(text, at);
    case open: {
        int depth = 0;
        for (std::size_t i = at; i < text.size(); ++i) {
            switch (kind_of(text[i])) {
            // Strings are jumped over so that brackets inside them do not count. The minus one
            // leaves i on the closing quote, as the loop adds one itself.
            case quote: i = string_end(text, i) - 1; break;
            case open: ++depth; break;
            case close:
                if (--depth == 0) return i + 1;
                break;
            default: break;
            }
        }
        return text.size();
    }
    default: break;
    }
    std::size_t i = at;
    while (i < text.size() && text[i] != ',' && text[i] != ']' && text[i] != '}') ++i;
    return i;
}

// Names compare as written, escapes included. The walk has no early stop, so a lookup costs the
// whole object even when the first member matches.
std::optional<CompactValue> CompactValue::member(std::string_view name) const {
    std::optional<CompactValue> found;
    for_each_member([&](std::string_view key, CompactValue value) {
        if (!found && key == name) found = value;
    });
    return found;
}

std::vector<CompactValue> CompactValue::elements() const {
    std::vector<CompactValue> out;
    // Without the test for "[]" the loop would add one empty value for it. In [1,"a"] the values
    // start at 1 and 3, and the bracket at 6 ends the loop.
    if (!is_array() || text_ == "[]") return out;
    std::size_t at = 1;
    while (at < text_.size()) {
        std::size_t end = value_end(text_, at);
        out.emplace_back(text_.substr(at, end - at));
        if (end >= text_.size() || text_[end] != ',') break;
        at = end + 1;
    }
    return out;
}

std::string CompactValue::string_or_empty() const {
    std::string scratch;
    return std::string(string_view_or_empty(scratch));
}

std::string_view CompactValue::string_view_or_empty(std::string& scratch) const {
    // A lone quote counts as a string, and size minus two would wrap round for it.
    if (!is_string() || text_.size() < 2) return {};
    std::string_view inner = text_.substr(1, text_.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return inner;
    // The escapes compact JSON uses: the short ones and "\u00xx" for control characters.
    std::string& out = scratch;
    out.clear();
    // Decoding only shortens the text, so this one reservation is enough.
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '\\' || i + 1 == inner.size()) {
            out += inner[i];
            continue;
        }
        char c = inner[++i];
        switch (c) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
            if (i + 4 < inner.size()) {
                int high = base::hex_value(inner[i + 3]), low = base::hex_value(inner[i + 4]);
                if (high >= 0 && low >= 0) {
                    out += static_cast<char>(high * 16 + low);
                    i += 4;
                }
            }
            break;
        default: out += c; break;  // '"', '\\', '/'
        }
    }
    return out;
}

std::int64_t CompactValue::integer_or_zero() const {
    std::string_view digits = text_;
    bool negative = digits.starts_with('-');
    if (negative) digits.remove_prefix(1);
    if (digits.empty()) return 0;
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;  // a fraction, an exponent, or no number at all
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With 1844674407370955161 so far, a 5 still fits
        // and gives UINT64_MAX, while a 6 returns 0.
        if (magnitude > (UINT64_MAX - digit) / 10) return 0;
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        // The negative range reaches one further than the positive: 9223372036854775808 is allowed
        // here only. Negating while unsigned avoids the signed overflow that this value would
        // cause.
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return 0;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    return magnitude <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(magnitude) : 0;
}

std::optional<bool> CompactValue::boolean() const {
    if (text_ == "true") return true;
    if (text_ == "false") return false;
    return std::nullopt;
}

std::string compact_text_field(const CompactValue& value, std::string_view field) {
    auto found = value.member(field);
    return found ? found->string_or_empty() : std::string();
}

std::int64_t compact_integer_field(const CompactValue& value, std::string_view field) {
    auto found = value.member(field);
    return found ? found->integer_or_zero() : 0;
}

bool compact_bool_field(const CompactValue& value, std::string_view field, bool fallback) {
    auto found = value.member(field);
    return found ? found->boolean().value_or(fallback) : fallback;
}

}  // namespace tk::offline
