// A channel whose simulation blows up, seen from the host: the bad sample leaves as 0,
// the channel's settled core comes back once per 100 ms window at most, samples in a
// window that stay bad leave as zeros, the other channel does not notice, and the
// level afterwards is the level of an untouched instance. The blow-up is forced by
// spoiling the running circuit's state, as no input reaches one.
#include "rig.h"

namespace {

struct Played {
    xr::Stereo y;
    int recoveries[2] = {0, 0};
};

// Runs x through the rig in blocks of 256, counting each unit's recoveries.
Played runCounting(xr::Rig& rig, const xr::Stereo& x) {
    Played r;
    r.y.l.assign(x.size(), 0.0f);
    r.y.r.assign(x.size(), 0.0f);
    th::Port ip(2, 256), op(2, 256);
    for (size_t at = 0; at < x.size(); at += 256) {
        const uint32_t m = uint32_t(std::min<size_t>(256, x.size() - at));
        std::copy(x.l.begin() + long(at), x.l.begin() + long(at + m), ip.f[0].begin());
        std::copy(x.r.begin() + long(at), x.r.begin() + long(at + m), ip.f[1].begin());
        const int32_t before[2] = {rig.pl().k.unit[0].mute, rig.pl().k.unit[1].mute};
        rig.in.process(&ip, &op, m);
        for (int c = 0; c < 2; ++c) {
            const int32_t after = rig.pl().k.unit[c].mute;
            if (after != before[c] && after > before[c] - int32_t(m)) ++r.recoveries[c];
        }
        std::copy(op.f[0].begin(), op.f[0].begin() + m, r.y.l.begin() + long(at));
        std::copy(op.f[1].begin(), op.f[1].begin() + m, r.y.r.begin() + long(at));
    }
    return r;
}

xr::Stereo tone(double fs, double seconds, size_t offset) {
    return xr::make(size_t(seconds * fs), [=](size_t k) { return xr::sineAt(0.25, 1000.0, fs, k + offset); },
                    [=](size_t k) { return xr::sineAt(0.25, 1000.0, fs, k + offset); });
}

double rmsTail(const std::vector<float>& y, size_t tail) {
    double s = 0.0;
    for (size_t k = y.size() - tail; k < y.size(); ++k) s += double(y[k]) * y[k];
    return std::sqrt(s / double(tail));
}

void spoil(korvane::Core& c, double v) {
    for (double& x : c.runner.x) x = v;
}

}  // namespace

TEST(Recovery, BlownChannelRecoversOncePerWindowAndSoundsAsBefore) {
    struct Case {
        double fs;
        int ch;        // the channel that blows up
        double spoil;  // what its state becomes
    };
    const Case cases[] = {{22050.0, 0, NAN}, {48000.0, 1, 1e200}, {48000.0, 0, INFINITY}, {384000.0, 1, NAN}};
    for (const Case& c : cases) {
        const double fs = c.fs;
        const int window = int(0.1 * fs);  // the recovery window, 100 ms
        const int other = 1 - c.ch;
        xr::Rig blown(fs, 256), ref(fs, 256);
        ASSERT_TRUE(blown.activate() && ref.activate());
        size_t t = 0;
        auto both = [&](double seconds) {
            const xr::Stereo x = tone(fs, seconds, t);
            t += x.size();
            return std::make_pair(runCounting(blown, x), runCounting(ref, x));
        };
        both(0.2);

        // First blow-up: the one bad sample leaves as 0 and the settled core is back
        // at once; the rest of the block is sound again.
        spoil(blown.pl().k.unit[c.ch].core, c.spoil);
        auto r = both(0.03);
        const std::vector<float>& y = c.ch ? r.first.y.r : r.first.y.l;
        const std::vector<float>& yo = other ? r.first.y.r : r.first.y.l;
        const std::vector<float>& ro = other ? r.second.y.r : r.second.y.l;
        EXPECT_EQ(y[0], 0.0f) << "rate " << fs;
        EXPECT_EQ(r.first.recoveries[c.ch], 1) << "rate " << fs;
        EXPECT_EQ(r.first.recoveries[other], 0) << "rate " << fs;
        EXPECT_TRUE(yo == ro) << "the other channel noticed, rate " << fs;
        double after = 0.0;
        for (size_t k = 1; k < y.size(); ++k) after = std::max(after, double(std::fabs(y[k])));
        EXPECT_GT(after, 0.1) << "sound after the recovery, rate " << fs;

        // Second blow-up inside the window: zeros until the window has run out, then
        // the second recovery.
        const int left = blown.pl().k.unit[c.ch].mute;
        ASSERT_GT(left, 0);
        spoil(blown.pl().k.unit[c.ch].core, c.spoil);
        r = both(0.1);
        const std::vector<float>& y2 = c.ch ? r.first.y.r : r.first.y.l;
        int zeros = 0;
        while (zeros < int(y2.size()) && y2[size_t(zeros)] == 0.0f) ++zeros;
        EXPECT_EQ(zeros, left) << "rate " << fs;
        EXPECT_EQ(r.first.recoveries[c.ch], 1) << "rate " << fs;
        EXPECT_EQ(blown.pl().k.unit[c.ch].mute, window - (int(y2.size()) - left)) << "rate " << fs;

        // Half a second later both channels are at the level of the untouched
        // instance; 0.01 dB covers what is left of the restart's coupling transient.
        r = both(0.5);
        const size_t tail = size_t(0.1 * fs);
        for (int ch = 0; ch < 2; ++ch) {
            const double a = rmsTail(ch ? r.first.y.r : r.first.y.l, tail);
            const double b = rmsTail(ch ? r.second.y.r : r.second.y.l, tail);
            EXPECT_NEAR(20.0 * std::log10(a / b), 0.0, 0.01) << "rate " << fs << " channel " << ch;
        }
    }
}

// A settled core that is itself spoiled can never come back: the channel then stays
// at exact zeros, recovering once per 100 ms, while the other channel plays on.
TEST(Recovery, ASpoiledSnapshotGivesSilenceAndOneRecoveryPerWindow) {
    const double fs = 48000.0;
    xr::Rig rig(fs, 256);
    ASSERT_TRUE(rig.activate());
    runCounting(rig, tone(fs, 0.1, 0));
    spoil(rig.pl().k.unit[0].snap, NAN);
    spoil(rig.pl().k.unit[0].core, NAN);
    const Played r = runCounting(rig, tone(fs, 1.0, size_t(0.1 * fs)));
    // Recoveries at samples 0, 4800, ..., 43200 of the second: ten.
    EXPECT_EQ(r.recoveries[0], 10);
    EXPECT_EQ(r.recoveries[1], 0);
    for (float v : r.y.l) ASSERT_EQ(v, 0.0f);
    double right = 0.0;
    for (float v : r.y.r) right = std::max(right, double(std::fabs(v)));
    EXPECT_NEAR(right, 0.25, 0.01);  // unity gain at 1 kHz
    EXPECT_FALSE(rig.pl().k.idle.load()) << "the input is not silent";
}
