// Baseline JPEG output for the panel artwork; the one place stb_image_write is compiled.
#include "jpeg_out.h"

#include <cstdint>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace kvart {

bool writeJpeg(cairo_surface_t* img, const char* path, int quality) {
    cairo_surface_flush(img);
    const int w = cairo_image_surface_get_width(img);
    const int h = cairo_image_surface_get_height(img);
    const int stride = cairo_image_surface_get_stride(img);
    const unsigned char* data = cairo_image_surface_get_data(img);
    // Cairo keeps native 32-bit pixels with the colour in the low 24 bits.
    std::vector<unsigned char> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; ++y) {
        const uint32_t* px = (const uint32_t*)(data + (size_t)y * stride);
        for (int x = 0; x < w; ++x) {
            unsigned char* o = &rgb[((size_t)y * w + x) * 3];
            o[0] = (unsigned char)(px[x] >> 16);
            o[1] = (unsigned char)(px[x] >> 8);
            o[2] = (unsigned char)px[x];
        }
    }
    return stbi_write_jpg(path, w, h, 3, rgb.data(), quality) != 0;
}

}  // namespace kvart
