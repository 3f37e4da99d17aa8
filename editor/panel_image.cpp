// Decodes the embedded panel picture into a cairo image, once per panel object. The
// JPEG decoder is compiled here and nowhere else, static, with its JPEG path only.
#include "editor/gui.h"
#include "editor/kvpanel.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <cstdint>
#include <cstring>

namespace kvgui {

cairo_surface_t* decodePanel() {
    int w = 0, h = 0, comp = 0;
    unsigned char* px = stbi_load_from_memory(KVPANEL_JPG, int(KVPANEL_JPG_LEN), &w, &h, &comp, 3);
    if (!px) return nullptr;
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(img);
        stbi_image_free(px);
        return nullptr;
    }
    cairo_surface_flush(img);
    unsigned char* dst = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    for (int y = 0; y < h; ++y) {
        const unsigned char* s = px + size_t(y) * size_t(w) * 3;
        unsigned char* d = dst + size_t(y) * size_t(stride);
        for (int x = 0; x < w; ++x, s += 3, d += 4) {
            // The native 32-bit pixel: unused top byte 255, the colour in the low 24 bits
            // (bytes blue, green, red, 255 in memory on a little-endian machine).
            const uint32_t v = 0xFF000000u | uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | uint32_t(s[2]);
            std::memcpy(d, &v, 4);
        }
    }
    cairo_surface_mark_dirty(img);
    stbi_image_free(px);
    return img;
}

}  // namespace kvgui
