// SPDX-License-Identifier: MIT
// The blend of a straight-alpha shape over read-back pixels, for the direct
// 32-bit little-endian layout and for the layouts read with XGetPixel.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <vector>

#include "toolkit/draw/shapes.h"

namespace {

// A client-side image with 32 bits a pixel; XInitImage needs no server.
XImage* make_image(int byte_order, int width, int height) {
    auto* image = static_cast<XImage*>(std::calloc(1, sizeof(XImage)));
    image->width = width;
    image->height = height;
    image->format = ZPixmap;
    image->byte_order = byte_order;
    image->bitmap_unit = 32;
    image->bitmap_bit_order = byte_order;
    image->bitmap_pad = 32;
    image->depth = 24;
    image->bits_per_pixel = 32;
    image->bytes_per_line = width * 4 + 8;  // padded rows
    image->red_mask = 0xFF0000;
    image->green_mask = 0x00FF00;
    image->blue_mask = 0x0000FF;
    image->data = static_cast<char*>(std::calloc(static_cast<std::size_t>(image->bytes_per_line),
                                                 static_cast<std::size_t>(height)));
    if (XInitImage(image) == 0) {
        std::free(image->data);
        std::free(image);
        return nullptr;
    }
    return image;
}

TEST(BlendOverImage, SameResultInEveryLayout) {
    // Source: opaque, transparent, and alpha 128 and 51 over known pixels.
    const std::vector<std::uint32_t> src = {
        0xFF102030u, 0x00AABBCCu, 0x80FF0000u,
        0x33F06414u, 0x80000000u, 0xFF000000u,
    };
    const unsigned long window[6] = {0x405060, 0x0A0B0C, 0x0000FF, 0x14783C, 0xC86432, 0xFFFFFF};
    // Alpha 128 over (0, 0, 255): (255 * 128 / 255, 0, 255 * 127 / 255)
    // rounded down = (128, 0, 127). Alpha 51 over (20, 120, 60):
    // ((240 * 51 + 20 * 204) / 255, (100 * 51 + 120 * 204) / 255,
    //  (20 * 51 + 60 * 204) / 255) = (64, 116, 52). Black at 128 over
    // (200, 100, 50): (200 * 127 / 255, 100 * 127 / 255, 50 * 127 / 255)
    // = (99, 49, 24).
    const std::vector<std::uint32_t> expected = {
        0x102030u, 0x0A0B0Cu, 0x80007Fu, 0x407434u, 0x633118u, 0x000000u,
    };
    // Little-endian is read straight from memory, big-endian with XGetPixel.
    for (int byte_order : {LSBFirst, MSBFirst}) {
        SCOPED_TRACE(byte_order == LSBFirst ? "little-endian" : "big-endian");
        XImage* read = make_image(byte_order, 3, 2);
        ASSERT_NE(read, nullptr);
        for (int i = 0; i < 6; ++i) {
            XPutPixel(read, i % 3, i / 3, window[i]);
        }
        std::vector<std::uint32_t> out;
        blend_over_image(src.data(), 3, read, 3, 2, out);
        EXPECT_EQ(out, expected);
        XDestroyImage(read);
    }
}

TEST(BlendOverImage, RowsFollowTheStrides) {
    // A 2 by 2 window out of a 4-wide source, over an image with padded rows.
    const std::vector<std::uint32_t> src = {
        0, 0xFF000001u, 0xFF000002u, 0,
        0, 0x00000000u, 0xFF000004u, 0,
    };
    XImage* read = make_image(LSBFirst, 2, 2);
    ASSERT_NE(read, nullptr);
    XPutPixel(read, 0, 1, 0x777777);
    std::vector<std::uint32_t> out;
    blend_over_image(src.data() + 1, 4, read, 2, 2, out);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{1, 2, 0x777777, 4}));
    XDestroyImage(read);
}

}  // namespace
