#pragma once
// The printer list: the printer status, the saved settings, the CUPS queues with the default marked, and
// the serial ports of this computer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "printing/cups_tool.hpp"
#include "printing/serial_ports.hpp"
#include "printing/state.hpp"

namespace tk::printing {

// The answer of GET /api/desktop/printers; never fails. Runs lpstat twice and lpoptions at most once.
nlohmann::json list_printers(const PrinterState& state);

// Standard output of `lpstat <argument>` as UTF-8 (invalid sequences replaced); the exit status is not
// looked at. Empty when lpstat cannot be run or does not end within the limit.
std::string run_lpstat(std::string_view argument, const std::filesystem::path& cups_dir = default_cups_dir,
                       std::chrono::milliseconds limit = CupsLimits{}.query);

// The next line of text from position on that is not blank, trimmed of white space; nullopt at the end.
std::optional<std::string_view> first_nonempty_line(std::string_view text, std::size_t& position);

// The default queue named by `lpstat -d` output: the text after its first colon, trimmed; "" when none.
std::string default_queue_name(std::string_view lpstat_d_output);

// The "system" array: one {"default", "name"} per queue line of `lpstat -e` output, in its order.
nlohmann::json system_queues(std::string_view lpstat_e_output, std::string_view default_name);

// The "serial" array: one {"label", "path"} per port; empty when the enumeration failed.
nlohmann::json serial_port_list(const SerialPortSource& source);

}  // namespace tk::printing
