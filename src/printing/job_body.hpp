#pragma once
// Reading the JSON bodies of print jobs: one record, as an object whose members come in any order or as an
// array of its fields in declaration order.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tk::printing {

// The fields of the record in declaration order, each the member's value or nullopt when it was left out.
// nullopt when the text is not strict JSON (no byte-order mark), is neither an object nor an array,
// names a member twice, or is an array longer than the record. Extra members of an object are skipped.
std::optional<std::vector<std::optional<nlohmann::json>>> read_job_record(std::string_view body,
                                                                         std::span<const std::string_view> fields);

// An integer written without fraction, exponent or minus sign that fits 32 bits.
std::optional<std::uint32_t> json_u32(const nlohmann::json& value);

}  // namespace tk::printing
