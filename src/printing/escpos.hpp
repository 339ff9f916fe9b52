#pragma once
// The ESC/POS stream of a ticket: initialise, the bitmap as GS v 0 bands of at most 96 rows, feed four
// lines, and the paper cut when asked for. Nothing else (no code page, density or copies).
#include <string>

#include "printing/raster.hpp"

namespace tk::printing {

inline constexpr std::uint32_t escpos_band_rows = 96;

// Built in one pass into one buffer allocated at its final size; the bitmap's bytes are copied unchanged.
std::string encode_escpos_raster(const RasterImage& image, bool cut);

}  // namespace tk::printing
