#pragma once
// The short summary of the chosen printers the page prints by: the ticket printer with its paper width,
// the sheet printer, and the label printer with the label size its queue is set to.
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "printing/cups_tool.hpp"
#include "printing/state.hpp"

namespace tk::printing {

struct LabelSize {
    double width_mm;
    double height_mm;
    bool operator==(const LabelSize&) const = default;
};

// {"labels", "os", "page", "ticket"}; never fails. Runs lpoptions once when a label printer is chosen.
nlohmann::json printer_status(const PrinterState& state);

// The default page size of the queue, from `lpoptions -p <queue> -l`; nullopt when there is none that
// reads as a label size, or lpoptions does not end within the limit.
std::optional<LabelSize> read_label_size(std::string_view queue, const std::filesystem::path& cups_dir = default_cups_dir,
                                         std::chrono::milliseconds limit = CupsLimits{}.query);

// The label size in lpoptions -l output (decoded text): the marked choice of the first "PageSize/" or
// "media/" line, as points ("w162h90") or as a custom size ("Custom.50x30mm"), within label bounds.
std::optional<LabelSize> parse_label_size(std::string_view lpoptions_output);

}  // namespace tk::printing
