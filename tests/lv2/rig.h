// Shared pieces of the LV2 host tests: where the bundles are, running programs as
// child processes (with an environment of their own, a time limit, and a stop by pid),
// scratch folders, and audio files through libsndfile.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lv2t {

// ---- The bundles under test ----

// The product's bundle, and whether this build makes it at all: until the LV2 target
// exists, the tests of the product skip and say so.
inline bool productBuilt() { return KVL_BUNDLE_BUILT; }
inline std::string productBundle() { return KVL_BUNDLE; }
#define KVL_REQUIRE_PRODUCT() \
    if (!lv2t::productBuilt()) GTEST_SKIP() << "the LV2 bundle is not built (no CMake target korvane-tilt-lv2)"

const char STEREO_URI[] = "http://ferrowick.com/lv2/korvane-tilt/stereo";
const char MONO_URI[] = "http://ferrowick.com/lv2/korvane-tilt/mono";
const char PROBE_URI[] = "urn:kv-test:probe";

// What every host program (jalv, lv2apply, ...) gets in its environment: in sanitizer
// builds, the sanitizer runtimes our sanitized bundles need, without leak checking of
// the host itself.
inline std::vector<std::string> hostEnv(std::vector<std::string> env) {
    if (*KVL_HOST_PRELOAD) {
        env.push_back(std::string("LD_PRELOAD=") + KVL_HOST_PRELOAD);
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    return env;
}

// ---- Files and folders ----

// A folder removed with everything in it when the test ends.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/kvl-test.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// An LV2 search path holding Debian's LV2 bundles (the specifications, the examples)
// and, when given, the bundle under test, each linked into a folder of `dir`, but no
// other copy of the bundle under test: one installed in /usr/lib/lv2 or ~/.lv2 is
// never what a host loads. Empty if a link cannot be made.
inline std::string lv2PathWith(const TempDir& dir, const std::string& bundle = "") {
    auto base = [](std::string p) {
        while (!p.empty() && p.back() == '/') p.pop_back();
        return p.substr(p.rfind('/') + 1);
    };
    const std::string name = bundle.empty() ? "" : base(bundle);
    const std::string under = dir / "under-test", system = dir / "system";
    mkdir(under.c_str(), 0755);
    mkdir(system.c_str(), 0755);
    if (!bundle.empty() && symlink(bundle.c_str(), (under + "/" + name).c_str()) != 0) return "";
    if (DIR* d = opendir("/usr/lib/lv2")) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() < 5 || n.compare(n.size() - 4, 4, ".lv2") != 0) continue;
            if (n == name || n == "korvane-tilt.lv2" || n == "kv-probe.lv2") continue;
            symlink(("/usr/lib/lv2/" + n).c_str(), (system + "/" + n).c_str());
        }
        closedir(d);
    }
    return under + ":" + system;
}

// ---- Child processes ----

struct Outcome {
    int code = -1;    // exit status, 128 + signal, or -1 when stopped at the time limit
    std::string out;  // stdout
    std::string err;  // stderr
};

// A running child: stdout and stderr go to files beside `scratch`.
struct Child {
    pid_t pid = -1;
    std::string scratch;
};

// Starts argv[0] (looked up in PATH) with the environment plus `env` ("NAME=value").
// The child dies with the test process, so a crashed test leaves no server behind.
inline Child start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& scratch, const std::string& stdinPath = "/dev/null") {
    Child c;
    c.scratch = scratch;
    const pid_t parent = getpid();
    c.pid = fork();
    if (c.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);  // its own process group, so that a stop reaches its helpers too
        const rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);  // a host that crashes on purpose leaves no core file
        const int in = open(stdinPath.c_str(), O_RDONLY);
        const int out = open((scratch + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((scratch + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return c;
}

// Waits up to `seconds` for the child to end by itself, then stops it (SIGTERM to its
// process group, SIGKILL a second later) and collects what it printed.
inline Outcome finish(Child& c, double seconds) {
    Outcome r;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    pid_t done = 0;
    while ((done = waitpid(c.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == c.pid) {
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        kill(-c.pid, SIGTERM);
        for (int i = 0; i < 50 && waitpid(c.pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waitpid(c.pid, &status, WNOHANG) == 0) {
            kill(-c.pid, SIGKILL);
            waitpid(c.pid, &status, 0);
        }
        r.code = -1;
    }
    c.pid = -1;
    r.out = slurp(c.scratch + ".out");
    r.err = slurp(c.scratch + ".err");
    return r;
}

// Runs a program to its end (or the time limit).
inline Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& scratch, double seconds = 60.0) {
    Child c = start(args, env, scratch);
    return finish(c, seconds);
}

inline std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += " '" + a + "'";
    return s;
}

// ---- Audio files ----

struct Audio {
    int rate = 0;
    std::vector<std::vector<float>> ch;  // one vector per channel
    size_t frames() const { return ch.empty() ? 0 : ch[0].size(); }
};

inline bool writeAudio(const std::string& path, int rate, const std::vector<std::vector<float>>& ch) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = int(ch.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const size_t n = ch[0].size();
    std::vector<float> inter(n * ch.size());
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < ch.size(); ++c) inter[i * ch.size() + c] = ch[c][i];
    const bool ok = sf_writef_float(f, inter.data(), sf_count_t(n)) == sf_count_t(n);
    return sf_close(f) == 0 && ok;
}

inline Audio readAudio(const std::string& path) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return a;
    a.rate = info.samplerate;
    std::vector<float> inter(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_float(f, inter.data(), info.frames);
    sf_close(f);
    a.ch.assign(size_t(info.channels), std::vector<float>(size_t(got)));
    for (size_t i = 0; i < size_t(got); ++i)
        for (size_t c = 0; c < a.ch.size(); ++c) a.ch[c][i] = inter[i * a.ch.size() + c];
    return a;
}

// A test signal that reaches every part of a tone section: a logarithmic sweep from
// 20 Hz to 20 kHz over the first half, then noise with a slow amplitude swell, each
// channel its own (a different sweep phase, a different noise), peaks near -6 dBFS.
inline std::vector<std::vector<float>> testSignal(int channels, double fs, size_t n) {
    std::vector<std::vector<float>> ch(static_cast<size_t>(channels), std::vector<float>(n));
    uint32_t seed = 12345;
    for (size_t c = 0; c < ch.size(); ++c) {
        const double f0 = 20.0, f1 = 20000.0, half = double(n / 2) / fs, k = std::log(f1 / f0);
        for (size_t i = 0; i < n; ++i) {
            const double t = double(i) / fs;
            double v;
            if (i < n / 2) {
                v = 0.5 * std::sin(2.0 * M_PI * f0 * half / k * (std::exp(t / half * k) - 1.0) + 0.7 * double(c));
            } else {
                seed = seed * 1664525u + 1013904223u;
                const double noise = double(seed >> 8) / double(1u << 24) * 2.0 - 1.0;
                v = 0.5 * noise * (0.5 - 0.5 * std::cos(2.0 * M_PI * (t - half) * 1.5));
            }
            ch[c][i] = float(v);
        }
    }
    return ch;
}

}  // namespace lv2t
