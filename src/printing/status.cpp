/*
 * Turns the saved printer choice into the JSON summary the page reads, asking lpoptions for the
 * label size when a label printer is set. printer_status works from one copy of the settings and
 * calls read_label_size, which runs the tool and hands its decoded output to parse_label_size.
 * That function picks the marked choice of one line and passes it to points_size or custom_size,
 * which return millimetres. Whatever goes wrong on the way comes back as nullopt and ends as null
 * sizes in the summary, never as an error.
 */
#include "printing/status.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/text.hpp"
#include "printing/process.hpp"

namespace tk::printing {

using nlohmann::json;

namespace {

constexpr double mm_per_point = 0.35277777777777775;  // 25.4 / 72

// A decimal number as a double: optional sign, digits, fraction, exponent, and nothing else around it.
std::optional<double> read_number(std::string_view text) {
    // std::from_chars takes "-" but not "+", so one plus is dropped here. "+-5" keeps its plus and
    // is therefore refused.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be the end of the text, so "12a" is no number. The words "inf" and "nan" do
    // pass and are caught later by the bounds.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "w<width>h<height>" in points; the height may carry a unit or other letters at its end.
std::optional<LabelSize> points_size(std::string_view rest) {
    auto h = rest.find('h');
    if (h == std::string_view::npos) return std::nullopt;
    auto width = rest.substr(0, h);
    auto height = rest.substr(h + 1);
    // Cuts the height back to its last digit or dot, so "90mm" reads as 90. The unit is ignored:
    // both sides still count as points.
    while (!height.empty() && !((height.back() >= '0' && height.back() <= '9') || height.back() == '.'))
        height.remove_suffix(1);
    auto w = read_number(width), ht = read_number(height);
    if (!w || !ht) return std::nullopt;
    // For "162h90" this gives 162 * 0.35278 = 57.15 mm by 31.75 mm.
    return LabelSize{*w * mm_per_point, *ht * mm_per_point};
}

// "<width>x<height>" followed by "mm", "cm", "in", or nothing for points.
std::optional<LabelSize> custom_size(std::string_view rest) {
    static constexpr std::pair<std::string_view, double> units[] = {{"mm", 1}, {"cm", 10}, {"in", 25.4}};
    double factor = mm_per_point;
    for (const auto& [suffix, mm] : units) {
        if (rest.size() >= 2 && rest.ends_with(suffix)) {
            // The unit stands once, after the height, but scales both sides: "2x1in" becomes 50.8
            // by 25.4 mm.
            factor = mm;
            rest.remove_suffix(2);
            break;
        }
    }
    auto x = rest.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto w = read_number(rest.substr(0, x)), h = read_number(rest.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return LabelSize{*w * factor, *h * factor};
}

bool within(double value, double low, double high) { return value >= low && value <= high; }  // NaN fails

json ticket_object(const Ticket& ticket) {
    return {{"auto_after_sale", ticket.auto_after_sale}, {"copies", ticket.copies},
            {"dots", ticket.dots},                        {"label", printer_label(ticket.target)},
            {"mode", mode_name(ticket.mode)}};
}

}  // namespace

std::optional<LabelSize> parse_label_size(std::string_view output) {
    std::optional<std::string_view> found;
    for (std::size_t position = 0; position < output.size() && !found;) {
        auto end = output.find('\n', position);
        // The last line may lack a line break; its end is then the end of the output, and the next
        // position lies past it and stops the loop.
        if (end == std::string_view::npos) end = output.size();
        auto line = output.substr(position, end - position);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("PageSize/") || line.starts_with("media/")) found = line;
        position = end + 1;
    }
    if (!found) return std::nullopt;

    auto words = base::split_unicode_space(*found);
    // The default choice carries a star, as in "PageSize/Media Size: w144h72 *w162h90", where
    // w162h90 is taken.
    auto marked = std::find_if(words.begin(), words.end(), [](std::string_view w) { return w.starts_with('*'); });
    if (marked == words.end()) return std::nullopt;
    auto word = *marked;
    while (word.starts_with('*')) word.remove_prefix(1);

    std::optional<LabelSize> size;
    if (word.starts_with('w')) size = points_size(word.substr(1));
    else if (word.starts_with("Custom.")) size = custom_size(word.substr(7));
    if (!size) return std::nullopt;

    // A value that is no number fails the bounds (std::min and std::max could drop a NaN).
    if (std::isnan(size->width_mm) || std::isnan(size->height_mm)) return std::nullopt;
    double small = std::min(size->width_mm, size->height_mm), large = std::max(size->width_mm, size->height_mm);
    // The sides are compared by size, not by name, so 30x90 and 90x30 meet the same bounds. The
    // result still keeps width and height as they were given. An infinite side fails the upper
    // bound.
    if (!within(small, 9.5, 100.5) || !within(large, 19.5, 120.5)) return std::nullopt;
    return size;
}

std::optional<LabelSize> read_label_size(std::string_view queue, const std::filesystem::path& cups_dir,
                                         std::chrono::milliseconds limit) {
    auto run = run_process(cups_tool_path("lpoptions", cups_dir), {"-p", std::string(queue), "-l"},
                           {.time_limit = limit});
    if (!run) return std::nullopt;
    return parse_label_size(base::utf8_lossy(run->out));
}

json printer_status(const PrinterState& state) {
    // Working on a copy means the settings lock is not held while lpoptions runs, which can take
    // as long as the query limit.
    auto settings = settings_snapshot(state);
    json status = json::object();
    // The page was written for one desktop system and may tell systems apart by this value.
    status["os"] = "macos";
    // A printer that is not chosen appears as null, so its key is present in every summary.
    status["ticket"] = settings.ticket ? ticket_object(*settings.ticket) : json(nullptr);
    status["page"] = settings.page ? json{{"label", settings.page->name}} : json(nullptr);
    if (const auto& labels = settings.labels) {
        auto size = read_label_size(labels->name, state.cups_dir, state.cups_limits.query);
        // When the size can't be read, the label printer is still reported with its name and flip,
        // and only the two measures are null.
        status["labels"] = {{"flip", labels->flip},
                            {"label", labels->name},
                            {"width_mm", size ? json(size->width_mm) : json(nullptr)},
                            {"height_mm", size ? json(size->height_mm) : json(nullptr)}};
    } else {
        status["labels"] = nullptr;
    }
    return status;
}

}  // namespace tk::printing
