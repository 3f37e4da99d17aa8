// Hosts often switch the whole process to the user's locale. The editor's numbers
// must still read like the host's parameter texts, with a decimal point. A German
// locale (decimal comma) is built for the test with localedef; without it the test is
// skipped.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "editor/status.h"
#include "plugin/editor_ext.h"
#include "editor/gui.h"
#include "fake.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

struct CommaLocale : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("kv-editor-locale-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
        setenv("LOCPATH", dir.c_str(), 1);
        comma();
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void comma() {
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not loadable";
        char probe[16];
        std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
        ASSERT_STREQ(probe, "1,5") << "the locale under test writes a decimal comma";
    }
};

TEST_F(CommaLocale, TextsUseADecimalPoint) {
    EXPECT_EQ(kvgui::statusLine(0.034, 48000.0, false), "CPU 3.4 % of one core \u00b7 48000 Hz");
    const double p[9] = {2.6, 3.0, 0.0, 0.0, 0.0, 1.0, 847.13, -10.0, 0.0};  // smooth tilt +2.60
    EXPECT_EQ(kvgui::toneText(p), "BASS 0 dB \u00b7 TILT +2.60 \u00b7 no filter");
}

// Every number drawn (tone line, pivot, output, status line, plot scale) comes out as
// in the C locale: the two pictures are the same, bit for bit.
TEST_F(CommaLocale, PanelIsDrawnAsInTheCLocale) {
    auto render = [](std::vector<unsigned char>& bytes) {
        ft::Fake fake;
        fake.par[0] = 2.6;     // "TILT +2.60"
        fake.par[5] = 1.0;     // smooth
        fake.par[6] = 1200.0;  // "pivot 1.20 kHz"
        fake.par[8] = -4.5;    // "-4.5 dB"
        fake.status = kvgui::statusLine(0.034, 48000.0, false);
        fake.meters[0] = 0.42;
        kvgui::Gui g;
        fake.bind(g);
        g.width = 1200;
        g.height = 630;
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, g.height);
        g.meter[0] = fake.meters[0];
        cairo_t* cr = cairo_create(img);
        g.drawTo(cr);
        cairo_destroy(cr);
        cairo_surface_flush(img);
        const size_t n = size_t(cairo_image_surface_get_stride(img)) * size_t(g.height);
        const unsigned char* d = cairo_image_surface_get_data(img);
        bytes.assign(d, d + n);
        cairo_surface_destroy(img);
    };
    std::vector<unsigned char> withComma, withPoint;
    render(withComma);
    std::setlocale(LC_ALL, "C");
    render(withPoint);
    comma();
    ASSERT_EQ(withComma.size(), withPoint.size());
    size_t differ = 0;
    for (size_t i = 0; i < withComma.size(); ++i) differ += withComma[i] != withPoint[i];
    EXPECT_EQ(differ, 0u) << "bytes of the picture that differ from the C locale's";
}

}  // namespace
