/*
 * Converts the printer settings between JSON and the Settings struct. Reading parses strictly,
 * then walks tables of fields whose readers write straight into the record being built; one reader
 * returning false refuses the whole document. Writing has two separate forms, text laid out by
 * hand for the file and a json value. The member names are repeated in the reader and in both
 * writers, so a new setting has to be added to all three. Beyond JSON types and integer widths,
 * values are not judged here.
 */
#include "printing/settings.hpp"

#include <functional>
#include <limits>
#include <vector>

#include "base/json.hpp"

namespace tk::printing {

namespace {

using nlohmann::json;

// Each reader returns false for a value the document may not hold; the whole document is then refused.

template <class T>
bool read_unsigned(const json& value, T& out) {
    // Only a plain non-negative integer: 576.0, 5.76e2, "576" and -1 are all refused.
    if (!value.is_number_unsigned()) return false;
    // Read at full width first, so that a number too large is refused instead of wrapped: with a
    // 16-bit T, 65535 passes and 65536 does not.
    auto v = value.get<std::uint64_t>();
    if (v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
}

bool read_bool(const json& value, bool& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

bool read_string(const json& value, std::string& out) {
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

bool mode_from_name(const json& value, PrinterMode& out) {
    if (!value.is_string()) return false;
    const auto& name = value.get_ref<const std::string&>();
    if (name == "escpos") out = PrinterMode::Escpos;
    else if (name == "driver") out = PrinterMode::Driver;
    else return false;
    return true;
}

// "escpos", or the one-member object form {"escpos": null}.
bool read_mode(const json& value, PrinterMode& out) {
    if (value.is_object()) {
        // The size test comes first because an empty object has no first member to look at.
        if (value.size() != 1 || !value.begin().value().is_null()) return false;
        // The key is wrapped as a JSON string so that both spellings go through the same name
        // check: {"driver": null} gives Driver.
        return mode_from_name(json(value.begin().key()), out);
    }
    return mode_from_name(value, out);
}

// A record's fields, in declaration order, each with its reader and whether it may be left out. A record
// is read from an object (members by name, in any order, extras skipped) or from an array (values in
// declaration order, trailing defaulted fields left off, no extra elements).
struct Field {
    const char* name;
    bool required;
    // The readers hold references to the record they fill, so a table must not outlive that
    // record.
    std::function<bool(const json&)> read;
};

// Stops at the first refusal, which can leave a record half filled; callers discard it then. A
// field left out keeps the value the record already had, normally the struct's default. For an
// object array_offset plays no part, as members are found by name.
bool read_record(const json& value, const std::vector<Field>& fields, std::size_t array_offset = 0) {
    if (value.is_object()) {
        for (const auto& field : fields) {
            auto member = value.find(field.name);
            if (member == value.end()) {
                if (field.required) return false;
                continue;
            }
            if (!field.read(*member)) return false;
        }
        return true;
    }
    // The size is compared with the offset before the subtraction, which is unsigned and would
    // wrap to a huge number for a shorter array.
    if (value.is_array()) {
        // array_offset skips leading elements the caller has read already (a target's kind).
        if (value.size() < array_offset || value.size() - array_offset > fields.size()) return false;
        // With offset 1, ["network", "bar"] reads the host at index 1, finds nothing at index 2
        // and keeps the default port. A fourth element would leave three values for two fields and
        // has been refused above.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            std::size_t at = array_offset + i;
            if (at >= value.size()) {
                if (fields[i].required) return false;
                continue;
            }
            if (!fields[i].read(value[at])) return false;
        }
        return true;
    }
    return false;
}

// The kind first, wherever it stands, then the variant's own fields.
bool read_target(const json& value, Target& out) {
    const json* kind = nullptr;
    if (value.is_object()) {
        auto member = value.find("kind");
        if (member == value.end()) return false;
        kind = &*member;
    } else if (value.is_array()) {
        // Tested before value[0], since indexing past the end of a const json array is undefined.
        if (value.empty()) return false;
        kind = &value[0];
    } else {
        return false;
    }
    if (!kind->is_string()) return false;
    const auto& name = kind->get_ref<const std::string&>();
    if (name == "system") {
        // Each variant is filled in a local and moved to out after a full read, so a refused
        // target leaves out as it was. The offset of 1 steps over the kind in an array; in an
        // object the kind is just an extra member that read_record ignores.
        SystemTarget target;
        if (!read_record(value, {{"name", true, [&](const json& v) { return read_string(v, target.name); }}}, 1))
            return false;
        out = std::move(target);
    } else if (name == "network") {
        NetworkTarget target;
        if (!read_record(value,
                         {{"host", true, [&](const json& v) { return read_string(v, target.host); }},
                          {"port", false, [&](const json& v) { return read_unsigned(v, target.port); }}},
                         1))
            return false;
        out = std::move(target);
    } else if (name == "serial") {
        SerialTarget target;
        if (!read_record(value,
                         {{"path", true, [&](const json& v) { return read_string(v, target.path); }},
                          {"baud", false, [&](const json& v) { return read_unsigned(v, target.baud); }}},
                         1))
            return false;
        out = std::move(target);
    } else {
        return false;
    }
    return true;
}

bool read_ticket(const json& value, Ticket& out) {
    // The order of this table is also the meaning of the array form, so a new field belongs at the
    // end and must be optional, or existing arrays are misread or refused. The target alone is
    // enough for a ticket.
    return read_record(value, {
                                  {"target", true, [&](const json& v) { return read_target(v, out.target); }},
                                  {"mode", false, [&](const json& v) { return read_mode(v, out.mode); }},
                                  {"dots", false, [&](const json& v) { return read_unsigned(v, out.dots); }},
                                  {"cut", false, [&](const json& v) { return read_bool(v, out.cut); }},
                                  {"auto_after_sale", false,
                                   [&](const json& v) { return read_bool(v, out.auto_after_sale); }},
                                  {"copies", false, [&](const json& v) { return read_unsigned(v, out.copies); }},
                              });
}

bool read_page(const json& value, Page& out) {
    return read_record(value, {{"name", true, [&](const json& v) { return read_string(v, out.name); }}});
}

bool read_labels(const json& value, Labels& out) {
    // As an array, ["bar", true] gives the name bar with flip on, while [true] is refused because
    // the name must be a string.
    return read_record(value, {{"name", true, [&](const json& v) { return read_string(v, out.name); }},
                               {"flip", false, [&](const json& v) { return read_bool(v, out.flip); }}});
}

// null means absent here, and only here.
template <class T, class Reader>
std::function<bool(const json&)> optional_record(std::optional<T>& out, Reader reader) {
    // The reader is copied but out is held by reference, so the Settings it belongs to must stay
    // in place until the read is over.
    return [&out, reader](const json& value) {
        if (value.is_null()) {
            out.reset();
            return true;
        }
        // Built apart from out, so a record refused halfway is dropped whole.
        T record;
        if (!reader(value, record)) return false;
        out = std::move(record);
        return true;
    };
}

// JSON string escaping as the format requires and no more: quotation mark, reverse solidus and control
// characters; everything else, UTF-8 included, is written as it is.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative; without the cast it would
        // pass the test for control characters and index hex out of range.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// The file's layout: one member a line, two spaces per level, the closing brace at the opener's level.
class FileWriter {
public:
    void open_object() {
        out_ += '{';
        ++level_;
        // The first key of the new object must not be preceded by a comma.
        first_ = true;
    }
    void close_object() {
        // Lowered before the line break, so that the brace is indented like the line that opened
        // the object.
        --level_;
        newline();
        out_ += '}';
        // The closed object is itself a member of its parent, so the next key there needs a comma.
        first_ = false;
    }
    void key(std::string_view name) {
        if (!first_) out_ += ',';
        newline();
        append_json_string(out_, name);
        out_ += ": ";
        first_ = false;
    }
    void string(std::string_view name, std::string_view value) {
        key(name);
        append_json_string(out_, value);
    }
    // The value is written without escaping, so it must already be valid JSON; text goes through
    // string() instead.
    void raw(std::string_view name, std::string_view value) {
        key(name);
        out_ += value;
    }
    void number(std::string_view name, std::uint64_t value) { raw(name, std::to_string(value)); }
    void boolean(std::string_view name, bool value) { raw(name, value ? "true" : "false"); }
    void null(std::string_view name) { raw(name, "null"); }
    void object(std::string_view name) {
        key(name);
        open_object();
    }
    // Moves the text out, so it is called once, after the last object is closed.
    std::string take() { return std::move(out_); }

private:
    void newline() {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(level_) * 2, ' ');
    }
    std::string out_;
    int level_ = 0;
    bool first_ = true;
};

// Writes into an object that the caller has opened and will close. The kinds must be the names
// that read_target accepts, or a saved file cannot be read back.
struct TargetFileWriter {
    FileWriter& w;
    void operator()(const SystemTarget& t) const {
        w.string("kind", "system");
        w.string("name", t.name);
    }
    void operator()(const NetworkTarget& t) const {
        w.string("kind", "network");
        w.string("host", t.host);
        w.number("port", t.port);
    }
    void operator()(const SerialTarget& t) const {
        w.string("kind", "serial");
        w.string("path", t.path);
        w.number("baud", t.baud);
    }
};

json target_value(const Target& target) {
    return std::visit(
        [](const auto& t) -> json {
            using T = std::decay_t<decltype(t)>;
            // A braced list of pairs that each start with a string becomes a JSON object, not an
            // array. The last branch takes whatever type is left, here the serial target.
            if constexpr (std::is_same_v<T, SystemTarget>) return {{"kind", "system"}, {"name", t.name}};
            else if constexpr (std::is_same_v<T, NetworkTarget>)
                return {{"kind", "network"}, {"host", t.host}, {"port", t.port}};
            else return {{"kind", "serial"}, {"path", t.path}, {"baud", t.baud}};
        },
        target);
}

}  // namespace

std::optional<Settings> deserialize_settings(std::string_view bytes) {
    auto document = base::parse_json_strict(bytes);
    if (!document) return std::nullopt;
    Settings settings;
    // The document may itself be an array: [null, ["office"]] sets the page name and leaves ticket
    // and labels without a record.
    if (!read_record(*document, {
                                    {"ticket", false, optional_record(settings.ticket, read_ticket)},
                                    {"page", false, optional_record(settings.page, read_page)},
                                    {"labels", false, optional_record(settings.labels, read_labels)},
                                }))
        return std::nullopt;
    return settings;
}

std::string settings_file_text(const Settings& settings) {
    // Each object() below needs its own close_object(), or the indentation and braces of all that
    // follows are off. Absent sections are written as null, which optional_record reads back as
    // absent. The text ends at the last brace, with no line feed.
    FileWriter w;
    w.open_object();
    if (const auto& ticket = settings.ticket) {
        w.object("ticket");
        w.object("target");
        std::visit(TargetFileWriter{w}, ticket->target);
        w.close_object();
        w.string("mode", mode_name(ticket->mode));
        w.number("dots", ticket->dots);
        w.boolean("cut", ticket->cut);
        w.boolean("auto_after_sale", ticket->auto_after_sale);
        w.number("copies", ticket->copies);
        w.close_object();
    } else {
        w.null("ticket");
    }
    if (const auto& page = settings.page) {
        w.object("page");
        w.string("name", page->name);
        w.close_object();
    } else {
        w.null("page");
    }
    if (const auto& labels = settings.labels) {
        w.object("labels");
        w.string("name", labels->name);
        w.boolean("flip", labels->flip);
        w.close_object();
    } else {
        w.null("labels");
    }
    w.close_object();
    return w.take();
}

json settings_value(const Settings& settings) {
    // All three keys start as null, so a reader of the value finds them even when a section is
    // absent. This json type sorts its members by name, so the order differs from that of the
    // file.
    json value = json::object();
    value["ticket"] = nullptr;
    value["page"] = nullptr;
    value["labels"] = nullptr;
    if (const auto& t = settings.ticket) {
        value["ticket"] = {{"target", target_value(t->target)}, {"mode", mode_name(t->mode)}, {"dots", t->dots},
                           {"cut", t->cut},  {"auto_after_sale", t->auto_after_sale},  {"copies", t->copies}};
    }
    if (const auto& p = settings.page) value["page"] = {{"name", p->name}};
    if (const auto& l = settings.labels) value["labels"] = {{"name", l->name}, {"flip", l->flip}};
    return value;
}

// These names have to match mode_from_name, which reads them back from the file.
std::string_view mode_name(PrinterMode mode) { return mode == PrinterMode::Driver ? "driver" : "escpos"; }

std::string_view target_kind(const Target& target) {
    // Indexed by the variant's position, so the order must follow the alternatives of Target;
    // reordering them there would give wrong names without a compile error.
    static constexpr std::string_view kinds[] = {"system", "network", "serial"};
    return kinds[target.index()];
}

std::string printer_label(const Target& target) {
    if (const auto* system = std::get_if<SystemTarget>(&target)) return system->name;
    if (const auto* serial = std::get_if<SerialTarget>(&target)) return serial->path;
    // The other two kinds have returned by now, so this get finds the network target. Port 9100 is
    // left out of the label: host bar gives "bar" on 9100 and "bar:9101" on 9101.
    const auto& network = std::get<NetworkTarget>(target);
    if (network.port == 9100) return network.host;
    return network.host + ":" + std::to_string(network.port);
}

}  // namespace tk::printing
