// What a user sees: a progress bar only when stderr is a terminal, a summary whose
// figures are those of the files, and the same small memory for a long file as for
// a short one (the render streams).
#include "cli.h"

#include <pty.h>
#include <signal.h>

#include <gtest/gtest.h>

using namespace rt;

namespace {

// Runs korvane-render on a pseudo-terminal `cols` columns wide (stdin, stdout and
// stderr all on it) and returns everything it wrote there. With `interruptOn`, SIGINT
// is sent once that text has appeared.
std::string onTerminal(const std::vector<std::string>& args, int* code, unsigned short cols = 80,
                       const char* interruptOn = nullptr) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    std::string prog = exe();
    argv.push_back(prog.data());
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = cols;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string seen;
    bool sent = false;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof(buf));
        if (n <= 0) break;  // EIO once the child has closed its side
        seen.append(buf, size_t(n));
        if (interruptOn && !sent && seen.find(interruptOn) != std::string::npos) {
            kill(pid, SIGINT);
            sent = true;
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return seen;
}

// The lines a terminal shows for `seen`: each line is what follows its last carriage
// return (a redraw in place), without the erase-to-end-of-line codes.
std::vector<std::string> shownLines(const std::string& seen) {
    std::vector<std::string> lines;
    std::istringstream in(seen);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t cr = line.rfind('\r');
        if (cr != std::string::npos) line = line.substr(cr + 1);
        for (size_t k; (k = line.find("\033[K")) != std::string::npos;) line.erase(k, 3);
        lines.push_back(line);
    }
    return lines;
}

// The number after `label` in the summary line that starts with it.
double figure(const std::string& text, const std::string& label, const std::string& after = "") {
    const size_t at = text.find(label);
    if (at == std::string::npos) return NAN;
    size_t from = at + label.size();
    if (!after.empty()) from = text.find(after, from) + after.size();
    return std::strtod(text.c_str() + from, nullptr);
}

}  // namespace

