// The LV2 UI in a real host: jalv.gtk3 on a private Xvfb and a JACK server with the
// dummy driver (both started here and stopped by pid), the plug-in's X11 UI embedded by
// the host, its window found on the server and read back with XGetImage; chosen pixels
// are checked against a table and the screenshot is kept as a PNG in the build folder.
#include "rig.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdint>
#include <functional>

using namespace lv2t;

namespace {

struct Pixel {
    int x, y;          // in the plug-in UI's own window
    uint32_t rgb;      // 0xRRGGBB
    int tolerance;     // per channel, 0..255
    const char* what;  // what the pixel shows, for the failure message
};

struct UiCase {
    const char* name;
    const char* uri;
    bool product;
    std::vector<std::string> controls;  // jalv.gtk3 -c SYMBOL=VALUE, set before the UI opens
    int width, height;                  // the UI's size, 0: not checked
    std::vector<Pixel> pixels;
};

// ============================================================================
// PIXEL EXPECTATIONS OF THE PRODUCT'S UI: TO BE FILLED IN once the LV2 UI exists.
// Coordinates are in the UI's own window (0, 0 is its top left corner); look at the
// screenshot the test writes (lv2-ui-<case>.png in the test's working folder) to
// choose them. While the list is empty the test shows the UI, checks that it appears
// and writes the screenshot, then reports a skip saying the table is empty.
// ============================================================================
// The panel at its default size with tilt +2 and bass lift +6 dB, sent by jalv to the
// UI through the ports: the panel's metal, the plot's background, the response curve
// high at 25 Hz (the lift, about +13 dB) and above zero at 15 kHz (the tilt), the
// LEVEL knob's body.
const std::vector<Pixel> PRODUCT_PIXELS = {
    {5, 5, 0xadaca8, 12, "panel metal, top left"},
    {700, 650, 0x14161a, 8, "plot background"},
    {100, 467, 0x4da3ff, 40, "response curve at 25 Hz, lifted about 13 dB"},
    {1300, 530, 0x4da3ff, 40, "response curve at 15 kHz, tilted up"},
    {886, 282, 0x0c0c0c, 10, "LEVEL knob"},
};
const int PRODUCT_WIDTH = 1400, PRODUCT_HEIGHT = 735;  // the panel's default size at scale 1

// The probe paints flat colours: the left half red below -6 dB of gain, green otherwise
// (so -12 set on jalv's command line reached the UI through its port), the right half
// always blue (tests/lv2/probe/probe_ui.cpp).
const UiCase PROBE_UI = {"probe",
                         PROBE_URI,
                         false,
                         {"gain=-12"},
                         240,
                         120,
                         {{60, 60, 0xc03030, 0, "gain below -6 dB"}, {180, 60, 0x3050c0, 0, "fixed blue half"}}};

const UiCase STEREO_UI = {"stereo", STEREO_URI, true, {"tilt=2", "bass=5"}, PRODUCT_WIDTH, PRODUCT_HEIGHT, PRODUCT_PIXELS};

// ---- X helpers ----

// Every window below `w`, depth first.
void descendants(Display* d, Window w, std::vector<Window>& out) {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(kids[i]);
        descendants(d, kids[i], out);
    }
    if (kids) XFree(kids);
}

bool isJalvWindow(Display* d, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return false;
    const bool jalv = hint.res_name && std::string(hint.res_name) == "jalv.gtk3";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return jalv;
}

// The X server numbers each client's resources in a block of its own; these bits above
// Xvfb's resource mask (0x1fffff, for its default of 256 clients) tell the clients apart.
uint32_t client(Window w) { return uint32_t(w) & ~0x1fffffu; }

// The plug-in's UI window: inside a top-level window of jalv.gtk3, the largest window
// that another X client (the UI's own connection) created.
Window findUi(Display* d) {
    std::vector<Window> all;
    descendants(d, DefaultRootWindow(d), all);
    for (Window top : all) {
        if (!isJalvWindow(d, top)) continue;
        std::vector<Window> inside;
        descendants(d, top, inside);
        Window best = 0;
        long bestArea = 0;
        for (Window w : inside) {
            XWindowAttributes a{};
            if (client(w) == client(top) || !XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
            if (long(a.width) * a.height > bestArea) {
                best = w;
                bestArea = long(a.width) * a.height;
            }
        }
        if (best) return best;
    }
    return 0;
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }  // windows come and go meanwhile

struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // row by row
    uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

Shot grab(Display* d, Window w) {
    Shot s;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return s;
    XImage* img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return s;
    s.width = a.width;
    s.height = a.height;
    s.rgb.resize(size_t(a.width) * size_t(a.height));
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) s.rgb[size_t(y) * size_t(a.width) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xffffff;
    XDestroyImage(img);
    return s;
}

void writePng(const Shot& s, const std::string& path) {
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.width, s.height);
    unsigned char* data = cairo_image_surface_get_data(surf);
    const int stride = cairo_image_surface_get_stride(surf);
    cairo_surface_flush(surf);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) reinterpret_cast<uint32_t*>(data + y * stride)[x] = s.at(x, y);
    cairo_surface_mark_dirty(surf);
    cairo_surface_write_to_png(surf, path.c_str());
    cairo_surface_destroy(surf);
}

bool near(uint32_t a, uint32_t b, int tol) {
    for (int sh : {0, 8, 16})
        if (std::abs(int((a >> sh) & 0xff) - int((b >> sh) & 0xff)) > tol) return false;
    return true;
}

