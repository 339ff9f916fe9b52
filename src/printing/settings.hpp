#pragma once
// The printer settings: one ticket printer, one sheet printer and one label printer, each optional. One
// record serves as the save route's body, the content of printers.json, the "settings" member of the
// printer list and the current settings in memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace tk::printing {

enum class PrinterMode {
    Escpos,  // ESC/POS byte streams over the target
    Driver,  // a system queue that also takes page jobs through its own driver
};

// How the ticket printer is reached; "kind" in JSON names the variant.
struct SystemTarget {
    std::string name;  // a CUPS queue
    bool operator==(const SystemTarget&) const = default;
};
struct NetworkTarget {
    std::string host;
    std::uint16_t port = 9100;
    bool operator==(const NetworkTarget&) const = default;
};
struct SerialTarget {
    std::string path;
    std::uint32_t baud = 9600;
    bool operator==(const SerialTarget&) const = default;
};
using Target = std::variant<SystemTarget, NetworkTarget, SerialTarget>;

struct Ticket {
    Target target;
    PrinterMode mode = PrinterMode::Escpos;
    std::uint32_t dots = 576;
    bool cut = true;
    bool auto_after_sale = true;
    std::uint8_t copies = 1;
    bool operator==(const Ticket&) const = default;
};

struct Page {
    std::string name;
    bool operator==(const Page&) const = default;
};

struct Labels {
    std::string name;
    bool flip = false;
    bool operator==(const Labels&) const = default;
};

// Empty settings (all three absent) are what the program runs with when nothing could be loaded.
struct Settings {
    std::optional<Ticket> ticket;
    std::optional<Page> page;
    std::optional<Labels> labels;
    bool operator==(const Settings&) const = default;
};

// The one form that is read, from the file and from the page: strict JSON, members in any order, extra
// members skipped, a member given twice anywhere refused, integers that fit their field and nothing else,
// and the array forms. nullopt for a refused document; the reason reaches no one.
std::optional<Settings> deserialize_settings(std::string_view bytes);

// The bytes of printers.json: every member in declaration order, two spaces of indentation per level, no
// line feed after the final brace.
std::string settings_file_text(const Settings& settings);

// The same members as a generic JSON value (written later with its keys in byte order).
nlohmann::json settings_value(const Settings& settings);

std::string_view mode_name(PrinterMode mode);  // "escpos" or "driver"
std::string_view target_kind(const Target& target);  // "system", "network" or "serial"

// The name a target is shown under: the queue, the serial path, or the host with ":" and the port when the
// port is not 9100.
std::string printer_label(const Target& target);

}  // namespace tk::printing
