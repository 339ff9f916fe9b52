/*
 * Tests the two halves of raster printing: reading a JSON job into a bitmap with its size, and
 * turning that bitmap into the byte stream for the printer. The decode helper chains the two
 * reading steps, while parse_stream takes a finished stream apart again so that its bands can be
 * compared with the original bitmap. The job tests keep the two reading steps apart: one group is
 * refused while the JSON is read, the other reads well and is refused for its sizes or data.
 */
#include "printing/raster.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "printing/escpos.hpp"

namespace tk::printing {

namespace {

// Width and height are pasted in as raw JSON, so a caller can pass null, -0 or a quoted number.
// The data is put between quotes without escaping, so a backslash in it starts a JSON escape.
std::string body(const std::string& width, const std::string& height, const std::string& data) {
    return R"({"width":)" + width + R"(,"height":)" + height + R"(,"data":")" + data + R"("})";
}

std::optional<RasterImage> decode(std::string_view text) { return decode_raster_job(deserialize_raster_job(text)); }

// A bitmap whose every byte tells its position, so a misplaced band shows.
std::string bitmap(std::uint32_t width, std::uint32_t height) {
    std::string bytes(std::size_t(width / 8) * height, '\0');
    // The i / 251 term is needed because i * 7 repeats every 256 bytes, which is exactly one row
    // at width 2048; without it all those rows would be equal. Byte 0 is 0, while byte 256 is 1792
    // + 1, which is 1 modulo 256.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// Reads a stream back into its bands, checking every fixed byte on the way; the rows of each band in order.
struct Parsed {
    std::vector<std::uint32_t> band_rows;
    std::string bitmap;
    bool cut = false;
};
// Uses EXPECT throughout because ASSERT works only in functions that return void. A wrong byte is
// reported and the parsing goes on.
Parsed parse_stream(const std::string& s, std::uint32_t width) {
    Parsed out;
    EXPECT_EQ(s.substr(0, 2), "\x1b\x40");
    std::size_t at = 2;
    // Each pass takes one band. The length 4 is explicit because the pattern ends in a zero byte,
    // and the loop ends at the first place that does not start a band header.
    while (s.compare(at, 4, "\x1d\x76\x30\x00", 4) == 0) {
        // The bytes per row are split into a low and a high byte; width / 2048 is the same as
        // (width / 8) / 256. A width of 576 gives 72 and 0, and 2048 gives 0 and 1.
        EXPECT_EQ(std::uint8_t(s[at + 4]), (width / 8) % 256);
        EXPECT_EQ(std::uint8_t(s[at + 5]), width / 2048);
        // The high byte of the row count stays zero, since a band of at most 96 rows fits in the
        // low byte.
        EXPECT_EQ(s[at + 7], '\0');
        std::uint32_t rows = std::uint8_t(s[at + 6]);
        out.band_rows.push_back(rows);
        out.bitmap += s.substr(at + 8, rows * (width / 8));
        // Steps over the 8 header bytes and the band's bitmap: 6920 bytes for 96 rows at width
        // 576.
        at += 8 + rows * (width / 8);
    }
    EXPECT_EQ(s.compare(at, 3, "\x1b\x64\x04", 3), 0);
    at += 3;
    // Whatever follows the feed must be exactly the four cut bytes, so stray bytes at the end fail
    // here.
    if (at < s.size()) {
        EXPECT_EQ(s.substr(at), std::string("\x1d\x56\x42\x00", 4));
        out.cut = true;
    }
    return out;
}

}  // namespace

TEST(EscposRaster, SmallExamplesByteForByte) {
    // 16 dots are 2 bytes a row, so two rows need 4 bytes. The whole stream is 2 + 8 + 4 + 3 + 4 =
    // 21 bytes.
    auto image = decode(body("16", "2", base::base64_encode(std::string("\xff\x00\x0f\xf0", 4))));
    ASSERT_TRUE(image);
    EXPECT_EQ(encode_escpos_raster(*image, true),
              std::string("\x1b\x40" "\x1d\x76\x30\x00\x02\x00\x02\x00" "\xff\x00\x0f\xf0" "\x1b\x64\x04"
                          "\x1d\x56\x42\x00", 21));

    image = decode(body("8", "1", base::base64_encode("\xa5")));
    ASSERT_TRUE(image);
    const std::string uncut("\x1b\x40" "\x1d\x76\x30\x00\x01\x00\x01\x00" "\xa5" "\x1b\x64\x04", 14);
    EXPECT_EQ(encode_escpos_raster(*image, false), uncut);
    EXPECT_EQ(encode_escpos_raster(*image, true), uncut + std::string("\x1d\x56\x42\x00", 4));
}

TEST(EscposRaster, BandsOfAtMost96RowsCarryTheBitmapUnchanged) {
    // The heights sit on and just past multiples of 96, where a wrong split would lose a row or
    // add an empty band. Widths 2048 and 2040 give rows of 256 and 255 bytes, on either side of
    // the point where the row length needs its second byte.
    struct Case {
        std::uint32_t width, height;
        std::vector<std::uint32_t> bands;
    } cases[] = {
        {576, 96, {96}},
        {576, 97, {96, 1}},
        {576, 192, {96, 96}},
        {576, 193, {96, 96, 1}},
        {576, 200, {96, 96, 8}},
        {2048, 3, {3}},
        {2040, 3, {3}},
    };
    for (const auto& c : cases) {
        std::string bytes = bitmap(c.width, c.height);
        auto image = decode(body(std::to_string(c.width), std::to_string(c.height), base::base64_encode(bytes)));
        ASSERT_TRUE(image) << c.width << "x" << c.height;
        auto stream = encode_escpos_raster(*image, true);
        auto parsed = parse_stream(stream, c.width);
        EXPECT_EQ(parsed.band_rows, c.bands) << c.width << "x" << c.height;
        EXPECT_EQ(parsed.bitmap, bytes);
        EXPECT_TRUE(parsed.cut);
        // Start, one header for each band, bitmap, feed and cut. For 576 x 200 that is 2 + 24 +
        // 14400 + 3 + 4 = 14433 bytes.
        EXPECT_EQ(stream.size(), 2 + 8 * c.bands.size() + bytes.size() + 3 + 4);
    }
}

TEST(EscposRaster, RowLengthBytesOfTheWidestRows) {
    // xL xH: 2048 dots are 256 bytes a row (00 01), 2040 are 255 (FF 00), 576 are 72 (48 00).
    for (auto [width, xl, xh] : {std::tuple{2048u, 0x00, 0x01}, {2040u, 0xff, 0x00}, {576u, 0x48, 0x00}}) {
        RasterImage image{std::string(width / 8, '\x55'), width, 1};
        auto stream = encode_escpos_raster(image, false);
        // Bytes 6 and 7 follow the 2 start bytes and the 4 fixed bytes of the first band header.
        EXPECT_EQ(std::uint8_t(stream[6]), xl) << width;
        EXPECT_EQ(std::uint8_t(stream[7]), xh) << width;
    }
}

TEST(EscposRaster, LargestTicketIs417BandsInOneBuffer) {
    RasterImage image{bitmap(2048, 40000), 2048, 40000};
    const std::string bytes = image.bytes;
    auto stream = encode_escpos_raster(image, false);
    auto parsed = parse_stream(stream, 2048);
    // 40000 rows are 416 full bands of 96, which make 39936, and one last band of 64.
    ASSERT_EQ(parsed.band_rows.size(), 417u);
    EXPECT_EQ(std::count(parsed.band_rows.begin(), parsed.band_rows.end(), 96u), 416);
    EXPECT_EQ(parsed.band_rows.back(), 64u);
    EXPECT_EQ(parsed.bitmap, bytes);
    EXPECT_FALSE(parsed.cut);
    // The buffer reserved at the start is the one the stream ends in.
    EXPECT_LE(stream.size(), bytes.size() + 8 * (40000 / 96) + 24);
}

// Keys may come in any order, unknown keys are skipped even when nested, and white space around
// the record is allowed. The array form has no names, so its order is fixed: width, height, data.
TEST(RasterJobBody, AcceptsTheRecordInEitherForm) {
    const std::string data = base::base64_encode("\x01\x02");
    for (const std::string& text : std::vector<std::string>{
             body("16", "1", data),
             R"({"data":")" + data + R"(","height":1,"width":16})",
             R"( {"width":16,"extra":{"a":[1,2,{"b":null}]},"height":1,"data":")" + data + "\"}\r\n\t",
             R"([16,1,")" + data + R"("])",
         }) {
        auto image = decode(text);
        ASSERT_TRUE(image) << text;
        EXPECT_EQ(image->bytes, "\x01\x02");
        EXPECT_EQ(image->width, 16u);
        EXPECT_EQ(image->height, 1u);
    }
}

TEST(RasterJobBody, RefusesAnythingElse) {
    // 72 bytes are exactly one row of 576 dots, so the data is right for the size and the refusal
    // comes from the form of the record. Numbers must be plain whole ones within 32 bits: 576.0
    // and 5.76e2 are refused although they equal 576, and 4294967296 is one too large.
    const std::string data = base::base64_encode(std::string(72, '\0'));
    for (const std::string& text : std::vector<std::string>{
             std::string(""),
             std::string("not json"),
             body("576.0", "1", data),
             body("5.76e2", "1", data),
             body("\"576\"", "1", data),
             body("-0", "1", data),
             body("576", "-1", data),
             body("576", "4294967296", data),
             body("576", "null", data),
             R"({"width":576,"height":1,"data":5})",
             R"({"width":576,"height":1})",
             R"({"width":576,"width":576,"height":1,"data":")" + data + "\"}",
             body("576", "1", data) + " x",
             "\xEF\xBB\xBF" + body("576", "1", data),
             R"({"width":576,"height":1,"data":")" + data + R"(","extra":[1,}})",
             R"([576,1,")" + data + R"(",1])",
             R"([576,1])",
             "576",
         })
        EXPECT_FALSE(deserialize_raster_job(text)) << text;
}

