// The front-panel picture, a baseline JPEG embedded into the library at build time
// from assets/kvpanel.jpg (the generated source holds the file's bytes as they are).
#pragma once

#include <cstddef>

namespace kvgui {
extern const unsigned char KVPANEL_JPG[];
extern const std::size_t KVPANEL_JPG_LEN;
}  // namespace kvgui
