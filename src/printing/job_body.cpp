#include "printing/job_body.hpp"

#include <limits>

#include "base/json.hpp"

namespace tk::printing {

std::optional<std::vector<std::optional<nlohmann::json>>> read_job_record(std::string_view body,
                                                                         std::span<const std::string_view> fields) {
    auto value = base::parse_json_unique_members(body);
    if (!value) return std::nullopt;
    std::vector<std::optional<nlohmann::json>> out(fields.size());
    if (value->is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (auto it = value->find(std::string(fields[i])); it != value->end()) out[i] = std::move(*it);
        return out;
    }
    if (value->is_array() && value->size() <= fields.size()) {
        for (std::size_t i = 0; i < value->size(); ++i) out[i] = std::move((*value)[i]);
        return out;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> json_u32(const nlohmann::json& value) {
    // The parser keeps a literal without sign, fraction or exponent as an unsigned integer, and only such a
    // literal: "-0" and "576.0" are other kinds of number.
    if (!value.is_number_unsigned()) return std::nullopt;
    auto v = value.get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

}  // namespace tk::printing
