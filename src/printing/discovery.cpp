/*
 * Gathers the printer list as JSON from the text lpstat prints and the serial ports found.
 * list_printers drives the rest and asks for the default queue first, because system_queues needs
 * that name while it walks the second output. Failures shrink to empty strings or arrays, so a
 * computer without CUPS still gets its "system" and "serial" keys.
 */
#include "printing/discovery.hpp"

#include "base/text.hpp"
#include "printing/process.hpp"
#include "printing/status.hpp"

namespace tk::printing {

using nlohmann::json;

std::string run_lpstat(std::string_view argument, const std::filesystem::path& cups_dir,
                       std::chrono::milliseconds limit) {
    auto run = run_process(cups_tool_path("lpstat", cups_dir), {std::string(argument)}, {.time_limit = limit});
    if (!run) return "";
    // The text ends up in JSON, and nlohmann's dump throws by default on invalid UTF-8.
    return base::utf8_lossy(run->out);
}

std::optional<std::string_view> first_nonempty_line(std::string_view text, std::size_t& position) {
    while (position < text.size()) {
        auto end = text.find('\n', position);
        if (end == std::string_view::npos) end = text.size();
        auto line = base::trim_unicode_space(text.substr(position, end - position));
        // A last line without a newline leaves position one past the size, which the loop test
        // catches before substr could throw. For "a\n\nb" the calls return "a" (position 2), then
        // "b" (position 5, size 4), then nullopt.
        position = end + 1;
        if (!line.empty()) return line;
    }
    position = text.size();
    return std::nullopt;
}

std::string default_queue_name(std::string_view lpstat_d_output) {
    // "system default destination: Office" gives "Office"; a sentence without a colon means no
    // default.
    auto colon = lpstat_d_output.find(':');
    if (colon == std::string_view::npos) return "";
    return std::string(base::trim_unicode_space(lpstat_d_output.substr(colon + 1)));
}

json system_queues(std::string_view lpstat_e_output, std::string_view default_name) {
    json queues = json::array();
    std::size_t position = 0;
    while (auto name = first_nonempty_line(lpstat_e_output, position)) {
        bool is_default = !default_name.empty() && *name == default_name;
        queues.push_back({{"name", std::string(*name)}, {"default", is_default}});
    }
    return queues;
}

json serial_port_list(const SerialPortSource& source) {
    json ports = json::array();
    auto found = source.enumerate();
    if (!found) return ports;
    for (const auto& port : *found) {
        // The macOS dial-in twins; kept out wherever they would appear.
        if (port.path.starts_with("/dev/tty.")) continue;
        ports.push_back({{"path", port.path}, {"label", serial_port_label(port)}});
    }
    return ports;
}

json list_printers(const PrinterState& state) {
    json answer = printer_status(state);
    answer["settings"] = settings_value(settings_snapshot(state));
    const auto limit = state.cups_limits.query;
    auto default_name = default_queue_name(run_lpstat("-d", state.cups_dir, limit));
    answer["system"] = system_queues(run_lpstat("-e", state.cups_dir, limit), default_name);
    answer["serial"] = state.serial_ports ? serial_port_list(*state.serial_ports) : json::array();
    return answer;
}

}  // namespace tk::printing
