// The ten parameters as a host sees them through "clap.params": information,
// values, display texts and the texts typed back.
#include "util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct ParamsTest : ::testing::Test {
    th::Host h;
    th::Instance in{bundle().factory, &h.host};
    void SetUp() override {
        ASSERT_NE(in.p, nullptr);
        ASSERT_NE(in.params, nullptr);
    }
    // text -> value through the plug-in; NaN when it refuses.
    double parse(clap_id id, const char* text) {
        double v = NAN;
        if (!in.params->text_to_value(in.p, id, text, &v)) return NAN;
        return v;
    }
};

}  // namespace

TEST_F(ParamsTest, InfoTable) {
    struct Row {
        const char* name;
        double min, max, def;
        uint32_t flags;
    };
    const uint32_t AUTO = 0x20, ENUM = 0x10021;  // automatable; stepped + automatable + enum
    const Row rows[10] = {
        {"Tilt (+ brighter, - warmer)", -3, 3, 0, AUTO},
        {"Bass", 0, 6, 3, ENUM},
        {"Balance (- left, + right)", -1, 1, 0, AUTO},
        {"Filter", 0, 2, 0, ENUM},
        {"Filter slope 12 dB/oct", 0, 1, 0, ENUM},
        {"Tilt control", 0, 1, 0, ENUM},
        {"Tilt pivot (Hz)", 80, 4000, 847.13, AUTO},
        {"Level: 0 dBFS (dB re rated output)", -30, 10, -10, AUTO},
        {"Output level (dB)", -24, 24, 0, AUTO},
        {"Oversampling", 0, 2, 0, ENUM},
    };
    EXPECT_EQ(in.params->count(in.p), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        clap_param_info info;
        std::memset(&info, 0x5A, sizeof(info));  // every byte must be written or cleared
        ASSERT_TRUE(in.params->get_info(in.p, i, &info)) << i;
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(info.flags, rows[i].flags) << rows[i].name;
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_STREQ(info.name, rows[i].name);
        EXPECT_STREQ(info.module, "Korvane");
        EXPECT_EQ(info.min_value, rows[i].min) << rows[i].name;
        EXPECT_EQ(info.max_value, rows[i].max) << rows[i].name;
        EXPECT_EQ(info.default_value, rows[i].def) << rows[i].name;
        // The record is cleared before filling: nothing of the 0x5A pattern survives
        // behind the name's terminator.
        EXPECT_EQ(info.name[sizeof(info.name) - 1], 0);
        EXPECT_EQ(info.module[sizeof(info.module) - 1], 0);
    }
}

TEST_F(ParamsTest, OutOfRangeIdsAreRefused) {
    clap_param_info info, before;
    std::memset(&info, 0x33, sizeof(info));
    before = info;
    EXPECT_FALSE(in.params->get_info(in.p, 10, &info));
    EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0) << "index 10 must leave the record untouched";
    double v = 0.0;
    char buf[64];
    for (clap_id id : {10u, 11u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(in.params->get_value(in.p, id, &v)) << id;
        EXPECT_FALSE(in.params->value_to_text(in.p, id, 0.0, buf, sizeof(buf))) << id;
        EXPECT_FALSE(in.params->text_to_value(in.p, id, "1", &v)) << id;
    }
}

