// --response measures through the plug-in's process path what the model's small-signal
// analysis predicts: every point of the table, for both sides and the flat setting
// beside it, at 44.1, 48 and 96 kHz; and the picture shows the curves. The README's
// figures of the controls are what rendered files measure.
#include "reference.h"

#include <cairo.h>

#include <map>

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

namespace {

// Gain in dB of the left output at each frequency for a render at fs of a sum of
// sines at -40 dBFS each: projections over the sixth second of a 6 s render (the
// coupling capacitors' 0.5 s transients are 10 time constants gone by then), where
// every whole-Hz frequency has a whole number of periods.
std::vector<double> renderedGains(TempDir& d, const std::vector<std::string>& sets, int fs,
                                  const std::vector<double>& freqs) {
    const double A = 0.01;
    const size_t n = size_t(6 * fs);
    std::vector<float> x(n, 0.0f);
    for (double f : freqs)
        for (size_t i = 0; i < n; ++i) x[i] += float(A * std::sin(2.0 * M_PI * f * double(i) / fs));
    EXPECT_TRUE(writeAudio(d / "sines.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, fs, {x}));
    std::vector<std::string> args = {d / "sines.wav", d / "out.wav", "--tail", "0", "--force", "-q"};
    for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
    const Outcome r = render(args);
    EXPECT_EQ(r.code, 0) << r.err;
    const Audio out = readAudio(d / "out.wav");
    std::vector<double> g;
    for (double f : freqs) {
        double s = 0.0, c = 0.0;
        for (size_t i = size_t(5 * fs); i < n && i < out.frames(); ++i) {
            s += out.ch[0][i] * std::sin(2.0 * M_PI * f * double(i) / fs);
            c += out.ch[0][i] * std::cos(2.0 * M_PI * f * double(i) / fs);
        }
        g.push_back(20.0 * std::log10(2.0 * std::hypot(s, c) / double(fs) / A));
    }
    return g;
}

}  // namespace

TEST(RenderResponse, TheReadmesFiguresAreWhatRendersMeasure) {
    // The README's tables of the controls, as printed there (0.1 dB): each setting
    // against the flat setting at the same frequency and rate; the flat setting
    // against its own 1 kHz. Measured from rendered files, not from the model.
    struct Row {
        const char* name;
        std::vector<std::string> sets;  // empty: the flat setting itself
        int rate;
        std::vector<double> freqs;
        std::vector<double> db;
    };
    const std::vector<double> top = {10000, 20000};
    const std::vector<double> bass = {20, 30, 40, 50, 100, 300};
    const Row rows[] = {
        {"flat", {}, 44100, top, {0.1, -11.0}},
        {"flat", {}, 44100, {19000}, {-4.6}},
        {"flat", {}, 48000, {19000}, {-1.2}},
        {"F1", {"filter=f1"}, 44100, top, {-3.4, -7.6}},
        {"F2", {"filter=f2"}, 44100, top, {-6.1, -11.7}},
        {"F1 + slope", {"filter=f1", "slope=on"}, 44100, top, {-4.5, -22.8}},
        {"F2 + slope", {"filter=f2", "slope=on"}, 44100, top, {-10.2, -30.4}},
        {"flat", {}, 48000, top, {0.1, -3.3}},
        {"F1", {"filter=f1"}, 48000, top, {-3.2, -11.0}},
        {"F2", {"filter=f2"}, 48000, top, {-5.9, -15.0}},
        {"F1 + slope", {"filter=f1", "slope=on"}, 48000, top, {-4.2, -22.1}},
        {"F2 + slope", {"filter=f2", "slope=on"}, 48000, top, {-9.8, -29.6}},
        {"flat", {}, 96000, top, {0.1, 0.2}},
        {"F1", {"filter=f1"}, 96000, top, {-2.7, -7.5}},
        {"F2", {"filter=f2"}, 96000, top, {-5.1, -11.1}},
        {"F1 + slope", {"filter=f1", "slope=on"}, 96000, top, {-3.4, -11.8}},
        {"F2 + slope", {"filter=f2", "slope=on"}, 96000, top, {-8.5, -18.9}},
        {"lift +3", {"bass=lift 3"}, 48000, bass, {12.1, 9.8, 7.3, 5.6, 2.1, 0.3}},
        {"lift +6", {"bass=lift 6"}, 48000, bass, {12.7, 13.6, 11.6, 9.6, 4.5, 0.9}},
        {"lift +9", {"bass=lift 9"}, 48000, bass, {11.9, 14.8, 14.9, 13.8, 8.3, 2.2}},
        {"step 100 Hz", {"bass=step 100"}, 48000, bass, {-5.2, -4.9, -4.6, -4.2, -2.6, -0.5}},
        {"step 170 Hz", {"bass=step 170"}, 48000, bass, {-5.5, -5.4, -5.2, -5.0, -3.9, -1.2}},
        {"step 300 Hz", {"bass=step 300"}, 48000, bass, {-5.7, -5.6, -5.5, -5.5, -4.9, -2.3}},
    };
    TempDir d;
    std::map<std::pair<int, std::vector<double>>, std::vector<double>> flats;  // one flat render per rate and list
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(row.rate) + " Hz");
        std::vector<double> freqs = row.freqs;
        freqs.push_back(1000.0);
        const auto key = std::make_pair(row.rate, freqs);
        if (!flats.count(key)) flats[key] = renderedGains(d, {}, row.rate, freqs);
        const std::vector<double>& flat = flats[key];
        const std::vector<double> set = row.sets.empty() ? flat : renderedGains(d, row.sets, row.rate, freqs);
        for (size_t k = 0; k < row.freqs.size(); ++k) {
            const double got = row.sets.empty() ? flat[k] - flat.back() : set[k] - flat[k];
            // Printed to 0.1 dB: within half of that, and a little for the fit.
            EXPECT_NEAR(got, row.db[k], 0.06) << row.freqs[k] << " Hz: measured " << got << " dB";
        }
    }
}
