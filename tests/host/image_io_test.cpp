// The canvas reader on its own: the tables of accepted and refused files
// (tests/support/image_cases.h), the files ImageMagick writes, and what the
// writer writes read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image_cases.h"
#include "host/image_io.h"
#include "plg.h"
#include "host/sample_canvas.h"
#include "temp_dir.h"
#include "test_paths.h"

namespace {

bool decode(const bytes& file, std::vector<std::uint8_t>& dib, std::string& error) {
    return host::decode_canvas_image(file.data(), file.size(), PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT,
                                     dib, error);
}

TEST(CanvasImage, AcceptedFilesGiveTheirPixels) {
    for (const accepted_image& c : accepted_images()) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> dib;
        std::string error;
        ASSERT_TRUE(decode(c.file, dib, error)) << error;
        // Compared whole, but not printed whole: it is 756,000 bytes.
        EXPECT_TRUE(dib == c.dib) << "the pixels differ";
    }
}

TEST(CanvasImage, RefusedFilesSayWhyInOneLineAndLeaveTheCanvas) {
    for (const refused_image& c : refused_images()) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> dib(3, 7);
        std::string error;
        EXPECT_FALSE(decode(c.file, dib, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(dib, std::vector<std::uint8_t>(3, 7));
    }
}

// Files as ImageMagick writes them (made by fuzz/make_image_corpus.sh), all
// of one grey gradient: every opaque kind gives the pixels of the plain RGB
// one, the one with transparent pixels is refused.
TEST(CanvasImage, FilesOfImageMagickReadAlike) {
    std::vector<std::uint8_t> reference;
    std::string error;
    const std::string dir = IMAGE_CORPUS;
    ASSERT_TRUE(host::read_canvas_image(dir + "/rgb8.png", PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT,
                                        reference, error))
        << error;
    for (const char* name : {"rgb16.png", "grey8.png", "grey16.png", "grey-alpha8.png",
                             "grey8-png8.png", "rgba8-opaque.png", "rgba16-opaque.png",
                             "rgb8-interlaced.png"}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> dib;
        ASSERT_TRUE(host::read_canvas_image(dir + "/" + name, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT,
                                            dib, error))
            << error;
        EXPECT_TRUE(dib == reference) << "the pixels differ";
    }
    std::vector<std::uint8_t> dib;
    EXPECT_TRUE(host::read_canvas_image(dir + "/palette.png", PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT,
                                        dib, error))
        << error;
    EXPECT_FALSE(host::read_canvas_image(dir + "/rgba8-translucent.png", PLG_CANVAS_WIDTH,
                                         PLG_CANVAS_HEIGHT, dib, error));
    EXPECT_EQ(error, "PNG with transparency (10500 of 252000 pixels not opaque); the canvas has "
                     "none, so save it without alpha");
}

TEST(CanvasImage, WrittenFilesReadBack) {
    const std::vector<std::uint8_t> canvas = host::sample_canvas();
    temp_dir dir;
    for (const char* name : {"c.png", "c.bmp"}) {
        SCOPED_TRACE(name);
        std::string error;
        ASSERT_TRUE(host::write_canvas_image(dir.file(name), PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT,
                                             canvas, error))
            << error;
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(host::read_canvas_image(dir.file(name), PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT,
                                            back, error))
            << error;
        EXPECT_TRUE(back == canvas);
    }
    // The BMP is its 54-byte header and the canvas as it is.
    const std::string bmp = read_text(dir.file("c.bmp"));
    ASSERT_EQ(bmp.size(), 54 + canvas.size());
    EXPECT_TRUE(std::equal(canvas.begin(), canvas.end(), bmp.begin() + 54,
                           [](std::uint8_t a, char b) { return a == std::uint8_t(b); }));
}

} // namespace