TEST_F(ParamsTest, ValueToText) {
    struct Case {
        clap_id id;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0, 1.0, "+1"},
        {0, 1.5, "+1.50"},
        {0, 0.0, "+0"},
        {0, -0.0, "+0"},
        {0, -3.0, "-3"},
        {0, 2.25, "+2.25"},
        {0, -0.333, "-0.33"},
        {0, 2.999, "+3"},   // would print as +3.00, which reads back as 3
        {0, -0.004, "+0"},  // would print as -0.00
        {1, 2.6, "0 dB (off)"},  // rounds to index 3
        {1, 9.0, "Lift +9 dB"},
        {1, -1.0, "Step 300 Hz"},
        {1, 0.0, "Step 300 Hz"},
        {1, 1.0, "Step 170 Hz"},
        {1, 2.0, "Step 100 Hz"},
        {1, 4.0, "Lift +3 dB"},
        {1, 5.0, "Lift +6 dB"},
        {1, NAN, "Step 300 Hz"},
        {1, 1e300, "Lift +9 dB"},
        {2, 0.004, "center"},
        {2, -0.004, "center"},
        {2, 0.0, "center"},
        {2, -0.25, "-0.25"},
        {2, 0.005, "+0.01"},  // not below 0.005; the format rounds it up
        {2, 1.0, "+1.00"},
        {3, 0.0, "Off"},
        {3, 1.4, "Filter 1"},
        {3, 2.0, "Filter 2"},
        {4, 0.0, "Off"},
        {4, 1.0, "On"},
        {5, 0.0, "Steps (original, 7 positions)"},
        {5, 1.0, "Smooth (continuous)"},
        {6, 847.13, "847 Hz"},
        {6, 999.6, "1.00 kHz"},  // prints as 1000 Hz or more: shown in kHz
        {6, 999.4, "999 Hz"},
        {6, 1000.0, "1.00 kHz"},
        {6, 4000.0, "4.00 kHz"},
        {6, 80.0, "80 Hz"},
        {6, 2345.0, "2.35 kHz"},  // 2.345 is stored just above, so it rounds up
        {8, -6.0, "-6.0 dB"},
        {8, 0.0, "+0.0 dB"},
        {8, 24.0, "+24.0 dB"},
        {8, -0.04, "+0.0 dB"},  // never "-0.0 dB"
        // gain0 about 0.1261 (calibration of the default circuit): 0.5 * sqrt(2) / 0.1261 = 5.61 V.
        {7, -10.0, "-10.0 dB (0 dBFS = 1.77 V peak inside)"},
        {7, 0.0, "+0.0 dB (0 dBFS = 5.61 V peak inside)"},
        {7, -9.96, "-10.0 dB (0 dBFS = 1.77 V peak inside)"},  // the voltage of the level shown
        {7, -0.01, "+0.0 dB (0 dBFS = 5.61 V peak inside)"},
        {9, 0.0, "Off"},
        {9, 1.0, "2x"},
        {9, 2.0, "4x"},
        {9, 1.4, "2x"},
    };
    for (const Case& c : cases) EXPECT_EQ(in.text(c.id, c.value), c.text) << "param " << c.id << " value " << c.value;
}

// The host's buffer bounds the text, which is always terminated.
TEST_F(ParamsTest, TextTruncatedToBuffer) {
    struct Case {
        clap_id id;
        double value;
        uint32_t cap;
        const char* text;
    };
    const Case cases[] = {
        {1, 6.0, 5, "Lift"}, {7, -10.0, 8, "-10.0 d"}, {6, 1000.0, 2, "1"}, {0, 1.0, 1, ""}, {5, 0.0, 6, "Steps"},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::memset(buf, 'X', sizeof(buf));
        ASSERT_TRUE(in.params->value_to_text(in.p, c.id, c.value, buf, c.cap));
        EXPECT_STREQ(buf, c.text) << "param " << c.id << " cap " << c.cap;
        EXPECT_EQ(buf[c.cap], 'X') << "wrote past the bound, param " << c.id << " cap " << c.cap;
    }
}

