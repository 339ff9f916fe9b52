/*
 * Byte-wise text helpers that do not depend on the locale: ASCII case and trimming, UTF-8
 * decoding, percent and form coding, hexadecimal and decimal numbers. Unicode trimming and
 * splitting share one strict decoder, decode_utf8, while is_valid_utf8 and utf8_lossy walk the
 * bytes themselves. Lossy decoding runs in layers: form_decode turns plus signs into spaces,
 * percent_decode_bytes resolves the escapes and utf8_lossy repairs the result. Functions that
 * return a string_view give slices of their argument, so the caller's text must outlive them.
 */
#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace tk::base {

bool is_visible_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    // Equal lengths are needed before the loop, which indexes both texts with the same i.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
constexpr char kHex[] = "0123456789ABCDEF";
}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

namespace {

// One UTF-8 sequence at the start of text: its code point and length, or a length of 0 when the first
// bytes are no valid sequence.
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// The text must not be empty, because the lead byte is read at once. Narrowing the range of the
// second byte by the lead byte keeps out overlong forms, surrogates and values above U+10FFFF, so
// the finished code point needs no check.
Decoded decode_utf8(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length;
    char32_t code_point;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F;
        // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
        // would give a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07;
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // pass U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // The 0 only stands in when the text ends too early, so that nothing is read past its end;
        // the size test below then rejects the sequence.
        unsigned char next = i < text.size() ? byte(i) : 0;
        bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (i >= text.size() || !fits) return {};
        // Each continuation byte adds six bits: E2 80 83 goes from 0x2 to 0x80 to 0x2003, which is
        // a white-space character.
        code_point = (code_point << 6) | (next & 0x3F);
    }
    return {code_point, length};
}

// The length of the white-space character that starts text, or 0.
std::size_t leading_space_length(std::string_view text) {
    auto decoded = decode_utf8(text);
    return decoded.length != 0 && is_unicode_space(decoded.code_point) ? decoded.length : 0;
}

}  // namespace

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        auto length = leading_space_length(text);
        if (length == 0) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes to reach the lead byte of the last
        // character, as no UTF-8 sequence is longer than four bytes.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        auto decoded = decode_utf8(text.substr(start));
        // The sequence must end exactly where the text ends. With a space followed by a stray
        // 0x80, the space decodes with length 1 but two bytes remain, so trimming stops and the
        // stray byte stays.
        if (decoded.length != text.size() - start || !is_unicode_space(decoded.code_point)) break;
        text.remove_suffix(decoded.length);
    }
    return text;
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0, word_start = 0;
    while (i < text.size()) {
        if (auto length = leading_space_length(text.substr(i))) {
            if (i > word_start) words.push_back(text.substr(word_start, i - word_start));
            i += length;
            word_start = i;
        } else {
            // Advancing a single byte inside a longer character is enough: a continuation byte
            // never decodes as the start of a sequence, so no false space is found there.
            ++i;
        }
    }
    if (i > word_start) words.push_back(text.substr(word_start));
    return words;
}

std::string_view trim_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xe0) == 0xc0) { len = 2; cp = c & 0x1f; }
        else if ((c & 0xf0) == 0xe0) { len = 3; cp = c & 0x0f; }
        else if ((c & 0xf8) == 0xf0) { len = 4; cp = c & 0x07; }
        else return false;
        // The whole sequence must fit before its continuation bytes are read below.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        // The bit masks above accept overlong forms, so the finished value is checked against the
        // smallest one its length may carry: C0 80 gives 0 with length 2 and is refused.
        // Surrogates and values above U+10FFFF fail here too.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') { out += text[i]; continue; }
        // Both digits must lie inside the text: "%4" fails, while "%41" passes and gives 4 * 16 +
        // 1 = 65, the letter A.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A length still 0 after the chain marks a byte that cannot start a sequence; it is
        // replaced on its own.
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c == 0xE0) length = 3, low = 0xA0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) length = 3;
        else if (c == 0xED) length = 3, high = 0x9F;
        else if (c == 0xF0) length = 4, low = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) length = 4;
        else if (c == 0xF4) length = 4, high = 0x8F;
        std::size_t taken = 1;
        bool complete = length > 0;
        // Only bytes that fit are counted in taken, so the byte that breaks a sequence is looked
        // at again as a possible start. E2 82 41 gives one U+FFFD and then "A".
        for (int k = 1; complete && k < length; ++k) {
            if (i + taken >= bytes.size()) {
                complete = false;
                break;
            }
            auto next = static_cast<unsigned char>(bytes[i + taken]);
            unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            if (next < lo || next > hi) {
                complete = false;
                break;
            }
            ++taken;
        }
        if (complete) out.append(bytes.substr(i, taken));
        else out += kReplacement;
        i += taken;
    }
    return out;
}

std::string percent_decode_bytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape is decoded only when both digits are there; otherwise the "%" is copied alone
        // and the scan goes on with the next byte, so "100%" and "%zz" come out unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

std::string percent_decode_lossy(std::string_view text) { return utf8_lossy(percent_decode_bytes(text)); }

std::string form_decode(std::string_view text) {
    std::string spaced(text);
    // This must come before the percent decoding, or a plus sign sent as "%2B" would turn into a
    // space as well.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percent_decode_lossy(spaced);
}

std::string percent_encode(std::string_view text) {
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index outside kHex.
    for (unsigned char c : text) {
        if (is_unreserved(c)) out += static_cast<char>(c);
        else { out += '%'; out += kHex[c >> 4]; out += kHex[c & 15]; }
    }
    return out;
}

std::string form_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // The kept set differs from is_unreserved: "*" stays here and "~" is encoded.
        bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                    c == '-' || c == '.' || c == '_';
        if (kept) out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else { out += '%'; out += kHex[c >> 4]; out += kHex[c & 15]; }
    }
    return out;
}

std::string hex_lower(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) { out += digits[c >> 4]; out += digits[c & 15]; }
    return out;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    // Checking the digits after removing one sign refuses a second one, as in "+-5", which
    // from_chars would otherwise read as -5 once the plus is gone.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // from_chars reads a leading minus but not a leading plus. The minus therefore stays in text,
    // which also lets the smallest 64-bit value parse.
    if (text[0] == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value out of range, such as 9223372036854775808, is reported through error and gives
    // nullopt.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string encode_path_segment(std::string_view segment) {
    // "%" is in the set, so a segment is taken as plain text: "%20" becomes "%2520". Encoding "/"
    // keeps the segment from splitting into two.
    constexpr std::string_view encoded_set = " \"#$%&+,/:;<=>?@[\\]^`{|}";
    std::string out;
    for (unsigned char c : segment) {
        if (c < 0x20 || c >= 0x7f || encoded_set.find(static_cast<char>(c)) != std::string_view::npos) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace tk::base
