#include "offline/compact_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "offline/cache.hpp"

namespace tk::offline {

namespace {

// Bytes a string copies as they stand: printable ASCII but the quote and the backslash, and every byte of
// a well-formed UTF-8 sequence (checked apart).
constexpr std::array<bool, 256> plain_bytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
    return table;
}();

// Writes the compact form while it reads. Every method returns false when the text is not one this reader
// reproduces exactly; the caller then takes the parsed way, which also decides whether the text is JSON.
class OnePass {
public:
    OnePass(std::string_view text, MemberSpans* top) : p_(text.data()), end_(text.data() + text.size()), top_(top) {}

    bool run(std::string& out) {
        skip_space();
        if (!value(out)) return false;
        skip_space();
        return p_ == end_;
    }

private:
    // One member of an object being read: where its text begins and ends in the output, and its name's
    // length (the name is written right after the opening quote, with no escape).
    struct Member {
        std::size_t begin;
        std::size_t end;
        std::size_t name_size;
    };

    const char* p_;
    const char* end_;
    MemberSpans* top_;  // receives the spans of the top-level object's members, when asked for
    int depth_ = 0;
    std::vector<Member> members_;  // of every object still open, innermost last
    std::string reorder_;

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool value(std::string& out) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': return object(out);
        case '[': return array(out);
        case '"': return string(out, false);
        case 't': return literal(out, "true");
        case 'f': return literal(out, "false");
        case 'n': return literal(out, "null");
        default: return number(out);
        }
    }

    bool literal(std::string& out, std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        out += word;
        p_ += word.size();
        return true;
    }

    // Integers only; each is written as read, which is how it is printed back once in range.
    bool number(std::string& out) {
        const char* start = p_;
        bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
            if (negative) return false;  // "-0" is printed back as 0
        } else if (*p_ >= '1' && *p_ <= '9') {
            std::uint64_t magnitude = 0;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
                auto digit = static_cast<std::uint64_t>(*p_ - '0');
                if (magnitude > (UINT64_MAX - digit) / 10) return false;
                magnitude = magnitude * 10 + digit;
                ++p_;
            }
            if (negative && magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
        } else {
            return false;
        }
        if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        out.append(start, static_cast<std::size_t>(p_ - start));
        return true;
    }

    // The length of the well-formed UTF-8 sequence at p_ (a lead byte of 0x80 or more), or 0.
    std::size_t utf8_sequence() const {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(p_[i]); };
        auto left = static_cast<std::size_t>(end_ - p_);
        unsigned char lead = byte(0);
        std::size_t size;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) size = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            size = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            size = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return 0;
        }
        if (left < size || byte(1) < low || byte(1) > high) return 0;
        for (std::size_t i = 2; i < size; ++i)
            if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
        return size;
    }

    // Four hexadecimal digits after "\u".
    bool read_hex4(std::uint32_t& value) {
        if (end_ - p_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = base::hex_value(p_[i]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        p_ += 4;
        return true;
    }

    // The code point of an escape as it is printed back: the short escapes of nlohmann's dump, "\u00xx"
    // for the other control characters, the character itself for everything else.
    static void write_code_point(std::string& out, std::uint32_t cp) {
        static constexpr char hex[] = "0123456789abcdef";
        switch (cp) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
        }
        if (cp < 0x20) {
            out += "\\u00";
            out += hex[cp >> 4];
            out += hex[cp & 0xF];
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool escape(std::string& out) {
        if (p_ == end_) return false;
        char c = *p_++;
        switch (c) {
        case '"': out += "\\\""; return true;
        case '\\': out += "\\\\"; return true;
        case '/': out += '/'; return true;
        case 'b': out += "\\b"; return true;
        case 'f': out += "\\f"; return true;
        case 'n': out += "\\n"; return true;
        case 'r': out += "\\r"; return true;
        case 't': out += "\\t"; return true;
        case 'u': break;
        default: return false;
        }
        std::uint32_t cp;
        if (!read_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate with no high one before it
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        write_code_point(out, cp);
        return true;
    }

    // A string, p_ on its opening quote. A member name (name = true) takes no escape, so that it sorts
    // by the bytes written.
    bool string(std::string& out, bool name) {
        ++p_;
        out += '"';
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && plain_bytes[static_cast<unsigned char>(*p_)]) ++p_;
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return false;
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                out += '"';
                return true;
            }
            if (c == '\\') {
                if (name) return false;
                ++p_;
                if (!escape(out)) return false;
            } else if (c >= 0x80) {
                std::size_t size = utf8_sequence();
                if (size == 0) return false;
                out.append(p_, size);
                p_ += size;
            } else {
                return false;  // a control character
            }
        }
    }

    bool open_container() { return ++depth_ <= base::max_json_depth; }

    bool array(std::string& out) {
        if (!open_container()) return false;
        ++p_;
        out += '[';
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
        } else {
            for (;;) {
                if (!value(out)) return false;
                skip_space();
                if (p_ == end_) return false;
                if (*p_ == ']') {
                    ++p_;
                    break;
                }
                if (*p_ != ',') return false;
                ++p_;
                out += ',';
                skip_space();
            }
        }
        out += ']';
        --depth_;
        return true;
    }

    std::string_view name_of(const std::string& out, const Member& member) const {
        return std::string_view(out).substr(member.begin + 1, member.name_size);
    }

    bool object(std::string& out) {
        if (!open_container()) return false;
        ++p_;
        out += '{';
        skip_space();
        std::size_t first = members_.size();
        std::size_t body = out.size();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
        } else {
            for (;;) {
                if (p_ == end_ || *p_ != '"') return false;
                std::size_t begin = out.size();
                if (!string(out, true)) return false;
                std::size_t name_size = out.size() - begin - 2;
                skip_space();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                out += ':';
                skip_space();
                members_.push_back({begin, 0, name_size});
                if (!value(out)) return false;
                members_.back().end = out.size();
                skip_space();
                if (p_ == end_) return false;
                if (*p_ == '}') {
                    ++p_;
                    break;
                }
                if (*p_ != ',') return false;
                ++p_;
                out += ',';
                skip_space();
            }
            if (!sort_members(out, first, body)) return false;
        }
        if (depth_ == 1 && top_ != nullptr) {
            for (auto it = members_.begin() + static_cast<std::ptrdiff_t>(first); it != members_.end(); ++it) {
                std::size_t value_at = it->begin + it->name_size + 3;  // past the quotes and the colon
                top_->push_back({it->begin + 1, it->name_size, value_at, it->end - value_at});
            }
        }
        members_.resize(first);
        out += '}';
        --depth_;
        return true;
    }

    // Puts the members written since `first` in ascending byte order of their names; false when a name
    // is given twice (the parsed way keeps one of them).
    bool sort_members(std::string& out, std::size_t first, std::size_t body) {
        auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first);
        auto end = members_.end();
        auto less = [&](const Member& a, const Member& b) { return name_of(out, a) < name_of(out, b); };
        bool sorted = true;
        for (auto it = begin + 1; it < end; ++it) {
            int order = name_of(out, *(it - 1)).compare(name_of(out, *it));
            if (order == 0) return false;
            if (order > 0) sorted = false;
        }
        if (sorted) return true;
        std::sort(begin, end, less);
        for (auto it = begin + 1; it < end; ++it)
            if (name_of(out, *(it - 1)) == name_of(out, *it)) return false;
        reorder_.assign(out, body, std::string::npos);
        out.resize(body);
        for (auto it = begin; it < end; ++it) {
            if (it != begin) out += ',';
            std::size_t moved_to = out.size();
            out.append(reorder_, it->begin - body, it->end - it->begin);
            it->end = out.size();
            it->begin = moved_to;
        }
        return true;
    }
};

}  // namespace

