#include "windows/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/text.hpp"
#include "base/url.hpp"
#include "server/router.hpp"

namespace tk::windows {

namespace {

namespace fs = std::filesystem;

// Something is at the path: a file, a folder or a link, even one whose target is gone (writing through a
// dangling link would create its target somewhere else).
bool occupied(const fs::path& path) {
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

// Removes the characters that must not reach a file name: path separators, NUL and the other control
// characters (a decoded name may hold any byte), then white space at both ends and every leading dot.
std::string clean_file_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == ':' || c == '\\' || byte < 0x20 || byte == 0x7f) continue;
        out += c;
    }
    std::string trimmed(base::trim(out));
    trimmed.erase(0, trimmed.find_first_not_of('.'));
    return trimmed;
}

fs::path download_folder(platform::App& app) {
    if (auto folder = app.paths().downloads_dir()) return *folder;
    std::error_code error;
    return fs::temp_directory_path(error);
}

std::string proposed_name(const platform::DownloadEvent& event) {
    std::string name = base::utf8_lossy(fs::path(event.suggested_name).filename().string());
    if (name.empty() || name == "." || name == "..") return std::string(kDefaultDownloadName);
    return name;
}

void download_requested(platform::App& app, platform::DownloadEvent& event, bool& proceed) {
    auto folder = download_folder(app);
    auto downloads = app.state<Downloads>();
    std::lock_guard guard(downloads->mutex);
    // Two downloads of one name, both asked for before either file exists, must not share a path.
    auto heading_there = [&](const fs::path& path) {
        for (const auto& [url, chosen] : downloads->paths)
            if (chosen == path) return true;
        return false;
    };
    auto path = unique_path(folder, proposed_name(event), heading_there);
    if (!path) {
        proceed = false;  // no free name left: refused rather than written over
        return;
    }
    event.destination = *path;
    downloads->paths.insert_or_assign(event.url, *path);
}

void download_finished(platform::App& app, const platform::DownloadEvent& event) {
    std::optional<fs::path> chosen;
    {
        auto downloads = app.state<Downloads>();
        std::lock_guard guard(downloads->mutex);
        if (auto it = downloads->paths.find(event.url); it != downloads->paths.end()) {
            chosen = it->second;
            downloads->paths.erase(it);
        }
    }
    if (!event.success) return;
    fs::path file = !event.destination.empty() ? event.destination : chosen.value_or(fs::path());
    if (file.empty()) return;
    std::error_code error;
    auto canonical = fs::canonical(file, error);
    if (error) return;
    (void)app.opener().reveal_path(canonical);
}

}  // namespace

std::pair<std::string_view, std::string_view> split_file_name(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::optional<fs::path> unique_path(const fs::path& folder, std::string_view name,
                                    const std::function<bool(const fs::path&)>& taken) {
    auto is_free = [&](const fs::path& path) { return !occupied(path) && !(taken && taken(path)); };
    fs::path first = folder / fs::path(std::string(name));
    if (is_free(first)) return first;
    auto [stem, extension] = split_file_name(name);
    for (int n = 1; n <= kLastNumberedName; ++n) {
        fs::path numbered = folder / fs::path(std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension));
        if (is_free(numbered)) return numbered;
    }
    return std::nullopt;
}

std::optional<std::string> content_disposition_name(std::optional<std::string_view> value) {
    if (!value || !base::is_visible_ascii(*value)) return std::nullopt;
    constexpr std::string_view extended = "filename*=UTF-8''";
    constexpr std::string_view plain = "filename=";
    std::optional<std::string> name;
    std::string_view rest = *value;
    while (!name) {
        auto semicolon = rest.find(';');
        std::string_view part = base::trim(rest.substr(0, semicolon));
        if (part.size() > extended.size() - 1 && part.starts_with(extended)) {
            name = base::percent_decode_lossy(part.substr(extended.size()));
        } else if (part.size() >= plain.size() && part.starts_with(plain)) {
            std::string_view quoted = part.substr(plain.size());
            quoted.remove_prefix(std::min(quoted.find_first_not_of('"'), quoted.size()));
            auto last = quoted.find_last_not_of('"');
            name = std::string(quoted.substr(0, last == std::string_view::npos ? 0 : last + 1));
        }
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
    }
    if (!name) return std::nullopt;
    std::string cleaned = clean_file_name(*name);
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

std::expected<fs::path, std::string> write_new_file(const fs::path& folder, std::string_view name,
                                                    std::string_view bytes) {
    // The free name is looked up again after a lost race, so at most one try per name of the series.
    for (int attempt = 0; attempt <= kLastNumberedName + 1; ++attempt) {
        auto path = unique_path(folder, name);
        if (!path) return std::unexpected(std::string("no free name left in ") + folder.string());
        int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        std::size_t written = 0;
        while (written < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        bool closed = ::close(fd) == 0;
        if (written < bytes.size() || !closed) {
            // A half-written document would open as a broken file: it goes.
            std::error_code ignored;
            fs::remove(*path, ignored);
            return std::unexpected(std::string("the file could not be written"));
        }
        return *path;
    }
    return std::unexpected(std::string("no free name left in ") + folder.string());
}

std::string_view document_event(DocumentOutcome outcome) {
    switch (outcome) {
    case DocumentOutcome::opened: return "";
    case DocumentOutcome::unavailable: return "tk-document-unavailable";
    case DocumentOutcome::no_application: return "tk-document-no-application";
    }
    return "";
}

DocumentOutcome download_document(platform::App& app, const std::string& url) {
    auto server = app.try_state<server::Server>();
    if (!server) return DocumentOutcome::unavailable;
    if (!base::Url::parse(url)) return DocumentOutcome::unavailable;
    base::Request request{"GET", url, {}, {}};
    auto answer = server::route_request(app, *server, request);
    if (answer.status < 200 || answer.status > 299) return DocumentOutcome::unavailable;
    std::string name = content_disposition_name(answer.headers.get("content-disposition"))
                           .value_or(std::string(kDefaultDocumentName));
    auto cache = app.paths().cache_dir();
    if (!cache) return DocumentOutcome::unavailable;
    fs::path folder = *cache / "documents";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return DocumentOutcome::unavailable;
    auto file = write_new_file(folder, name, answer.body);
    if (!file) return DocumentOutcome::unavailable;
    return app.opener().open_path(*file) ? DocumentOutcome::opened : DocumentOutcome::no_application;
}

bool on_download(platform::App& app, platform::Window&, platform::DownloadEvent& event) {
    bool proceed = true;
    if (event.kind == platform::DownloadEvent::Kind::requested)
        download_requested(app, event, proceed);
    else
        download_finished(app, event);
    return proceed;
}

}  // namespace tk::windows
