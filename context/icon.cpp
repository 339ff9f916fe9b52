// The default window icon: a white "T" on the brand's teal, drawn once into a static RGBA buffer.
#include <array>

#include "context/context.hpp"

namespace tk::context {

namespace {

constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> draw_icon() {
    std::array<std::uint8_t, kIconSize * kIconSize * 4> pixels{};
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            bool bar = y >= 7 && y < 12 && x >= 7 && x < 25;
            bool stem = y >= 12 && y < 26 && x >= 14 && x < 19;
            bool white = bar || stem;
            auto* p = &pixels[(y * kIconSize + x) * 4];
            p[0] = white ? 255 : 0x0f;
            p[1] = white ? 255 : 0x76;
            p[2] = white ? 255 : 0x6e;
            p[3] = 255;
        }
    }
    return pixels;
}

constexpr auto kIcon = draw_icon();

}  // namespace

std::span<const std::uint8_t> default_window_icon() { return kIcon; }

}  // namespace tk::context
