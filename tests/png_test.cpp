// PNG output: a picture enlarged while it is written is the file of the picture enlarged
// first, byte for byte, and every file decodes (libpng) to the enlarged pixels. Pictures are
// generated: widths on either side of the 258-byte matches the repeated rows are written
// with, rows repeating or not, one pixel, one row.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <random>

#include "image/image.h"

namespace {

using image::Image;

// The pixels libpng reads from `bytes`, or an empty picture when it cannot.
Image decoded(const std::string& bytes) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return {};
    png.format = PNG_FORMAT_RGBA;
    Image out(static_cast<int>(png.width), static_cast<int>(png.height));
    if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr)) return {};
    return out;
}

struct Picture {
    const char* name;
    int width, height;
    int repeat_one_in;  // a row copies the one above it one time in this many (0: never)
    int factors[4];
};

const Picture kPictures[] = {
    {"one pixel", 1, 1, 0, {1, 2, 16, 64}},
    {"one row", 37, 1, 0, {1, 3, 16, 7}},
    {"one column", 1, 40, 2, {1, 5, 16, 64}},
    {"rows of 64 pixels, a match's tail of 255 bytes", 64, 9, 3, {1, 2, 4, 16}},
    {"rows of 65 pixels, a match's tail of one byte", 65, 9, 3, {1, 2, 3, 5}},
    {"rows of 129 pixels", 129, 7, 2, {1, 2, 16, 3}},
    {"every row the same", 50, 30, 1, {1, 2, 16, 9}},
    {"runs of six, seven and eight rows", 20, 3, 0, {7, 8, 9, 1}},
    {"no row the same", 216, 197, 0, {1, 2, 3, 16}},
    {"a panel's size, rows often repeating", 216, 197, 2, {1, 4, 11, 16}},
};

class PngTest : public ::testing::TestWithParam<Picture> {};

TEST_P(PngTest, EnlargedWhileWrittenIsTheFileOfTheEnlargedPicture) {
    const Picture& p = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(p.width * 1000 + p.height));
    Image img(p.width, p.height);
    for (int y = 0; y < p.height; ++y) {
        if (y > 0 && p.repeat_one_in && rng() % static_cast<uint32_t>(p.repeat_one_in) == 0) {
            std::memcpy(img.at(0, y), img.at(0, y - 1), static_cast<size_t>(p.width) * 4);
            continue;
        }
        // Runs of one colour, as a gauge's picture has, and single pixels.
        for (int x = 0; x < p.width; ++x) {
            if (x > 0 && rng() % 4 != 0) {
                std::memcpy(img.at(x, y), img.at(x - 1, y), 4);
                continue;
            }
            for (int c = 0; c < 4; ++c) img.at(x, y)[c] = static_cast<uint8_t>(rng());
        }
    }
    for (int f : p.factors) {
        SCOPED_TRACE("enlarged " + std::to_string(f) + " times");
        Image big = image::scale_nearest(img, f);
        std::string whole = image::encode_png(big);
        EXPECT_TRUE(image::encode_png_scaled(img, f) == whole) << "the files differ";
        Image back = decoded(whole);
        EXPECT_EQ(back.width, big.width);
        EXPECT_EQ(back.height, big.height);
        EXPECT_TRUE(back.rgba == big.rgba) << "the file does not decode to the enlarged pixels";
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngTest, ::testing::ValuesIn(kPictures),
                         [](const ::testing::TestParamInfo<Picture>& i) {
                             std::string n;
                             for (char c : std::string(i.param.name)) n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

TEST(Png, RefusesWhatItCannotWrite) {
    EXPECT_THROW(image::encode_png(Image()), image::ImageError);
    EXPECT_THROW(image::encode_png_scaled(Image(2, 2), 0), image::ImageError);
    EXPECT_THROW(image::encode_png_scaled(Image(2, 2), 65), image::ImageError);
}

}  // namespace
