// Hosts often switch the whole process to the user's locale. Parameter texts and the
// saved state must still use a decimal point, or a project saved on one machine
// loads with other values on another. A German locale (decimal comma) is built for
// the test with localedef; without it the test is skipped.
#include "util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct CommaLocale : ::testing::Test {
    std::filesystem::path dir;
    bool ready = false;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("kv-locale-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
        setenv("LOCPATH", dir.c_str(), 1);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not loadable";
        char probe[16];
        std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
        ASSERT_STREQ(probe, "1,5") << "the locale under test writes a decimal comma";
        ready = true;
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

TEST_F(CommaLocale, TextsAndStateUseADecimalPoint) {
    th::Host h;
    th::Instance a(bundle().factory, &h.host), b(bundle().factory, &h.host);
    EXPECT_EQ(a.text(0, 1.5), "+1.50");
    EXPECT_EQ(a.text(6, 1234.0), "1.23 kHz");
    EXPECT_EQ(a.text(7, -10.0), "-10.0 dB (0 dBFS = 1.77 V peak inside)");
    double v = 0.0;
    ASSERT_TRUE(a.params->text_to_value(a.p, 8, "-4.5 dB", &v));
    EXPECT_EQ(v, -4.5);

    a.set(0, 0.25);
    a.set(6, 1234.5);
    const std::string s = a.save();
    EXPECT_NE(s.find("0=0.25\n"), std::string::npos) << s;
    EXPECT_NE(s.find("6=1234.5\n"), std::string::npos) << s;
    ASSERT_TRUE(b.load(s));
    EXPECT_EQ(b.value(0), 0.25);
    EXPECT_EQ(b.value(6), 1234.5);
}
