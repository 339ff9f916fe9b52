#pragma once
// Reading values out of a compact JSON text (as compact_text and compact_json write it: no white space,
// members in ascending order, each once) without parsing it into a document. A value is a view of its
// own compact text, which is also its compact_json.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::offline {

class CompactValue {
public:
    // text must be compact JSON as above; anything else reads as nothing useful, never out of bounds.
    explicit CompactValue(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }
    bool is_object() const { return text_.starts_with('{'); }
    bool is_array() const { return text_.starts_with('['); }
    bool is_string() const { return text_.starts_with('"'); }

    // The member's value; nullopt when this is not an object or has no such member.
    std::optional<CompactValue> member(std::string_view name) const;
    // The elements of an array in order; none for any other value.
    std::vector<CompactValue> elements() const;
    // Calls visit(name, value) for each member of an object in order, name as written (a name holding a
    // quote, a backslash or a control character keeps its escapes).
    template <class Visit>
    void for_each_member(Visit visit) const {
        walk_members(text_, 0, visit);
    }
    // For each element of an array in order: on_member(name, value) for each of its members when it is an
    // object, then on_element(element). One walk over the text, where elements() and for_each_member
    // would take two.
    template <class OnMember, class OnElement>
    void for_each_element(OnMember on_member, OnElement on_element) const;

    // The decoded string; "" for any other value.
    std::string string_or_empty() const;
    // The same as a view: of this value's own text when the string has no escape, else of scratch, which
    // then holds the decoded copy.
    std::string_view string_view_or_empty(std::string& scratch) const;
    // An integer that fits a signed 64-bit integer; 0 for numbers with a fraction or an exponent, other
    // integers and any other value.
    std::int64_t integer_or_zero() const;
    // true or false; nullopt for any other value.
    std::optional<bool> boolean() const;

    // Where the value that starts at `at` ends (the text's size when it does not end).
    static std::size_t value_end(std::string_view text, std::size_t at);

private:
    std::string_view text_;

    // Calls visit(name, value) for each member of the object that starts at `at`; returns where it ends.
    // A value there that is not an object is skipped whole, with no call.
    template <class Visit>
    static std::size_t walk_members(std::string_view text, std::size_t at, Visit& visit);
};

template <class Visit>
std::size_t CompactValue::walk_members(std::string_view text, std::size_t at, Visit& visit) {
    if (at >= text.size() || text[at] != '{') return value_end(text, at);
    ++at;
    while (at < text.size() && text[at] == '"') {
        std::size_t name_end = value_end(text, at);  // past the closing quote
        if (name_end >= text.size() || text[name_end] != ':') return text.size();
        std::string_view name = text.substr(at + 1, name_end - at - 2);
        std::size_t end = value_end(text, name_end + 1);
        visit(name, CompactValue(text.substr(name_end + 1, end - name_end - 1)));
        if (end >= text.size() || text[end] != ',') {
            at = end;
            break;
        }
        at = end + 1;
    }
    return at < text.size() && text[at] == '}' ? at + 1 : text.size();
}

template <class OnMember, class OnElement>
void CompactValue::for_each_element(OnMember on_member, OnElement on_element) const {
    if (!is_array()) return;
    std::size_t at = 1;
    while (at < text_.size() && text_[at] != ']') {
        std::size_t end = walk_members(text_, at, on_member);
        on_element(CompactValue(text_.substr(at, end - at)));
        if (end >= text_.size() || text_[end] != ',') return;
        at = end + 1;
    }
}

// Values of an object member as the offline rows index them.
// The member's string; "" when absent, not a string, or when value is not an object.
std::string compact_text_field(const CompactValue& value, std::string_view field);
// The member as CompactValue::integer_or_zero; 0 when absent or when value is not an object.
std::int64_t compact_integer_field(const CompactValue& value, std::string_view field);
// The member's boolean; fallback when absent, not a boolean, or when value is not an object.
bool compact_bool_field(const CompactValue& value, std::string_view field, bool fallback);

}  // namespace tk::offline
