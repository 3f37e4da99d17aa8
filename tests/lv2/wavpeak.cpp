// kv-wavpeak: the length and peak level of an audio file, for the host scripts (jalv
// records through jack_rec). Prints "frames channels peak_dBFS median_dBFS": the peak
// over the whole file and every channel, and the median of the peaks of its 500 ms
// windows (a few glitches of a loaded machine do not move it); -inf for silence.
// Exit status 3 when the file cannot be read.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv-wavpeak FILE\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
    if (!f) {
        std::fprintf(stderr, "kv-wavpeak: cannot read %s: %s\n", argv[1], sf_strerror(nullptr));
        return 3;
    }
    const sf_count_t window = std::max<sf_count_t>(1, info.samplerate / 2);
    std::vector<float> buf(size_t(window) * size_t(info.channels));
    std::vector<double> windows;
    double peak = 0.0;
    sf_count_t frames = 0, n;
    while ((n = sf_readf_float(f, buf.data(), window)) > 0) {
        double w = 0.0;
        for (size_t i = 0; i < size_t(n) * size_t(info.channels); ++i) w = std::fmax(w, std::fabs(double(buf[i])));
        if (n == window) windows.push_back(w);  // a short last window is left out
        peak = std::fmax(peak, w);
        frames += n;
    }
    sf_close(f);
    double median = 0.0;
    if (!windows.empty()) {
        std::sort(windows.begin(), windows.end());
        median = windows[windows.size() / 2];
    }
    std::printf("%lld %d %.2f %.2f\n", static_cast<long long>(frames), info.channels, 20.0 * std::log10(peak),
                20.0 * std::log10(median));
    return 0;
}
