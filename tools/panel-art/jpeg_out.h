// Writes an RGB24 cairo image surface as a baseline JPEG (stb_image_write), the form
// the editor embeds and decodes with stb_image.
#pragma once

#include <cairo.h>

namespace kvart {

// True on success. Quality 1..100; at 90 and below the chroma is subsampled 2×2,
// which the grey legends do not mind and which keeps the file small.
bool writeJpeg(cairo_surface_t* img, const char* path, int quality);

}  // namespace kvart