std::optional<CompactValue> spanned_member(std::string_view text, const MemberSpans& members, std::string_view name) {
    for (const auto& span : members)
        if (text.substr(span.name_at, span.name_size) == name)
            return CompactValue(text.substr(span.value_at, span.value_size));
    return std::nullopt;
}

std::optional<std::string> compact_text_one_pass(std::string_view text, MemberSpans* members) {
    std::string out;
    out.reserve(text.size());
    if (members != nullptr) members->clear();
    if (!OnePass(text, members).run(out)) {
        if (members != nullptr) members->clear();
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> compact_text(std::string_view text, MemberSpans* members) {
    if (auto written = compact_text_one_pass(text, members)) return written;
    return compact_text_parsed(text, members);
}

std::optional<std::string> compact_text_parsed(std::string_view text, MemberSpans* members) {
    if (members != nullptr) members->clear();
    auto parsed = base::parse_json_bounded(text);
    if (!parsed) return std::nullopt;
    std::string out = compact_json(*parsed);
    if (members != nullptr) {
        CompactValue(out).for_each_member([&](std::string_view name, const CompactValue& value) {
            auto at = [&](std::string_view part) { return static_cast<std::size_t>(part.data() - out.data()); };
            members->push_back({at(name), name.size(), at(value.text()), value.text().size()});
        });
    }
    return out;
}

}  // namespace tk::offline
