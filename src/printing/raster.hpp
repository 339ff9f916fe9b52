#pragma once
// Ticket bitmaps: the request body of a raster job and its checks. The page sends the finished bitmap in the
// layout of GS v 0 (rows top to bottom, width / 8 bytes a row, most significant bit leftmost, 1 prints).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tk::printing {

struct RasterJob {
    std::uint32_t width = 0;   // dots per row
    std::uint32_t height = 0;  // rows
    std::string data;          // the bitmap in base64
};

inline constexpr std::uint32_t max_raster_width = 2048;
inline constexpr std::uint32_t max_raster_height = 40000;

// A checked job: width a multiple of 8 from 8 to 2048, height from 1 to 40000, and exactly
// height * width / 8 bytes.
struct RasterImage {
    std::string bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Strict JSON: an object with "width", "height" and "data" in any order (extra members skipped, a repeated
// one refused) or the array [width, height, data]; nullopt for anything else.
std::optional<RasterJob> deserialize_raster_job(std::string_view body);

// The job's bounds are checked before "data" is decoded, so a size out of range never allocates.
std::optional<RasterImage> decode_raster_job(std::optional<RasterJob> job);

}  // namespace tk::printing
