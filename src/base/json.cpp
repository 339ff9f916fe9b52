#include "base/json.hpp"

#include <set>
#include <string>
#include <vector>

namespace tk::base {

namespace {

// Sees the text once, before the value is built, only to find a member named twice in a top-level object.
class DuplicateFinder : public nlohmann::json_sax<nlohmann::json> {
public:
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
        if (depth_ == 1) keys_.clear();
        return true;
    }
    bool key(string_t& key) override {
        if (depth_ == 1 && !keys_.insert(key).second) {
            duplicate = true;
            return false;
        }
        return true;
    }
    bool end_object() override {
        --depth_;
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
    int depth_ = 0;
    std::set<std::string> keys_;
};

}  // namespace

std::optional<nlohmann::json> parse_json_unique_members(std::string_view text) {
    DuplicateFinder finder;
    if (!nlohmann::json::sax_parse(text, &finder) || finder.duplicate) return std::nullopt;
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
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
