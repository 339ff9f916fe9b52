#pragma once
// Page jobs: a PDF document or PNG page images with the paper size, printed on the sheet, label or
// driver-ticket printer through "lp". The documents are passed on as they are, never read or converted.
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.hpp"
#include "printing/state.hpp"
#include "printing/transports.hpp"
#include "server/language.hpp"

namespace tk::printing {

struct PageJob {
    std::string to;  // "page", "labels" or "ticket"
    double width_mm = 0;
    double height_mm = 0;
    std::optional<std::string> pdf;  // base64
    std::vector<std::string> pages;  // base64 PNG images in printing order
};

struct PrintFile {
    std::string extension;  // "pdf" or "png"
    std::string bytes;
};

struct PageTask {
    std::string printer;  // the CUPS queue as stored
    std::vector<PrintFile> files;
    std::filesystem::path print_dir;
    double width_mm = 0, height_mm = 0;
    bool custom_only = false;  // the size always as a custom size (label and ticket printers)
    bool english = false;
    std::filesystem::path cups_dir = default_cups_dir;
    std::chrono::milliseconds lp_limit = CupsLimits{}.print;
};

// Strict JSON as for the other job bodies: "to" a string, the sizes any JSON number, "pdf" a string or null,
// "pages" an array of strings (missing is empty, null is refused); or the array form.
std::optional<PageJob> deserialize_page_job(std::string_view body);

std::vector<PrintFile> pdf_file_list(std::string bytes);
// nullopt when an entry is not strict base64.
std::optional<std::vector<PrintFile>> decode_page_images(const std::vector<std::string>& pages);
std::optional<std::vector<PrintFile>> require_files(std::vector<PrintFile> files);

// One decimal, rounded to the nearest tenth from the double's exact value (ties to even), without ".0".
std::string format_number_trimmed(double x);
// "media=Letter" and "fit-to-page", "media=A4" and "fit-to-page", or "media=Custom.<w>x<h>mm".
std::vector<std::string> media_options(double width_mm, double height_mm, bool custom_only);

// Writes the files under fresh names (0600, in print_dir made 0700), runs "lp" on them, and removes them
// whatever happened.
SendOutcome run_page_job(const PageTask& task);
// Removes the files of jobs that an earlier run left behind when it ended mid-job. At start-up only: the
// jobs of this run share the folder.
void remove_leftover_page_files(const std::filesystem::path& print_dir);
std::future<SendOutcome> spawn_page_job(PageTask task);

// POST "/api/desktop/print/page".
base::Response print_page_route(const PrinterState& state, std::string_view body, server::RequestLanguage language);

}  // namespace tk::printing
