#pragma once
// The updater window's own page, embedded into the program when it is built. Each is a fixed byte string in
// read-only data, served unchanged.
#include <string_view>

namespace tk::updater {

std::string_view updater_page_html();    // "/_updater"
std::string_view updater_page_script();  // "/_updater/updater.js"
std::string_view updater_animation();    // "/_updater/tandeko.json": the animated mark, Lottie JSON
std::string_view animation_player();     // "/_updater/lottie_light.min.js": the light Lottie player

}  // namespace tk::updater
