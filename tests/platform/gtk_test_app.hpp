#pragma once
// An application on the real GTK backend of the test display, with in-memory services and folders under a
// test's own directory.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/app.hpp"
#include "platform/gtk/backend.hpp"

namespace tk::platform {

inline std::expected<std::shared_ptr<App>, std::string> make_gtk_app(const std::filesystem::path& dir,
                                                                    const std::string& identifier) {
    auto backend = gtk::GtkBackend::create();
    if (!backend) return std::unexpected(backend.error() + " (the test needs the test display)");
    return std::make_shared<App>(context::build_context(),
                                 Services{.backend = std::move(*backend),
                                          .keychain = std::make_shared<MemoryKeychain>(),
                                          .opener = std::make_shared<RecordingOpener>(),
                                          .paths = AppPaths::under(dir, identifier)});
}

}  // namespace tk::platform
