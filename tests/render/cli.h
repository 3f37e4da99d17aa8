// Shared pieces of the korvane-render tests: running the program as a child process
// (exit status, what it printed, its peak memory) or in a shell pipeline, a scratch
// folder per test and a snapshot of everything in it, audio files and their tags
// written and read through libsndfile, and level measurements.
#pragma once

#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace rt {

inline const char* exe() { return KVR_EXE; }

// A folder removed with everything in it when the test ends.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/kvr-test.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // Every entry, hidden ones included, sorted.
    std::vector<std::string> list() const { return listOf(path); }
    static std::vector<std::string> listOf(const std::string& dir) {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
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

struct Outcome {
    int code = -1;    // exit status, or 128 + signal
    std::string out;  // stdout
    std::string err;  // stderr
    long peakKb = 0;  // peak resident memory of the program (renderWatched only)
};

// Starts korvane-render with args, stdout and stderr into files of `scratch`.
inline pid_t spawnRender(const std::vector<std::string>& args, const std::string& scratch) {
    std::vector<char*> argv;
    std::string prog = exe();
    argv.push_back(prog.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (scratch + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (scratch + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

inline Outcome finish(pid_t pid, const std::string& scratch) {
    Outcome r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(scratch + ".out");
    r.err = slurp(scratch + ".err");
    unlink((scratch + ".out").c_str());
    unlink((scratch + ".err").c_str());
    return r;
}

// Runs korvane-render to the end. The captured output lives outside any folder the
// test inspects for stray files.
inline Outcome render(const std::vector<std::string>& args) {
    char tmpl[] = "/tmp/kvr-run.XXXXXX";
    const int fd = mkstemp(tmpl);
    close(fd);
    unlink(tmpl);
    return finish(spawnRender(args, tmpl), tmpl);
}

// The high-water mark of a running program's resident memory (VmHWM), 0 once it has
// exited. Unlike the rusage of a waited-for child it counts only the program's own
// memory, not what the spawning test process had before the exec.
inline long peakResidentKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Runs korvane-render to the end, reading its memory high-water mark every 5 ms; a
// high-water mark only grows, so the last reading before the exit is its peak but
// for the last few milliseconds.
inline Outcome renderWatched(const std::vector<std::string>& args) {
    char tmpl[] = "/tmp/kvr-run.XXXXXX";
    const int fd = mkstemp(tmpl);
    close(fd);
    unlink(tmpl);
    const pid_t pid = spawnRender(args, tmpl);
    long peak = 0;
    for (;;) {
        // Left unreaped (WNOWAIT) for finish() to collect.
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) break;
        peak = std::max(peak, peakResidentKb(pid));
        usleep(5000);
    }
    Outcome r = finish(pid, tmpl);
    r.peakKb = peak;
    return r;
}

// Runs a command line in bash with pipefail (a pipeline fails when any of its
// programs does); returns its exit status.
inline int shell(const std::string& cmd) {
    std::string prog = "/bin/bash", o = "-o", pf = "pipefail", c = "-c", line = cmd;
    char* argv[] = {prog.data(), o.data(), pf.data(), c.data(), line.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Everything a run could change in a folder: each entry's name, type, permissions,
// inode, link count, link target and content.
inline std::string snapshot(const std::string& dir, const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) {
        const std::string p = dir + "/" + n;
        struct stat st {};
        lstat(p.c_str(), &st);
        char target[512] = {0};
        if (S_ISLNK(st.st_mode) && readlink(p.c_str(), target, sizeof(target) - 1) < 0) target[0] = '\0';
        s += n + " mode " + std::to_string(st.st_mode) + " ino " + std::to_string(st.st_ino) + " links " +
             std::to_string(st.st_nlink) + " -> " + target + " size " + std::to_string(st.st_size) + " hash " +
             std::to_string(S_ISREG(st.st_mode) ? std::hash<std::string>()(slurp(p)) : 0) + "\n";
    }
    return s;
}

inline std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += " '" + a + "'";
    return s;
}

// ---- Audio files ----

struct Audio {
    int rate = 0;
    int format = 0;
    std::vector<std::vector<float>> ch;  // one vector per channel
    size_t frames() const { return ch.empty() ? 0 : ch[0].size(); }
};

// Text tags: SF_STR_* and the text.
using TagList = std::vector<std::pair<int, std::string>>;

inline bool writeAudio(const std::string& path, int format, int rate, const std::vector<std::vector<float>>& ch,
                       const TagList& tags = {}) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = int(ch.size());
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    for (const auto& t : tags) sf_set_string(f, t.first, t.second.c_str());
    const size_t n = ch[0].size();
    std::vector<float> inter(n * ch.size());
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < ch.size(); ++c) inter[i * ch.size() + c] = ch[c][i];
    const bool ok = sf_writef_float(f, inter.data(), sf_count_t(n)) == sf_count_t(n);
    return sf_close(f) == 0 && ok;
}

// The tags of a file, in the order of `ids`; "" where it has none.
inline std::vector<std::string> readTags(const std::string& path, const std::vector<int>& ids) {
    std::vector<std::string> t;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    for (int id : ids) {
        const char* s = f ? sf_get_string(f, id) : nullptr;
        t.push_back(s ? s : "");
    }
    if (f) sf_close(f);
    return t;
}

inline Audio readAudio(const std::string& path) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return a;
    a.rate = info.samplerate;
    a.format = info.format;
    std::vector<float> inter(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_float(f, inter.data(), info.frames);
    sf_close(f);
    a.ch.assign(size_t(info.channels), std::vector<float>(size_t(got)));
    for (size_t i = 0; i < size_t(got); ++i)
        for (size_t c = 0; c < a.ch.size(); ++c) a.ch[c][i] = inter[i * a.ch.size() + c];
    return a;
}

inline std::vector<float> sine(double f, double fs, double amp, size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = float(amp * std::sin(2.0 * M_PI * f * double(i) / fs));
    return v;
}

// RMS level in dBFS of x[from, from + n).
inline double rmsDb(const std::vector<float>& x, size_t from, size_t n) {
    double s = 0.0;
    for (size_t i = from; i < from + n && i < x.size(); ++i) s += double(x[i]) * double(x[i]);
    return 10.0 * std::log10(s / double(n) + 1e-300);
}

inline double peakOf(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
    double p = 0.0;
    for (size_t i = from; i < std::min(to, x.size()); ++i) p = std::max(p, double(std::fabs(x[i])));
    return p;
}

}  // namespace rt
