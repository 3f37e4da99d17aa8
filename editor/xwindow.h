// The panel's X11 child window, the same for every format: created inside the host's
// window on a display the format's glue opened, resized, shown, hidden and dropped.
// Callers hold their fkx::Guard; sizes are pixels.
#pragma once

#include "editor/gui.h"

namespace kvgui {

// Width limits and aspect of the editor: the 1600 x 840 design at any width.
inline constexpr double MIN_W = 700.0, MAX_W = 2600.0;
inline constexpr uint32_t ASPECT_W = 1600, ASPECT_H = 840;

// A child window of parent (the root window when parent is 0) of w x h, with its
// cairo surface; decodes the panel picture on first use. False when X refuses.
bool openWindow(Gui& g, Display* d, Window parent, int w, int h);
// The window and everything drawn for it; the panel object itself stays.
void dropWindow(Gui& g);
// The window and its surface at a new size; drawn at once when shown.
void resizeWindow(Gui& g, int w, int h);
// Maps or unmaps the window; show draws what changed while hidden.
void showWindow(Gui& g, bool show);
// The desktop's scale from the X server's Xft.dpi resource (96 dpi is 1), for when the
// host says nothing; 1 when the resource is missing or unreadable, bounded to 1..4.
double xftScale(Display* d);

}  // namespace kvgui