TEST(RasterJobBody, RefusesBadSizesAndDataWhateverTheyHold) {
    // 72 bytes encode to 96 symbols with no padding, so cutting one symbol leaves a text that is
    // no longer whole.
    const std::string row = base::base64_encode(std::string(72, '\x0f'));
    struct Case {
        std::string width, height, data;
    } cases[] = {
        {"0", "1", ""},
        {"12", "1", base::base64_encode(std::string(1, '\0'))},
        {"2056", "1", base::base64_encode(std::string(257, '\0'))},
        {"576", "0", ""},
        {"8", "40001", base::base64_encode(std::string(40001, '\0'))},
        // Sizes whose byte count does not fit 32 bits, or even 64 once multiplied carelessly.
        {"4294967288", "4294967295", row},
        {"2048", "4294967295", row},
        {"576", "1", row.substr(0, row.size() - 1)},                                  // a symbol short
        {"8", "1", base::base64_encode("\x01").substr(0, 2)},                          // "=" padding left off
        {"576", "1", row.substr(0, 40) + "\\n" + row.substr(40)},                      // a line break inside
        {"576", "1", base::base64_encode(std::string(73, '\x0f'))},                    // one byte too many
        {"576", "2", row},                                                              // one row short
    };
    for (const auto& c : cases) {
        // The record itself must be read without error, which proves that the refusal below comes
        // from checking sizes and data. This is also why the line break is written as a JSON
        // escape: a raw one would already fail here.
        ASSERT_TRUE(deserialize_raster_job(body(c.width, c.height, c.data))) << c.width << " " << c.height;
        EXPECT_FALSE(decode(body(c.width, c.height, c.data))) << c.width << "x" << c.height << " " << c.data;
    }
    // The same row with its right size is accepted, so the refusals above are not caused by the
    // row itself.
    EXPECT_TRUE(decode(body("576", "1", row)));
}

}  // namespace tk::printing
