// kv-wavpeak: the length and each channel's peak level of an audio file, for the host
// scripts (jalv records through jack_rec). Prints "frames CH peak_dBFS..." with -inf
// for a silent channel; exit status 3 when the file cannot be read.
#include <sndfile.h>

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
    std::vector<float> buf(4096 * size_t(info.channels));
    std::vector<double> peak(size_t(info.channels), 0.0);
    sf_count_t frames = 0, n;
    while ((n = sf_readf_float(f, buf.data(), 4096)) > 0) {
        for (sf_count_t i = 0; i < n; ++i)
            for (int c = 0; c < info.channels; ++c)
                peak[size_t(c)] = std::fmax(peak[size_t(c)], std::fabs(double(buf[size_t(i) * size_t(info.channels) + size_t(c)])));
        frames += n;
    }
    sf_close(f);
    std::printf("%lld %d", static_cast<long long>(frames), info.channels);
    for (double p : peak) std::printf(" %.2f", 20.0 * std::log10(p));
    std::printf("\n");
    return 0;
}
