#include "printing/escpos.hpp"

#include <algorithm>

namespace tk::printing {

std::string encode_escpos_raster(const RasterImage& image, bool cut) {
    const std::size_t row_bytes = image.width / 8;
    std::string out;
    out.reserve(image.bytes.size() + 8 * (image.height / escpos_band_rows) + 24);
    out.append("\x1b\x40", 2);  // ESC @: initialise
    const char* rows = image.bytes.data();
    for (std::uint32_t top = 0; top < image.height; top += escpos_band_rows) {
        const std::uint32_t band = std::min(escpos_band_rows, image.height - top);
        // GS v 0, normal density; xL xH is the row length in bytes (width / 8 = 256 only for 2048 dots),
        // yL yH the band's rows.
        const char header[8] = {0x1d, 0x76, 0x30, 0x00, static_cast<char>(row_bytes % 256),
                                static_cast<char>(row_bytes / 256), static_cast<char>(band), 0x00};
        out.append(header, sizeof header);
        out.append(rows + top * row_bytes, band * row_bytes);
    }
    out.append("\x1b\x64\x04", 3);  // ESC d 4: print and feed four lines
    if (cut) out.append("\x1d\x56\x42\x00", 4);  // GS V 66 0: feed to the cutting position and cut
    return out;
}

}  // namespace tk::printing
