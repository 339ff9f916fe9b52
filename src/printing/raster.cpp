/*
 * Checks a raster request and unpacks its base64 text into rows of width / 8 bytes. Parsing
 * settles the field types, decoding the dimensions and exact length; a job refused by the first
 * passes through the second as nullopt.
 */
#include "printing/raster.hpp"

#include <array>

#include "base/base64.hpp"
#include "printing/job_body.hpp"

namespace tk::printing {

std::optional<RasterJob> deserialize_raster_job(std::string_view body) {
    static constexpr std::array<std::string_view, 3> kFields{"width", "height", "data"};
    auto fields = read_job_record(body, kFields);
    if (!fields) return std::nullopt;
    const auto& f = *fields;
    if (!f[0] || !f[1] || !f[2] || !f[2]->is_string()) return std::nullopt;
    auto width = json_u32(*f[0]);
    auto height = json_u32(*f[1]);
    if (!width || !height) return std::nullopt;
    return RasterJob{*width, *height, f[2]->get<std::string>()};
}

std::optional<RasterImage> decode_raster_job(std::optional<RasterJob> job) {
    if (!job) return std::nullopt;
    const std::uint32_t width = job->width, height = job->height;
    if (width == 0 || width % 8 != 0 || width > max_raster_width) return std::nullopt;
    if (height == 0 || height > max_raster_height) return std::nullopt;
    // At most 256 * 40000 bytes: the product fits, and a text of the wrong length is refused before the
    // decoder allocates anything.
    const std::size_t expected = std::size_t(width / 8) * height;
    // Base64 uses 4 characters per started group of 3 bytes: 16 x 5 gives 10 bytes, hence 16
    // characters.
    if (job->data.size() != (expected + 2) / 3 * 4) return std::nullopt;
    auto bytes = base::base64_decode(job->data);
    // Sixteen characters can also hold 11 or 12 bytes, depending on padding, so the decoded size
    // is compared too.
    if (!bytes || bytes->size() != expected) return std::nullopt;
    return RasterImage{std::move(*bytes), width, height};
}

}  // namespace tk::printing
