// --response measures through the plug-in's process path what the model's small-signal
// analysis predicts: every point of the table, for both sides and the flat setting
// beside it, at 44.1, 48 and 96 kHz; and the picture shows the curves.
#include "reference.h"

#include <cairo.h>

#include <gtest/gtest.h>

using namespace rt;

namespace {

struct Row {
    double f, left, right, flatLeft, flatRight;
};

std::vector<Row> readCsv(const std::string& text) {
    std::vector<Row> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Row r{};
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf", &r.f, &r.left, &r.right, &r.flatLeft, &r.flatRight) == 5)
            rows.push_back(r);
    }
    return rows;
}

struct ResponseCase {
    const char* name;
    std::vector<std::string> args;
    Params p;
    double rate;
};

std::vector<ResponseCase> cases() {
    std::vector<ResponseCase> c;
    Params p;
    c.push_back({"defaults", {}, p, 48000});
    p.tilt = 3;
    c.push_back({"tilt +3", {"--set", "tilt=+3"}, p, 48000});
    p = Params();
    p.bass = 6;
    p.level = 6;
    c.push_back({"lift +9 dB, level +6", {"--set", "bass=Lift +9 dB", "--set", "level=+6"}, p, 48000});
    p = Params();
    p.filter = 2;
    p.slope = 1;
    c.push_back({"filter 2, slope, 44.1 kHz", {"--set", "filter=Filter 2", "--set", "slope=On", "--rate", "44100"}, p,
                 44100});
    p = Params();
    p.bass = 0;
    p.smooth = 1;
    p.tilt = -1.5;
    p.pivot = 2000;
    c.push_back({"step 300 Hz, smooth tilt -1.5 at 2 kHz, 96 kHz",
                 {"--set", "bass=Step 300 Hz", "--set", "control=smooth", "--set", "tilt=-1.5", "--set", "pivot=2k",
                  "--rate", "96000"},
                 p, 96000});
    p = Params();
    p.balance = 0.5;
    p.output = -3;
    p.filter = 1;
    c.push_back({"balance +0.5, output -3, filter 1",
                 {"--set", "balance=+0.5", "--set", "output=-3", "--set", "filter=Filter 1"}, p, 48000});
    return c;
}

}  // namespace

TEST(RenderResponse, TheMeasuredTableIsTheCircuitsResponse) {
    TempDir d;
    for (const ResponseCase& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--response", d / "r.csv", "--force", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = render(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<Row> rows = readCsv(slurp(d / "r.csv"));
        ASSERT_EQ(rows.size(), 120u);  // 20 Hz to 20 kHz: all below 0.475 of these rates
        EXPECT_NEAR(rows.front().f, 20.0, 1e-3);
        EXPECT_NEAR(rows.back().f, 20000.0, 1e-3);
        Params flat = c.p;
        flat.tilt = 0;
        flat.bass = 3;
        flat.filter = 0;
        flat.slope = 0;
        flat.smooth = 0;
        for (const Row& row : rows) {
            const double want[4] = {modelDb(c.p, 0, row.f, c.rate), modelDb(c.p, 1, row.f, c.rate),
                                    modelDb(flat, 0, row.f, c.rate), modelDb(flat, 1, row.f, c.rate)};
            const double got[4] = {row.left, row.right, row.flatLeft, row.flatRight};
            for (int k = 0; k < 4; ++k) {
                // The table prints 4 decimals (0.00006 dB is the largest difference seen);
                // the sines run at -30 dBFS, far from the rails.
                EXPECT_NEAR(got[k], want[k], 0.002) << "column " << k << " at " << row.f << " Hz";
            }
        }
    }
}

TEST(RenderResponse, ThePictureShowsTheCurves) {
    TempDir d;
    const Outcome r = render({"--response", d / "r.png", "--set", "balance=+0.5", "--set", "tilt=+3"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("response  " + (d / "r.png")), std::string::npos) << r.out;
    cairo_surface_t* img = cairo_image_surface_create_from_png((d / "r.png").c_str());
    ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
    const int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
    EXPECT_EQ(w, 1200);
    EXPECT_EQ(h, 640);
    cairo_surface_flush(img);
    const unsigned char* px = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    // Columns of the plot area (x 78 to 1170) that hold the left curve's blue and the
    // right curve's orange; balance +0.5 puts the two sides apart.
    int blue = 0, orange = 0, columns = 0;
    for (int x = 80; x < 1168; ++x, ++columns) {
        bool b = false, o = false;
        for (int y = 96; y < 582; ++y) {
            const uint32_t v = *reinterpret_cast<const uint32_t*>(px + y * stride + 4 * x);
            const int R = (v >> 16) & 255, G = (v >> 8) & 255, B = v & 255;
            b = b || (B > 200 && R < 110 && G > 120 && G < 190);
            o = o || (R > 200 && G > 120 && G < 180 && B < 100);
        }
        blue += b;
        orange += o;
    }
    cairo_surface_destroy(img);
    EXPECT_GT(blue, columns * 95 / 100);
    EXPECT_GT(orange, columns * 95 / 100);
}
