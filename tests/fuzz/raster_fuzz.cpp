// The raster body of a ticket: strict JSON, its bounds, strict base64, then the ESC/POS encoding. A body
// that decodes has exactly height * width / 8 bytes, and its encoding is never shorter than the bitmap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "printing/escpos.hpp"
#include "printing/raster.hpp"

using namespace tk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto image = printing::decode_raster_job(printing::deserialize_raster_job(input));
    if (!image) return 0;
    if (image->bytes.size() != std::size_t{image->height} * image->width / 8) std::abort();
    auto stream = printing::encode_escpos_raster(*image, size % 2 == 0);
    if (stream.size() < image->bytes.size()) std::abort();
    return 0;
}
