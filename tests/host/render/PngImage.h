// A PNG file's pixels, read back with cairo, for the picture tests.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host/render/Renderer.h"

namespace quor::test {

// The image in the PNG bytes, each pixel as cairo holds it (0xAARRGGBB); an
// empty image when the bytes are not a PNG.
inline Image decodePng(const std::string& png) {
    std::string_view rest(png);
    auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto* left = static_cast<std::string_view*>(closure);
        if (left->size() < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, left->data(), length);
        left->remove_prefix(length);
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read, &rest);
    Image image;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        image.width = cairo_image_surface_get_width(s);
        image.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                std::uint32_t p;
                std::memcpy(&p, data + y * stride + x * 4, 4);
                image.pixels.push_back(p);
            }
    }
    cairo_surface_destroy(s);
    return image;
}

}  // namespace quor::test