// Typed texts: every printed text, the short forms users type in any case, and a
// refusal (NaN here) for anything unreadable instead of a silent 0.
TEST_F(ParamsTest, TextToValue) {
    struct Case {
        clap_id id;
        const char* text;
        double value;  // NaN: refused
    };
    const Case cases[] = {
        {1, "Lift +6 dB", 5.0},
        {1, "0 dB (off)", 3.0},
        {1, "Step 300 Hz", 0.0},
        {1, "step 100", 2.0},
        {1, "STEP 170 HZ", 1.0},
        {1, "100 Hz", 2.0},
        {1, "300", 0.0},
        {1, "0 dB", 3.0},
        {1, "0", 3.0},
        {1, "off", 3.0},
        {1, "Flat", 3.0},
        {1, "lift +6", 5.0},
        {1, "lift 9", 6.0},
        {1, "+6", 5.0},  // a plain number is the switch's value in its unit, not a list position
        {1, "6", 5.0},
        {1, "+3 dB", 4.0},
        {1, "2", NAN},
        {1, "-3", NAN},
        {1, "step 6", NAN},
        {1, "lift 100", NAN},
        {1, "+100 Hz", NAN},
        {1, "Step 100 Hz and more", NAN},
        {4, "On", 1.0},
        {4, "off", 0.0},
        {4, "1", 1.0},
        {4, "maybe", NAN},
        {3, "Filter 2", 2.0},
        {3, "filter 2", 2.0},
        {3, "F2", 2.0},
        {3, "f1", 1.0},
        {3, "2", 2.0},
        {3, "none", 0.0},
        {3, "3", NAN},
        {5, "Smooth (continuous)", 1.0},
        {5, "Steps (original, 7 positions)", 0.0},
        {5, "smooth", 1.0},
        {5, "steps", 0.0},
        {8, "-4.5 dB", -4.5},
        {8, "  +3", 3.0},
        {8, "-4.5db", -4.5},
        {8, "3 dBFS", NAN},
        {2, "center", 0.0},
        {2, "Centre", 0.0},
        {2, "-0.25", -0.25},
        {2, "left", NAN},
        {0, "+1.50", 1.5},
        {0, "flat", 0.0},
        {0, "junk", NAN},
        {0, "garbage", NAN},
        {0, "", NAN},
        {0, "   ", NAN},
        {0, "nan", NAN},
        {0, "inf", NAN},
        {0, "-Infinity", NAN},
        {0, "1e999", NAN},
        {0, "0x2", NAN},
        {0, "1,5", NAN},  // a decimal comma is not a point
        {0, "2apples", NAN},
        {7, "-10.0 dB (0 dBFS = 1.77 V peak inside)", -10.0},
        {7, "+3", 3.0},
        {7, "-6 dB", -6.0},
        {7, "-6 dB extra", NAN},
        {6, "847 Hz", 847.0},
        {6, "1.00 kHz", 1000.0},  // the pivot's own text from 1 kHz up
        {6, "4.00 kHz", 4000.0},
        {6, "2k", 2000.0},
        {6, "2 kHz", 2000.0},
        {6, "1.5K", 1500.0},
        {6, "3000", 3000.0},
        {6, "500 Hz", 500.0},
        {6, "99999", 99999.0},  // not clamped here; the host clamps
        {6, "2 kilo", NAN},
        {6, "1e308k", NAN},  // a thousand times the largest double is no number
        {9, "Off", 0.0},
        {9, "2x", 1.0},
        {9, "4x", 2.0},
        {9, "none", 0.0},
        {9, "1x", 0.0},
        {9, "2", 1.0},  // typed as the factor, not as a list position
        {9, "X2", 1.0},
        {9, "4", 2.0},
        {9, "x4", 2.0},
        {9, "4 x", 2.0},
        {9, "3", NAN},
        {9, "8x", NAN},
        {9, "4xx", NAN},
    };
    for (const Case& c : cases) {
        const double got = parse(c.id, c.text);
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(got)) << "param " << c.id << " text \"" << c.text << "\" read as " << got;
        else
            EXPECT_EQ(got, c.value) << "param " << c.id << " text \"" << c.text << "\"";
    }
    // A refused text leaves the result alone.
    double v = 42.0;
    EXPECT_FALSE(in.params->text_to_value(in.p, 0, "garbage", &v));
    EXPECT_EQ(v, 42.0);
}