TEST(RenderTerminal, TheProgressBarShowsOnATerminalOnly) {
    TempDir d;
    const int fs = 48000;
    const std::vector<float> x = sine(440.0, fs, 0.2, size_t(60 * fs));  // a minute: long enough for a bar
    ASSERT_TRUE(writeAudio(d / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, fs, {x, x}));

    int code = -1;
    const std::string tty = onTerminal({d / "long.wav", d / "a.wav"}, &code);
    ASSERT_EQ(code, 0) << tty;
    EXPECT_NE(tty.find("\r["), std::string::npos) << tty;
    EXPECT_NE(tty.find("%  "), std::string::npos) << tty;
    EXPECT_NE(tty.find("x real time"), std::string::npos) << tty;
    EXPECT_NE(tty.find("\r\033[K"), std::string::npos) << tty;  // the bar clears its line
    EXPECT_NE(tty.find("duration  1:00.0 + "), std::string::npos) << tty;

    // -q on a terminal: no bar and no summary.
    EXPECT_EQ(onTerminal({d / "long.wav", d / "b.wav", "-q"}, &code), "");
    EXPECT_EQ(code, 0);

    // Into files: no bar, the summary on stdout, nothing on stderr.
    const Outcome r = render({d / "long.wav", d / "c.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("duration  1:00.0 + "), std::string::npos) << r.out;
}

TEST(RenderTerminal, TheSummaryReportsTheFilesFigures) {
    TempDir d;
    const int fs = 48000;
    // -6.02 dBFS left, -12.04 dBFS right (20·log10 of the peaks 0.5 and 0.25).
    ASSERT_TRUE(writeAudio(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, fs,
                           {sine(1000.0, fs, 0.5, 2 * fs), sine(1000.0, fs, 0.25, 2 * fs)}));
    const Outcome r = render({d / "in.wav", d / "out.wav", "--tail", "0.5", "--set", "tilt=+2", "--set",
                              "bass=Lift +3 dB"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string& s = r.out;
    EXPECT_NE(s.find("format    48000 Hz, stereo, 16-bit PCM WAV in, 32-bit float WAV out"), std::string::npos) << s;
    EXPECT_NE(s.find("duration  2.00 s + 0.50 s tail"), std::string::npos) << s;
    EXPECT_NE(s.find("settings  Tilt = +2, Bass = Lift +3 dB"), std::string::npos) << s;
    EXPECT_NEAR(figure(s, "peak in   "), -6.02, 0.006) << s;
    EXPECT_NEAR(figure(s, "peak in   ", "L, "), -12.04, 0.006) << s;
    const Audio out = readAudio(d / "out.wav");
    ASSERT_EQ(out.ch.size(), 2u);
    EXPECT_NEAR(figure(s, "peak out  "), 20.0 * std::log10(peakOf(out.ch[0])), 0.006) << s;  // printed to 0.01 dB
    EXPECT_NEAR(figure(s, "peak out  ", "L, "), 20.0 * std::log10(peakOf(out.ch[1])), 0.006) << s;
    const double factor = figure(s, " s: ");
    EXPECT_GT(factor, 0.0) << s;  // "<seconds> s for <duration>: <factor>x real time"
    EXPECT_NE(s.find("x real time"), std::string::npos) << s;

    // Peaks are signed and bounded: a float file may hold 2.0 (+6.02 dBFS) or 1e30,
    // which says no more than "above +100"; full scale is 0.00.
    std::vector<float> hot = sine(1000.0, fs, 0.5, fs), over = sine(1000.0, fs, 2.0, fs);
    hot[100] = 1e30f;
    ASSERT_TRUE(writeAudio(d / "hot.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, fs, {hot, over}));
    std::vector<float> full(fs, 0.0f);
    full[10] = -1.0f;
    ASSERT_TRUE(writeAudio(d / "full.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, fs, {full}));
    const Outcome h = render({d / "hot.wav", d / "hot-out.wav", "--tail", "0"});
    ASSERT_EQ(h.code, 0) << h.err;
    EXPECT_NE(h.out.find("peak in   above +100 dBFS L, +6.02 dBFS R\n"), std::string::npos) << h.out;
    const Outcome f = render({d / "full.wav", d / "full-out.wav", "--tail", "0"});
    ASSERT_EQ(f.code, 0) << f.err;
    EXPECT_NE(f.out.find("peak in   0.00 dBFS\n"), std::string::npos) << f.out;
}

TEST(RenderTerminal, TheDisplayFitsANarrowTerminalAndGivesWayToMessages) {
    TempDir d;
    const int fs = 48000;
    const std::vector<float> x = sine(440.0, fs, 0.2, size_t(60 * fs));
    ASSERT_TRUE(writeAudio(d / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, fs, {x, x}));

    // 50 columns: every update fits in 49, so none wraps onto a line of its own.
    int code = -1;
    const std::string tty = onTerminal({d / "long.wav", d / "a.wav"}, &code, 50);
    ASSERT_EQ(code, 0) << tty;
    const size_t summary = tty.find(d / "long.wav");
    ASSERT_NE(summary, std::string::npos) << tty;
    const std::string display = tty.substr(0, summary);
    EXPECT_EQ(display.find('\n'), std::string::npos) << display;
    size_t updates = 0;
    for (size_t at = display.find('\r'); at != std::string::npos; at = display.find('\r', at + 1)) {
        std::string update = display.substr(at + 1, display.find('\r', at + 1) - at - 1);
        for (size_t k; (k = update.find("\033[K")) != std::string::npos;) update.erase(k, 3);
        EXPECT_LE(update.size(), 49u) << update;
        updates += update.size() > 0;
    }
    EXPECT_GE(updates, 1u) << tty;

    // An interrupt: its message starts on a line of its own, not behind the display.
    const std::string cut = onTerminal({d / "long.wav", d / "b.wav"}, &code, 80, "\r[");
    EXPECT_EQ(code, 130) << cut;
    EXPECT_NE(cut.find("\r\033[Kkorvane-render: interrupted"), std::string::npos) << cut;
    EXPECT_FALSE(exists(d / "b.wav"));

    // Audio is never written to a terminal nor read from one.
    EXPECT_NE(onTerminal({d / "long.wav", "-"}, &code).find("standard output: it is a terminal"), std::string::npos);
    EXPECT_EQ(code, 7);
    EXPECT_NE(onTerminal({"-", d / "c.wav"}, &code).find("standard input is a terminal"), std::string::npos);
    EXPECT_EQ(code, 3);
}

TEST(RenderTerminal, ABatchHasOneDisplayBelowItsLines) {
    // Three files on two workers: one display counting files, every summary line
    // whole on a line of its own (the display clears itself before each), the count
    // at the end and no display left behind.
    TempDir d;
    const int fs = 48000;
    const std::vector<float> x = sine(440.0, fs, 0.2, size_t(40 * fs));
    std::vector<std::string> args = {"-o", d / "out", "-j", "2"};
    mkdir((d / "out").c_str(), 0755);
    for (const char* n : {"one.wav", "two.wav", "three.wav"}) {
        ASSERT_TRUE(writeAudio(d / n, SF_FORMAT_WAV | SF_FORMAT_PCM_16, fs, {x, x}));
        args.push_back(d / n);
    }
    int code = -1;
    const std::string tty = onTerminal(args, &code);
    ASSERT_EQ(code, 0) << tty;
    EXPECT_NE(tty.find(" of 3 files"), std::string::npos) << tty;
    const std::vector<std::string> lines = shownLines(tty);
    size_t files = 0;
    for (const std::string& l : lines) {
        SCOPED_TRACE(l);
        EXPECT_NE(l.rfind("[", 0), 0u);  // no display is left on a line of its own
        files += l.find(" -> " + (d / "out/")) != std::string::npos;
    }
    EXPECT_EQ(files, 3u) << tty;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "3 files rendered");
}

TEST(RenderTerminal, ALongFileNeedsNoMoreMemoryThanAShortOne) {
    // Two minutes of stereo are 46 MB as floats; the render holds a few blocks.
    TempDir d;
    const int fs = 48000;
    const std::vector<float> shortX = sine(375.0, fs, 0.1, size_t(6 * fs));
    ASSERT_TRUE(writeAudio(d / "short.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, fs, {shortX, shortX}));
    {
        const std::vector<float> longX = sine(375.0, fs, 0.1, size_t(120 * fs));
        ASSERT_TRUE(writeAudio(d / "long.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, fs, {longX, longX}));
    }
    const Outcome a = renderWatched({d / "short.flac", d / "short.wav", "-q"});
    const Outcome b = renderWatched({d / "long.flac", d / "long.wav", "-q"});
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(readAudio(d / "long.wav").frames() >= size_t(120 * fs), true);
    EXPECT_GT(a.peakKb, 0);
    EXPECT_LT(b.peakKb, a.peakKb + 4096) << "short " << a.peakKb << " kB, long " << b.peakKb << " kB";
}
