#pragma once
// The printing subsystem's shared state: where the settings file lies, where page jobs put their files,
// the current settings, and what the printer list enumerates serial ports and CUPS tools from.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "printing/cups_tool.hpp"
#include "printing/serial_ports.hpp"
#include "printing/settings.hpp"

namespace tk::printing {

class PrinterState {
public:
    PrinterState(std::filesystem::path settings_path, std::filesystem::path print_dir, Settings settings);

    const std::filesystem::path settings_path;  // printers.json in the data folder
    const std::filesystem::path print_dir;      // page jobs' temporary files; made by the first job
    // Where "lpstat", "lpoptions" and "lp" are looked for first, and where the serial ports come from.
    // Tests point them at fake tools and a fake sysfs folder; both are set before the first request and
    // only read after.
    std::filesystem::path cups_dir = default_cups_dir;
    CupsLimits cups_limits;  // shortened by tests of tools that hang
    std::shared_ptr<const SerialPortSource> serial_ports;

    // A copy of the current settings, taken under the lock.
    Settings snapshot() const;
    // Writes the settings file, then makes the settings current. Saves run one at a time, so the file and
    // memory always end with the settings of the same save; a failed write leaves memory as it was.
    std::expected<void, std::error_code> save(const Settings& settings);

private:
    mutable std::mutex mutex_;  // held only to copy or replace settings_
    Settings settings_;
    std::mutex save_mutex_;     // serialises saves: file write and replacement
};

// Free-function names the routes use.
inline Settings settings_snapshot(const PrinterState& state) { return state.snapshot(); }

// The settings printers.json starts the program with: the file read as it is, not validated; empty
// settings when it is missing, unreadable or refused. The file is never touched.
Settings load_settings_file(const std::filesystem::path& settings_path);

// Writes the file form of the settings beside settings_path and renames it over the old file. Missing
// parent folders are made first.
std::expected<void, std::error_code> save_settings(const Settings& settings,
                                                   const std::filesystem::path& settings_path);

// The Spanish message of the first rule the settings break, or nullopt when they may be saved.
std::optional<std::string> validate_settings(const Settings& settings);

}  // namespace tk::printing