// Polls `ready` every 50 ms until it holds or `seconds` pass.
bool waitFor(double seconds, const std::function<bool()>& ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The private servers: Xvfb picks a free display and prints its number (-displayfd);
// jackd runs under a server name of its own, so nothing else on the machine is reached.
struct Servers {
    TempDir dir;
    Child xvfb, jackd;
    std::string display, jackName;
    Servers() {
        xvfb = start({"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {}, dir / "xvfb");
        waitFor(20, [&] { return slurp(dir / "xvfb.out").find('\n') != std::string::npos; });
        const std::string num = slurp(dir / "xvfb.out");
        if (!num.empty() && num[0] >= '0' && num[0] <= '9') display = ":" + num.substr(0, num.find('\n'));
        jackName = "kvl-ui-" + std::to_string(getpid());
        jackd = start({"jackd", "-n", jackName, "-r", "-d", "dummy", "-r", "48000", "-p", "256"}, {}, dir / "jackd");
    }
    ~Servers() {
        if (jackd.pid > 0) finish(jackd, 0);
        if (xvfb.pid > 0) finish(xvfb, 0);
    }
    bool jackReady() {
        return run({"jack_wait", "-n", jackName + "-wait", "-w", "-t", "20", "-s", jackName}, {}, dir / "jackwait", 25).code == 0;
    }
};

void showAndCheck(const UiCase& c) {
    // Sanitizer builds: a host loads our sanitized UI only with the ASan runtime
    // preloaded, and GTK programs then hang in their first bindtextdomain() (a known
    // problem of a preloaded ASan runtime with glibc's locale lock).
    if (*KVL_HOST_PRELOAD)
        GTEST_SKIP() << "jalv.gtk3 hangs at start-up with the ASan runtime preloaded; the Release build runs this test";
    Servers srv;
    ASSERT_FALSE(srv.display.empty()) << "Xvfb did not start: " << slurp(srv.dir / "xvfb.err");
    ASSERT_TRUE(srv.jackReady()) << "jackd did not start: " << slurp(srv.dir / "jackd.err");

    const std::string path = lv2PathWith(srv.dir, c.product ? productBundle() : std::string(KVL_PROBE_BUNDLE));
    ASSERT_FALSE(path.empty());
    mkdir((srv.dir / "home").c_str(), 0755);
    std::vector<std::string> args = {"jalv.gtk3", "--no-menu", "--jack-name", srv.jackName + "-jalv"};
    for (const std::string& s : c.controls) args.insert(args.end(), {"--control", s});
    args.push_back(c.uri);
    Child jalv = start(args,
                       hostEnv({"DISPLAY=" + srv.display, "JACK_DEFAULT_SERVER=" + srv.jackName, "LV2_PATH=" + path,
                                "HOME=" + srv.dir / "home", "XDG_CONFIG_HOME=" + srv.dir / "home", "NO_AT_BRIDGE=1",
                                "GDK_BACKEND=x11"}),
                       srv.dir / "jalv");

    Display* d = XOpenDisplay(srv.display.c_str());
    ASSERT_NE(d, nullptr);
    XSetErrorHandler(ignoreXErrors);
    Window ui = 0;
    const bool shown = waitFor(30, [&] { return (ui = findUi(d)) != 0; });

    // Once the UI is there, it paints within a few idle calls of the host: the window
    // holds more than its background colour and the chosen pixels match. Half a second
    // later (whatever was still on its way drawn too) the screenshot is taken.
    Shot shot;
    auto matches = [&] {
        shot = grab(d, ui);
        if (shot.width == 0) return false;
        bool painted = false;
        for (uint32_t v : shot.rgb) painted = painted || v != shot.rgb[0];
        for (const Pixel& p : c.pixels)
            if (p.x >= shot.width || p.y >= shot.height || !near(shot.at(p.x, p.y), p.rgb, p.tolerance)) return false;
        return painted;
    };
    const bool settled = shown && waitFor(10, matches);
    if (settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        shot = grab(d, ui);
    }
    if (shot.width > 0) writePng(shot, "lv2-ui-" + std::string(c.name) + ".png");
    XCloseDisplay(d);
    const Outcome host = finish(jalv, 0);
    ASSERT_TRUE(shown) << "no window of another X client (the plug-in's UI) inside jalv.gtk3's window\n"
                       << host.out << host.err;

    if (c.width > 0) {
        EXPECT_EQ(shot.width, c.width);
        EXPECT_EQ(shot.height, c.height);
    }
    EXPECT_TRUE(settled) << "the UI did not paint, or not the expected pixels, within 10 s";
    for (const Pixel& p : c.pixels) {
        const bool inside = p.x < shot.width && p.y < shot.height;
        char got[16] = "outside", want[16];
        if (inside) std::snprintf(got, sizeof got, "%06x", shot.at(p.x, p.y));
        std::snprintf(want, sizeof want, "%06x", p.rgb);
        EXPECT_TRUE(inside && near(shot.at(p.x, p.y), p.rgb, p.tolerance))
            << c.name << ": pixel (" << p.x << ", " << p.y << ") " << p.what << ": got " << got << ", want " << want
            << " within " << p.tolerance;
    }
    if (c.pixels.empty()) GTEST_SKIP() << "the UI showed (" << shot.width << "x" << shot.height
                                       << "), but its pixel table is not filled in yet: see lv2-ui-" << c.name << ".png";
}

}  // namespace

TEST(Lv2Ui, ProbeShownInJalvGtk3AndCheckedAtPixels) { showAndCheck(PROBE_UI); }

TEST(Lv2Ui, StereoShownInJalvGtk3AndCheckedAtPixels) {
    KVL_REQUIRE_PRODUCT();
    showAndCheck(STEREO_UI);
}
