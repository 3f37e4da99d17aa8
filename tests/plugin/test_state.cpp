// The saved state through "clap.state": its exact text, bit-exact round trips across
// instances and stream chunkings, tolerant loading of any subset of lines, and the
// refusals (oversized, read errors, write errors).
#include "util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

const double DEFS[10] = {0, 3, 0, 0, 0, 0, 847.13, -10, 0, 0};
const char DEFAULT_STATE[] = "0=0\n1=3\n2=0\n3=0\n4=0\n5=0\n6=847.13\n7=-10\n8=0\n9=0\n";

struct StateTest : ::testing::Test {
    th::Host h;
    th::Instance a{bundle().factory, &h.host};
    th::Instance b{bundle().factory, &h.host};
    // Values that need all 17 digits, inside every range.
    const double odd[10] = {1.0 / 3.0, 4.0, -0.7071067811865476, 1.0, 1.0, 1.0, 1234.5678901234567, 3.14159265358979,
                            -23.999999999999996, 2.0};
    void setOdd(th::Instance& in) {
        for (clap_id i = 0; i < 10; ++i) in.set(i, odd[i]);
    }
    void expectValues(const th::Instance& in, const double* want, const char* what) {
        for (clap_id i = 0; i < 10; ++i) {
            const double v = in.value(i);
            EXPECT_EQ(std::memcmp(&v, &want[i], sizeof(double)), 0)
                << what << ": param " << i << " is " << v << ", expected " << want[i];
        }
    }
};

}  // namespace

TEST_F(StateTest, DefaultText) { EXPECT_EQ(a.save(), DEFAULT_STATE); }

// Saved and loaded bit for bit into another instance, whose own save is then the same
// byte for byte, whatever sizes the streams take per call.
TEST_F(StateTest, RoundTripAcrossInstances) {
    setOdd(a);
    const std::string s = a.save();
    ASSERT_NE(s, "<false>");
    for (size_t readChunk : {size_t(1), size_t(17), size_t(256), SIZE_MAX}) {
        for (size_t writeChunk : {size_t(1), size_t(23), SIZE_MAX}) {
            th::Host h2;
            th::Instance c(bundle().factory, &h2.host);
            ASSERT_TRUE(c.load(s, readChunk)) << "reads of " << readChunk;
            expectValues(c, odd, "after load");
            EXPECT_EQ(c.save(writeChunk), s) << "reads of " << readChunk << ", writes of " << writeChunk;
        }
    }
}

TEST_F(StateTest, LoadCases) {
    struct Case {
        const char* what;
        std::string text;
        int param;  // -1: all defaults
        double value;
    };
    const Case cases[] = {
        {"empty state", "", -1, 0},
        {"blank state", " \r\n", -1, 0},
        {"only the pivot", "6=1000", 6, 1000.0},
        {"only the pivot, line feed", "6=1000\n", 6, 1000.0},
        {"bass clamps", "1=99\n", 1, 6.0},
        {"non-finite value skipped", "0=inf\n6=500\n", 6, 500.0},
        {"NaN skipped", "0=nan\n6=500\n", 6, 500.0},
        {"unknown id skipped", "12=1\n6=500\n", 6, 500.0},
        {"no equals sign", "hello\n0 2\n6=500\n", 6, 500.0},
        {"carriage returns", "8=-6\r\n", 8, -6.0},
        {"later line wins", "0=1\n0=-2\n", 0, -2.0},
        {"blanks around key", "  3 =2\n", 3, 2.0},
        {"trailing text after value", "6=500 Hz\n", 6, 500.0},
        {"no number after equals", "0=\n6=500\n", 6, 500.0},
        {"pivot clamps low", "6=1\n", 6, 80.0},
        {"output clamps high", "8=1e300\n", 8, 24.0},
        {"nul bytes do not end the text", std::string("10=1\n\0\n7=5\n", 12), 7, 5.0},
        {"oversampling 4x", "9=2\n", 9, 2.0},
        {"oversampling clamps", "9=7\n", 9, 2.0},
    };
    for (const Case& c : cases) {
        th::Host h2;
        th::Instance in(bundle().factory, &h2.host);
        setOdd(in);  // every parameter not named must return to its default
        ASSERT_TRUE(in.load(c.text)) << c.what;
        double want[10];
        std::memcpy(want, DEFS, sizeof(want));
        if (c.param >= 0) want[c.param] = c.value;
        expectValues(in, want, c.what);
    }
}

