#include "windows/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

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
    // symlink_status looks at the link itself; status would follow it and report a dangling link
    // as not found.
    auto status = fs::symlink_status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

// The invisible format characters that can make a name read as another: zero-width characters and marks
// (U+200B..U+200F) and bidirectional embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069),
// each three bytes in UTF-8. A name with U+202E can show "fdp.exe" as "exe.pdf".
std::size_t format_character_length(std::string_view text) {
    if (text.size() < 3 || static_cast<unsigned char>(text[0]) != 0xE2) return 0;
    auto second = static_cast<unsigned char>(text[1]);
    auto third = static_cast<unsigned char>(text[2]);
    bool zero_width = second == 0x80 && third >= 0x8B && third <= 0x8F;
    bool embedding = second == 0x80 && third >= 0xAA && third <= 0xAE;
    bool isolate = second == 0x81 && third >= 0xA6 && third <= 0xA9;
    return zero_width || embedding || isolate ? 3 : 0;
}

// Removes the characters that must not reach a file name: path separators, NUL and the other control
// characters (a decoded name may hold any byte), the invisible format characters, then white space at both
// ends and every leading dot.
std::string clean_file_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (auto length = format_character_length(name.substr(i))) {
            i += length - 1;
            continue;
        }
        char c = name[i];
        auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == ':' || c == '\\' || byte < 0x20 || byte == 0x7f) continue;
        out += c;
    }
    std::string trimmed(base::trim(out));
    trimmed.erase(0, trimmed.find_first_not_of('.'));
    return trimmed;
}