// What the plug-in prints, it reads back to a value that prints the same: an even
// grid over every range and random values as validators draw them.
TEST_F(ParamsTest, TextValueTextIsStable) {
    std::mt19937 rng(1234);
    for (clap_id id = 0; id < 10; ++id) {
        clap_param_info info;
        ASSERT_TRUE(in.params->get_info(in.p, id, &info));
        std::uniform_real_distribution<double> any(info.min_value, info.max_value);
        std::vector<double> values;
        for (int k = 0; k <= 400; ++k) values.push_back(info.min_value + (info.max_value - info.min_value) * k / 400);
        for (int k = 0; k < 2000; ++k) values.push_back(any(rng));
        // Values whose texts sit on a rounding edge.
        for (double v : {-0.004, 0.004, -0.04, 0.049, 1.995, 2.999, -2.9951, 999.4, 999.5, 999.6, 999.99, -9.96, -29.96})
            if (v >= info.min_value && v <= info.max_value) values.push_back(v);
        for (double v : values) {
            const std::string t1 = in.text(id, v);
            const double back = parse(id, t1.c_str());
            const std::string t2 = in.text(id, back);
            ASSERT_GE(back, info.min_value) << "param " << id << " text " << t1;
            ASSERT_LE(back, info.max_value) << "param " << id << " text " << t1;
            ASSERT_EQ(t1, t2) << "param " << id << " value " << v << " read back as " << back;
        }
    }
}

TEST_F(ParamsTest, ValuesBeforeActivation) {
    const double defs[10] = {0, 3, 0, 0, 0, 0, 847.13, -10, 0, 0};
    for (clap_id id = 0; id < 10; ++id) EXPECT_EQ(in.value(id), defs[id]) << id;
}

// The remote-control pages a host maps onto a controller: under both extension ids,
// every place holds a parameter the plug-in has or is empty, every parameter is on
// exactly one page, the pages have distinct ids and names, and a page past the last
// is refused without writing.
TEST_F(ParamsTest, RemoteControlPages) {
    const auto* rc =
        static_cast<const clap_plugin_remote_controls*>(in.p->get_extension(in.p, CLAP_EXT_REMOTE_CONTROLS));
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(in.p->get_extension(in.p, CLAP_EXT_REMOTE_CONTROLS_COMPAT), rc);
    const uint32_t pages = rc->count(in.p);
    ASSERT_GE(pages, 1u);
    const uint32_t nparams = in.params->count(in.p);
    std::vector<int> seen(nparams, 0);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < pages; ++i) {
        clap_remote_controls_page page;
        std::memset(&page, 0x5a, sizeof page);  // every field must be written
        ASSERT_TRUE(rc->get(in.p, i, &page));
        EXPECT_EQ(page.page_id, i);
        ASSERT_NE(std::memchr(page.page_name, 0, sizeof page.page_name), nullptr);
        ASSERT_NE(std::memchr(page.section_name, 0, sizeof page.section_name), nullptr);
        EXPECT_GT(std::strlen(page.page_name), 0u);
        EXPECT_GT(std::strlen(page.section_name), 0u);
        names.push_back(page.page_name);
        EXPECT_FALSE(page.is_for_preset);
        for (clap_id id : page.param_ids) {
            if (id == CLAP_INVALID_ID) continue;
            ASSERT_LT(id, nparams) << "page " << i;
            ++seen[id];
        }
    }
    for (uint32_t id = 0; id < nparams; ++id) EXPECT_EQ(seen[id], 1) << "parameter " << id;
    for (size_t a = 0; a < names.size(); ++a)
        for (size_t b = a + 1; b < names.size(); ++b) EXPECT_NE(names[a], names[b]);
    clap_remote_controls_page untouched;
    std::memset(&untouched, 0x5a, sizeof untouched);
    EXPECT_FALSE(rc->get(in.p, pages, &untouched));
    EXPECT_EQ(untouched.page_id, 0x5a5a5a5au);
    EXPECT_FALSE(rc->get(in.p, 0, nullptr));
}
