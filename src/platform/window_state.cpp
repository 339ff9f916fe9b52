/*
 * Turns the map of window geometries into one JSON object and back. Reading is lenient: each entry
 * is checked on its own, so a damaged one is dropped while the others are kept. Writing reports
 * its failures and replaces the old file only after the new text has been flushed.
 */
#include "platform/window_state.hpp"

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace tk::platform {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::optional<WindowGeometry> geometry_from(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto integer = [&](const char* key) -> std::optional<int> {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
        auto value = it->get<std::int64_t>();
        // Compared as 64 bits before narrowing: 3000000000 fails here rather than changing value
        // in the cast to int.
        if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
        return static_cast<int>(value);
    };
    auto x = integer("x"), y = integer("y"), width = integer("width"), height = integer("height");
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    auto maximized = entry.find("maximized");
    return WindowGeometry{*x, *y, *width, *height,
                          maximized != entry.end() && maximized->is_boolean() && maximized->get<bool>()};
}

}  // namespace

WindowStates read_window_states(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so yields an empty map.
    auto document = json::parse(in, nullptr, false);
    WindowStates states;
    if (!document.is_object()) return states;
    for (const auto& [label, entry] : document.items())
        if (auto geometry = geometry_from(entry)) states.emplace(label, *geometry);
    return states;
}

std::expected<void, std::string> write_window_states(const fs::path& file, const WindowStates& states) {
    json document = json::object();
    for (const auto& [label, g] : states)
        document[label] = {{"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}, {"maximized", g.maximized}};
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) return std::unexpected("cannot create " + file.parent_path().string() + ": " + error.message());
    auto temporary = file;
    // The process id keeps two processes that save at once from writing the same temporary file.
    temporary += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << document.dump();
        if (!out.flush()) return std::unexpected("cannot write " + temporary.string());
    }
    fs::rename(temporary, file, error);
    if (error) {
        // This overwrites the rename's error, so the message below carries only the path.
        fs::remove(temporary, error);
        return std::unexpected("cannot replace " + file.string());
    }
    return {};
}

}  // namespace tk::platform