// Anything longer than 64 KiB is not ours: refused, nothing changed; so is a text
// without a single line of ours (a key is a decimal id of an existing parameter). A
// stream that reports a read error is refused the same way, even after good lines.
TEST_F(StateTest, RefusedLoadsChangeNothing) {
    struct Case {
        const char* what;
        std::string text;
        size_t errorAt;
        size_t perCall;
    };
    std::string longText;
    while (longText.size() < 70000) longText += "0=1\n";
    const Case cases[] = {
        {"70000 bytes", longText, SIZE_MAX, SIZE_MAX},
        {"70000 bytes, 17 per read", longText, SIZE_MAX, 17},
        {"read error after good lines", std::string(DEFAULT_STATE), 20, 7},
        {"read error at once", std::string(DEFAULT_STATE), 0, SIZE_MAX},
        {"key not a number", "abc=5\n", SIZE_MAX, SIZE_MAX},
        {"empty key", "=5\n", SIZE_MAX, SIZE_MAX},
        {"key of no parameter", "version=2\n", SIZE_MAX, SIZE_MAX},
        {"id beyond 32 bits", "4294967296=1.5\n", SIZE_MAX, SIZE_MAX},
        {"negative id", "-1=1\n", SIZE_MAX, SIZE_MAX},
        {"signed id", "+0=1\n", SIZE_MAX, SIZE_MAX},
        {"id 10", "10=1\n", SIZE_MAX, SIZE_MAX},
        {"only non-finite values", "0=inf\n1=nan\n", SIZE_MAX, SIZE_MAX},
        {"no number after equals", "0=\n", SIZE_MAX, SIZE_MAX},
        {"a foreign chunk", "<?xml version=\"1.0\"?><preset/>", SIZE_MAX, SIZE_MAX},
    };
    for (const Case& c : cases) {
        setOdd(a);
        th::IStream in(c.text);
        in.errorAt = c.errorAt;
        in.maxPerCall = c.perCall;
        EXPECT_FALSE(a.state->load(a.p, &in.s)) << c.what;
        expectValues(a, odd, c.what);
    }
}

TEST_F(StateTest, WriteErrors) {
    for (int64_t result : {int64_t(0), int64_t(-1)}) {
        for (size_t failAt : {size_t(0), size_t(10)}) {
            th::OStream o;
            o.maxPerCall = 4;
            o.failAt = failAt;
            o.failResult = result;
            EXPECT_FALSE(a.state->save(a.p, &o.s)) << "write returning " << result << " from byte " << failAt;
        }
    }
}

// Random bytes never crash loading: a megabyte is refused, short garbage loads what
// it can (or is refused) and keeps every value inside its range.
TEST_F(StateTest, RandomBytes) {
    std::mt19937 rng(99);
    std::string mb(1 << 20, '\0');
    for (char& ch : mb) ch = char(rng());
    EXPECT_FALSE(a.load(mb));
    EXPECT_FALSE(a.load(mb, 4093));
    clap_param_info info[10];
    for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(a.params->get_info(a.p, i, &info[i]));
    const char alphabet[] = "0123456789=\n.-+eE ainf\r";
    for (int round = 0; round < 200; ++round) {
        std::string s(size_t(rng() % 400), '\0');
        for (char& ch : s) ch = round % 2 ? char(rng()) : alphabet[rng() % (sizeof(alphabet) - 1)];
        b.load(s);
        for (uint32_t i = 0; i < 10; ++i) {
            const double v = b.value(i);
            ASSERT_TRUE(v >= info[i].min_value && v <= info[i].max_value) << "round " << round << " param " << i;
        }
    }
}

// State arrives while the instance is processing: the new values reach the audio at
// the next block. Output level -24 dB shows in the output level at once.
TEST_F(StateTest, LoadWhileActive) {
    ASSERT_TRUE(a.activate(48000.0, 480));
    a.start();
    th::Port ip(2, 480), op(2, 480);
    ip.f[0] = ip.f[1] = sine(1000.0, 48000.0, 0.25, 480);
    ip.refresh();
    for (int k = 0; k < 20; ++k) a.process(&ip, &op, 480);
    const double before = rms(op.f[0].data(), 480);
    ASSERT_TRUE(a.load("8=-24\n"));
    for (int k = 0; k < 20; ++k) a.process(&ip, &op, 480);  // 200 ms: the 20 ms gain glide is over
    const double after = rms(op.f[0].data(), 480);
    // -24 dB of output gain; the glide has settled to within 1e-4 after ten time constants.
    EXPECT_NEAR(dB(after / before), -24.0, 0.01);
}
