// The one-pass compact writer against the parsed way on any input: where it writes, the bytes are those of
// compact_json of the parsed value; where the parsed way refuses, compact_text refuses too; and values read
// out of the compact text (members, elements, the row fields) are what the parsed value gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "base/text.hpp"
#include "offline/cache.hpp"
#include "offline/compact_text.hpp"
#include "offline/compact_value.hpp"

using namespace tk;

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// The value's members or elements and their fields, one level down.
void check_reads(const offline::CompactValue& value, const nlohmann::json& parsed, int levels) {
    check(value.text() == offline::compact_json(parsed));
    if (levels == 0) return;
    if (parsed.is_object()) {
        std::size_t members = 0;
        value.for_each_member([&](std::string_view, const offline::CompactValue&) { ++members; });
        check(members == parsed.size());
        for (const auto& [name, member] : parsed.items()) {
            // A name that compact text writes with escapes is found only by its written form.
            bool plain = std::none_of(name.begin(), name.end(),
                                      [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; });
            if (!plain) continue;
            check(offline::compact_text_field(value, name) == offline::json_text_field(parsed, name));
            check(offline::compact_integer_field(value, name) == offline::json_integer_field(parsed, name));
            bool expected = member.is_boolean() ? member.get<bool>() : false;
            check(offline::compact_bool_field(value, name, false) == expected);
            auto found = value.member(name);
            check(found.has_value());
            check_reads(*found, member, levels - 1);
        }
    } else if (parsed.is_array()) {
        auto elements = value.elements();
        check(elements.size() == parsed.size());
        for (std::size_t i = 0; i < elements.size(); ++i) check_reads(elements[i], parsed[i], levels - 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto parsed = base::parse_json_bounded(input);
    if (auto fast = offline::compact_text_one_pass(input))
        check(parsed && offline::compact_json(*parsed) == *fast && base::is_valid_utf8(input));
    auto compact = offline::compact_text(input);
    check(compact.has_value() == parsed.has_value());
    if (compact) check_reads(offline::CompactValue(*compact), *parsed, 3);

    // Any text, compact or not, is read within its bounds.
    offline::CompactValue raw(input);
    for (const auto& element : raw.elements()) (void)element.string_or_empty();
    raw.for_each_member([](std::string_view, const offline::CompactValue& value) { (void)value.integer_or_zero(); });
    raw.for_each_element([](std::string_view, const offline::CompactValue&) {}, [](const offline::CompactValue&) {});
    (void)raw.string_or_empty();

    // The member spans that come with the text are where a walk over it finds the members.
    offline::MemberSpans spans;
    check(offline::compact_text(input, &spans) == compact);
    offline::MemberSpans walked;
    if (compact) {
        offline::CompactValue(*compact).for_each_member([&](std::string_view name, const offline::CompactValue& value) {
            auto at = [&](std::string_view part) { return static_cast<std::size_t>(part.data() - compact->data()); };
            walked.push_back({at(name), name.size(), at(value.text()), value.text().size()});
        });
    }
    check(spans.size() == walked.size());
    for (std::size_t i = 0; i < spans.size(); ++i)
        check(spans[i].name_at == walked[i].name_at && spans[i].name_size == walked[i].name_size &&
              spans[i].value_at == walked[i].value_at && spans[i].value_size == walked[i].value_size);
    return 0;
}
