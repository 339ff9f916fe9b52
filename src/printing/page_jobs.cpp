/*
 * Decodes a page job, picks the queue and paper options, and hands the files to "lp". The route
 * parses and validates on the calling thread, then spawns the job on the runtime's blocking pool
 * and waits for its outcome. The job writes each document under a random name, runs "lp" on those
 * paths and lets a scope guard delete them. The print folder is shared by concurrent jobs, so
 * random names keep them apart, and the start-up cleanup recognises leftovers by that same name
 * pattern. Failures travel as message strings in SendOutcome.
 */
#include "printing/page_jobs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/base64.hpp"
#include "base/random.hpp"
#include "printing/job_body.hpp"
#include "printing/job_replies.hpp"
#include "printing/lp_args.hpp"
#include "printing/messages.hpp"
#include "printing/process.hpp"
#include "runtime/runtime.hpp"
#include "server/reply.hpp"

namespace tk::printing {

namespace {

// Created exclusively: a name that is somehow taken, or a link planted under it, fails the job instead of
// being written through. Readable by this user alone: the documents are invoices and the like.
std::optional<int> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    while (!bytes.empty()) {
        // One write may take only part of the bytes, so the loop drops what was taken and goes on
        // with the rest.
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            int error = errno;
            close(fd);
            return error;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close, so a close error counts as a file not
    // written.
    if (close(fd) != 0) return errno;
    return std::nullopt;
}

// The job's files, removed when the job ends, whichever way it ends.
struct JobFiles {
    std::vector<std::filesystem::path> paths;
    ~JobFiles() {
        for (const auto& path : paths) {
            // The error_code overload keeps the destructor from throwing; a file already gone is
            // no error.
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
};

// Strictly less than 1 mm either way: 210.9 is near 210, 211 is not. NaN is near nothing.
bool near(double value, double target) { return std::fabs(value - target) < 1; }

// The folder of the job files, open to this user alone; one made before with wider bits is narrowed. A
// failure is left to show when the files are written.
void make_private_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ignored);
    // Only a name that already exists goes on to the check below. lstat does not follow a link, so
    // the mode is changed only when the name itself is a directory owned by this user.
    if (mkdir(folder.c_str(), 0700) == 0 || errno != EEXIST) return;
    struct stat info;
    if (lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & 07777) != 0700)
        (void)chmod(folder.c_str(), 0700);
}

// The name a job gives its files: 32 lowercase hexadecimal digits, ".pdf" or ".png".
bool job_file_name(std::string_view name) {
    // 32 digits plus a four-character ending make 36. The size test comes first, since the
    // iterator arithmetic below relies on at least 32 characters.
    if (name.size() != 36 || !(name.ends_with(".pdf") || name.ends_with(".png"))) return false;
    return std::all_of(name.begin(), name.begin() + 32, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// The record's values come back in the order of kFields, so f[0] is "to" and f[4] is "pages".
// Which words "to" may hold is left to the route; here it only has to be a string.
std::optional<PageJob> deserialize_page_job(std::string_view body) {
    static constexpr std::array<std::string_view, 5> kFields{"to", "width_mm", "height_mm", "pdf", "pages"};
    auto fields = read_job_record(body, kFields);
    if (!fields) return std::nullopt;
    auto& f = *fields;
    if (!f[0] || !f[0]->is_string() || !f[1] || !f[1]->is_number() || !f[2] || !f[2]->is_number()) return std::nullopt;
    PageJob job{f[0]->get<std::string>(), f[1]->get<double>(), f[2]->get<double>(), std::nullopt, {}};
    if (f[3] && !f[3]->is_null()) {
        if (!f[3]->is_string()) return std::nullopt;
        job.pdf = f[3]->get<std::string>();
    }
    if (f[4]) {
        if (!f[4]->is_array()) return std::nullopt;
        for (auto& page : *f[4]) {
            if (!page.is_string()) return std::nullopt;
            job.pages.push_back(std::move(page.get_ref<std::string&>()));
        }
    }
    return job;
}

std::vector<PrintFile> pdf_file_list(std::string bytes) {
    std::vector<PrintFile> files;
    files.push_back({"pdf", std::move(bytes)});
    return files;
}

std::optional<std::vector<PrintFile>> decode_page_images(const std::vector<std::string>& pages) {
    std::vector<PrintFile> files;
    for (const auto& page : pages) {
        auto bytes = base::base64_decode(page);
        if (!bytes) return std::nullopt;
        files.push_back({"png", std::move(*bytes)});
    }
    return files;
}

// Turns an empty list into nullopt, so that a job with neither "pdf" nor "pages" is refused before
// "lp" would run without a file. It counts files, not bytes: an empty document still passes.
std::optional<std::vector<PrintFile>> require_files(std::vector<PrintFile> files) {
    if (files.empty()) return std::nullopt;
    return files;
}

std::string format_number_trimmed(double x) {
    // printf rounds from the exact binary value, an exact tie to the even digit.
    char text[512];
    // Examples: 62.0 gives "62.0" and then "62"; 62.25 is an exact tie and gives "62.2". The
    // buffer holds even the largest double, which has 309 digits before the point.
    std::snprintf(text, sizeof text, "%.1f", x);
    std::string out = text;
    if (out.ends_with(".0")) out.resize(out.size() - 2);
    return out;
}

// Both sides must be near and in this order: 216 x 279 is Letter, but 297 x 210 becomes
// "media=Custom.297x210mm". A custom size carries no "fit-to-page".
std::vector<std::string> media_options(double width_mm, double height_mm, bool custom_only) {
    if (!custom_only && near(width_mm, 215.9) && near(height_mm, 279.4)) return {"media=Letter", "fit-to-page"};
    if (!custom_only && near(width_mm, 210) && near(height_mm, 297)) return {"media=A4", "fit-to-page"};
    return {"media=Custom." + format_number_trimmed(width_mm) + "x" + format_number_trimmed(height_mm) + "mm"};
}

// The queue name is checked before anything touches the disk. `written` lives until the function
// returns, so the files stay in place while "lp" runs and go on every return path.
SendOutcome run_page_job(const PageTask& task) {
    if (auto unknown = unknown_queue_message(task.printer, task.english)) return std::unexpected(std::move(*unknown));
    make_private_folder(task.print_dir);
    JobFiles written;
    for (const auto& file : task.files) {
        auto path = task.print_dir / (base::uuid_v4_simple() + "." + file.extension);
        if (auto error = write_new_file(path, file.bytes)) {
            // A file that could not be written whole goes too.
            if (*error != EEXIST) written.paths.push_back(path);
            return std::unexpected(os_error_text(*error));
        }
        written.paths.push_back(path);
    }
    // The options come first, then the paths in the order of task.files, which keeps the pages in
    // printing order.
    auto args = build_lp_args(task.printer, media_options(task.width_mm, task.height_mm, task.custom_only));
    for (const auto& path : written.paths) args.push_back(path.string());
    ProcessOptions options;
    options.capture_stdout = true;
    options.capture_stderr = true;
    options.time_limit = task.lp_limit;
    // An error here means "lp" gave no exit status, for instance because it was killed at the time
    // limit. A run that ended with a refusal is a result, judged below by its wait status.
    auto ran = run_process(cups_tool_path("lp", task.cups_dir), args, options);
    if (!ran) return std::unexpected(lp_failed_message(ran.error(), task.english));
    if (auto rejected = lp_rejected_message(task.printer, ran->wait_status, ran->err, task.english))
        return std::unexpected(std::move(*rejected));
    return {};
}

void remove_leftover_page_files(const std::filesystem::path& print_dir) {
    std::error_code error;
    // A folder that is missing or cannot be read sets `error`, and the loop ends without a report.
    // Files with other names are left alone.
    for (std::filesystem::directory_iterator it(print_dir, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (job_file_name(it->path().filename().string()) && it->is_regular_file(ignored))
            std::filesystem::remove(it->path(), ignored);
    }
}

// The closure owns the task, so the job does not depend on the caller's copy.
std::future<SendOutcome> spawn_page_job(PageTask task) {
    return runtime::Runtime::global().spawn_blocking([task = std::move(task)] { return run_page_job(task); });
}

base::Response print_page_route(const PrinterState& state, std::string_view body, server::RequestLanguage language) {
    auto job = deserialize_page_job(body);
    if (!job) return server::invalid_request_response(language);
    auto settings = settings_snapshot(state);
    auto none_chosen = [&](const char* message) {
        return server::error_response(409, server::translate_message(language, message));
    };
    std::string printer;
    // Stays true for labels and tickets, so a label measuring close to A4 still gets its exact
    // size; only "page" clears it.
    bool custom_only = true;
    if (job->to == "page") {
        if (!settings.page) return none_chosen("No hay impresora de hojas elegida en esta computadora.");
        printer = settings.page->name;
        custom_only = false;
    } else if (job->to == "labels") {
        if (!settings.labels) return none_chosen("No hay impresora de etiquetas elegida en esta computadora.");
        printer = settings.labels->name;
    } else if (job->to == "ticket") {
        // A ticket printer counts only in driver mode with a system queue as its target; any other
        // setup is answered as if none were chosen. The pointer refers into `settings`, so the
        // name is copied out.
        const auto* queue = settings.ticket && settings.ticket->mode == PrinterMode::Driver
                                ? std::get_if<SystemTarget>(&settings.ticket->target)
                                : nullptr;
        if (!queue) return none_chosen("No hay impresora de tickets elegida en esta computadora.");
        printer = queue->name;
    } else {
        return server::invalid_request_response(language);
    }

    // A document given wins over the pages, even when its text is broken.
    std::optional<std::vector<PrintFile>> files;
    if (job->pdf) {
        if (auto bytes = base::base64_decode(*job->pdf)) files = pdf_file_list(std::move(*bytes));
    } else {
        files = decode_page_images(job->pages);
    }
    if (files) files = require_files(std::move(*files));
    if (!files) return server::invalid_request_response(language);

    // The values fill PageTask by position and must follow its member order; swapped width and
    // height would still compile. get() holds this thread until the job has ended.
    auto outcome = spawn_page_job({printer, std::move(*files), state.print_dir, job->width_mm, job->height_mm,
                                   custom_only, language == server::Language::en, state.cups_dir,
                                   state.cups_limits.print})
                       .get();
    if (!outcome) return print_error_response(outcome.error());
    return print_ok_response(printer);
}

}  // namespace tk::printing
