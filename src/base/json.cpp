#include "base/json.hpp"

#include <set>
#include <string>
#include <vector>

namespace tk::base {

namespace {

// True when no array or object of the text opens more than max_json_depth levels deep. Brackets inside
// strings do not count; whether the text is JSON at all is left to the parser.
bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_json_depth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// What nlohmann would take though it is no JSON text. It skips a leading UTF-8 byte-order mark; JSON text
// on the wire has none (RFC 8259), and a body taken with it would be stored and served back without it.
// It ends the text at a NUL byte, so "{}" followed by a NUL and anything at all would read as "{}"; JSON
// has no raw NUL anywhere (inside a string it is written \u0000).
bool refused_before_parsing(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos ||
           !nesting_within_limit(text);
}

// Sees the text once, before the value is built, only to find a member named twice in an object: in a
// top-level object only, or in every object at any depth.
class DuplicateFinder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit DuplicateFinder(bool every_depth) : every_depth_(every_depth) {}

    bool duplicate = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        ++depth_;
        open_.emplace_back();
        return true;
    }
    bool key(string_t& key) override {
        if ((every_depth_ || depth_ == 1) && !open_.back().insert(key).second) {
            duplicate = true;
            return false;
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool every_depth_;
    int depth_ = 0;
    std::vector<std::set<std::string>> open_;  // the member names of each object still open
};

std::optional<nlohmann::json> parse_without_duplicates(std::string_view text, bool every_depth) {
    if (refused_before_parsing(text)) return std::nullopt;
    DuplicateFinder finder(every_depth);
    if (!nlohmann::json::sax_parse(text, &finder) || finder.duplicate) return std::nullopt;
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<nlohmann::json> parse_json_bounded(std::string_view text) {
    if (refused_before_parsing(text)) return std::nullopt;
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> parse_json_unique_members(std::string_view text) {
    return parse_without_duplicates(text, false);
}

std::optional<nlohmann::json> parse_json_strict(std::string_view text) {
    return parse_without_duplicates(text, true);
}

std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

}  // namespace tk::base