// The parameters of a header value, split at the ";" that are outside quoted strings, each trimmed.
std::vector<std::string_view> header_parameters(std::string_view value) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (quoted && value[i] == '\\') {
            ++i;  // a quoted pair: the next character is taken as it is
        } else if (value[i] == '"') {
            quoted = !quoted;
        } else if (value[i] == ';' && !quoted) {
            parts.push_back(base::trim(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    parts.push_back(base::trim(value.substr(start)));
    return parts;
}

// A "filename" value: a quoted string (RFC 6266) with its quoted pairs undone, or a bare token. A value
// that is neither, such as one with stray quotes, is read leniently with every quote at its ends removed.
std::string plain_filename_value(std::string_view value) {
    if (value.starts_with('"')) {
        std::string text;
        for (std::size_t i = 1; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                text += value[++i];
            } else if (value[i] == '"') {
                if (i + 1 == value.size()) return text;
                break;  // something after the closing quote: not one quoted string
            } else {
                text += value[i];
            }
        }
    }
    value.remove_prefix(std::min(value.find_first_not_of('"'), value.size()));
    auto last = value.find_last_not_of('"');
    return std::string(value.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

// A "filename*" value (RFC 8187): charset, "'", an optional language, "'", then percent-encoded bytes.
// Only UTF-8, in any case, is read; an empty name is no name.
std::optional<std::string> extended_filename_value(std::string_view value) {
    auto charset_end = value.find('\'');
    if (charset_end == std::string_view::npos || !base::iequals_ascii(value.substr(0, charset_end), "UTF-8"))
        return std::nullopt;
    auto language_end = value.find('\'', charset_end + 1);
    if (language_end == std::string_view::npos || language_end + 1 == value.size()) return std::nullopt;
    return base::percent_decode_lossy(value.substr(language_end + 1));
}

// The user's Downloads folder, created when it is not there yet (a fresh account has none); the temporary
// folder when it cannot be named or made.
fs::path download_folder(platform::App& app) {
    std::error_code error;
    if (auto folder = app.paths().downloads_dir()) {
        fs::create_directories(*folder, error);
        if (!error && fs::is_directory(*folder, error)) return *folder;
    }
    return fs::temp_directory_path(error);
}

std::string proposed_name(const platform::DownloadEvent& event) {
    // filename() keeps the last component: "a/b.pdf" becomes "b.pdf" and "a/" becomes empty, which
    // the check below turns into the default name.
    std::string name = base::utf8_lossy(fs::path(event.suggested_name).filename().string());
    if (name.empty() || name == "." || name == "..") return std::string(kDefaultDownloadName);
    return name;
}

void download_requested(platform::App& app, platform::DownloadEvent& event, bool& proceed) {
    auto folder = download_folder(app);
    auto downloads = app.state<Downloads>();
    // The lock is held from the search to the insert below; released in between, a second request
    // could choose the same path before this one is recorded.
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
    // Copied out of the map, so that the lock is already released when the file system and the
    // opener are called.
    std::optional<fs::path> chosen;
    {
        auto downloads = app.state<Downloads>();
        std::lock_guard guard(downloads->mutex);
        // The entry goes before success is looked at, so a failed download also gives its name
        // back.
        if (auto it = downloads->paths.find(event.url); it != downloads->paths.end()) {
            chosen = it->second;
            downloads->paths.erase(it);
        }
    }
    if (!event.success) return;
    fs::path file = !event.destination.empty() ? event.destination : chosen.value_or(fs::path());
    if (file.empty()) return;
    std::error_code error;
    // canonical needs an existing file, so one moved or deleted in the meantime ends here quietly.
    auto canonical = fs::canonical(file, error);
    if (error) return;
    (void)app.opener().reveal_path(canonical);
}

// The longest file name the folder's file system takes, in bytes.
std::size_t file_name_limit(const fs::path& folder) {
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : kFileNameLimit;
}

// The text cut to at most `size` bytes, at the start of a UTF-8 character so that none is split.
std::string_view cut_at_character(std::string_view text, std::size_t size) {
    if (text.size() <= size) return text;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    return text.substr(0, size);
}

// stem + suffix + extension, the stem shortened until the whole fits the limit. An extension too long to
// leave room for any of the stem is cut along with it.
std::string fitted_name(std::string_view stem, std::string_view suffix, std::string_view extension,
                        std::size_t limit) {
    if (stem.size() + suffix.size() + extension.size() <= limit) {
        return std::string(stem) + std::string(suffix) + std::string(extension);
    }
    if (suffix.size() + extension.size() >= limit) {
        std::string whole = std::string(stem) + std::string(extension);
        return std::string(cut_at_character(whole, limit - suffix.size())) + std::string(suffix);
    }
    return std::string(cut_at_character(stem, limit - suffix.size() - extension.size())) + std::string(suffix) +
           std::string(extension);
}

}  // namespace

// The views point into name and are valid no longer than its characters. "a.tar.gz" splits into
// "a.tar" and ".gz".
std::pair<std::string_view, std::string_view> split_file_name(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::optional<fs::path> unique_path(const fs::path& folder, std::string_view name,
                                    const std::function<bool(const fs::path&)>& taken) {
    auto is_free = [&](const fs::path& path) { return !occupied(path) && !(taken && taken(path)); };
    std::size_t limit = file_name_limit(folder);
    auto [stem, extension] = split_file_name(name);
    fs::path first = folder / fs::path(fitted_name(stem, "", extension, limit));
    if (is_free(first)) return first;
    for (int n = 1; n <= kLastNumberedName; ++n) {
        fs::path numbered = folder / fs::path(fitted_name(stem, " (" + std::to_string(n) + ")", extension, limit));
        if (is_free(numbered)) return numbered;
    }
    return std::nullopt;
}

std::optional<std::string> content_disposition_name(std::optional<std::string_view> value) {
    if (!value || !base::is_visible_ascii(*value)) return std::nullopt;
    constexpr std::string_view extended = "filename*=";
    constexpr std::string_view plain = "filename=";
    // The first parameter that names a file wins, whichever form it has.
    std::optional<std::string> name;
    for (std::string_view part : header_parameters(*value)) {
        if (part.starts_with(extended))
            name = extended_filename_value(part.substr(extended.size()));
        else if (part.starts_with(plain))
            name = plain_filename_value(part.substr(plain.size()));
        if (name) break;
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
        // O_EXCL makes the check and the creation one step: if the name was taken after
        // unique_path looked, open fails with EEXIST and the loop picks again.
        int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        std::size_t written = 0;
        // write may take fewer bytes than offered, so the loop goes on from the count so far.
        // Empty input skips the loop and leaves an empty file.
        while (written < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        // Some file systems report a failed write only at close, so its result counts too.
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

void download_document(platform::App& app, const std::string& url) {
    auto server = app.try_state<server::Server>();
    if (!server) return;
    if (!base::Url::parse(url)) return;
    base::Request request{"GET", url, {}, {}};
    auto answer = server::route_request(app, *server, request);
    // An error answer's body is not the document, so nothing is saved from it.
    if (answer.status < 200 || answer.status > 299) return;
    std::string name = content_disposition_name(answer.headers.get("content-disposition"))
                           .value_or(std::string(kDefaultDocumentName));
    auto cache = app.paths().cache_dir();
    if (!cache) return;
    fs::path folder = *cache / "documents";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return;
    auto file = write_new_file(folder, name, answer.body);
    if (!file) return;
    (void)app.opener().open_path(*file);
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
