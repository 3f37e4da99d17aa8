// Many files at once, pipes and tags: a folder of inputs renders in parallel to the
// very samples each file gives alone, under its own name with the type asked for,
// one line per file and a count at the end; a failing file stops none of the others
// and gives the run its status. "-" reads standard input and writes standard output
// (WAV and FLAC through real pipes). Tags go from input to output.
#include "cli.h"

#include <gtest/gtest.h>

using namespace rt;

namespace {

// The inputs of a batch: types and layouts of every kind the renderer reads, and one
// damaged file in the middle of them.
struct Inputs {
    TempDir d;
    std::vector<std::string> names = {"a.wav", "b.flac", "c.aiff", "bad.flac", "d.ogg", "e.au", "F.WAV"};
    Inputs() {
        mkdir((d / "in").c_str(), 0755);
        std::vector<float> x = sine(110.0, 48000, 0.3, 36000);
        const std::vector<float> hi = sine(6000.0, 48000, 0.05, 36000);
        for (size_t i = 0; i < x.size(); ++i) x[i] += hi[i];
        writeAudio(d / "in/a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, {x, hi});
        writeAudio(d / "in/b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, {sine(220.0, 44100, 0.3, 30000)});
        writeAudio(d / "in/c.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 96000, {x, x});
        writeAudio(d / "in/bad.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, {sine(220.0, 44100, 0.3, 4410)});
        EXPECT_EQ(truncate((d / "in/bad.flac").c_str(), 3000), 0);  // most of its frames gone
        writeAudio(d / "in/d.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, {x});
        writeAudio(d / "in/e.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 22050, {sine(330.0, 22050, 0.3, 11025)});
        writeAudio(d / "in/F.WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, {hi});
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> p;
        for (const std::string& n : names) p.push_back(d / ("in/" + n));
        return p;
    }
};

std::string extensionOf(const std::string& name) { return name.substr(name.rfind('.') + 1); }

}  // namespace

TEST(RenderBatch, AFolderOfFilesRendersAsEachFileAlone) {
    Inputs in;
    const std::vector<std::string> set = {"--set", "tilt=-2", "--set", "bass=+6", "--tail", "0.3"};
    struct Case {
        std::vector<std::string> extra;
        std::vector<std::string> outs;  // the output of each input, "" for bad.flac
    } cases[] = {
        // Names kept, types kept where the renderer writes them (AU becomes WAV).
        {{"-j", "2"}, {"a.wav", "b.flac", "c.aiff", "", "d.ogg", "e.wav", "F.WAV"}},
        // --format: every output of that type; 16-bit FLAC is dithered, the same in
        // a batch as alone.
        {{"--format", "flac", "--bits", "16"}, {"a.flac", "b.flac", "c.flac", "", "d.flac", "e.flac", "F.flac"}},
    };
    for (const Case& c : cases) {
        const std::string dir = in.d / ("out" + std::to_string(&c - cases));
        mkdir(dir.c_str(), 0755);
        std::vector<std::string> args = {"-o", dir};
        args.insert(args.end(), set.begin(), set.end());
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const std::vector<std::string> inputs = in.paths();
        args.insert(args.end(), inputs.begin(), inputs.end());
        SCOPED_TRACE(joined(args));
        const Outcome r = render(args);
        // The damaged file fails with its own status and message; the others are done.
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("bad.flac"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("6 of 7 files rendered, 1 failed\n"), std::string::npos) << r.out;
        std::vector<std::string> want;
        for (const std::string& o : c.outs)
            if (!o.empty()) want.push_back(o);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(TempDir::listOf(dir), want);
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8) << r.out;  // settings, 6 files, the count

        for (size_t i = 0; i < inputs.size(); ++i) {
            if (c.outs[i].empty()) continue;
            SCOPED_TRACE(in.names[i]);
            const std::string out = dir + "/" + c.outs[i];
            EXPECT_NE(r.out.find(inputs[i] + " -> " + out + "  "), std::string::npos) << r.out;
            // Alone: the same samples.
            std::vector<std::string> alone = {inputs[i], in.d / ("alone." + extensionOf(c.outs[i])), "--force", "-q"};
            alone.insert(alone.end(), set.begin(), set.end());
            for (size_t k = 0; k < c.extra.size(); k += 2)
                if (c.extra[k] == "--bits") alone.insert(alone.end(), {"--bits", c.extra[k + 1]});
            ASSERT_EQ(render(alone).code, 0);
            const Audio a = readAudio(alone[1]), b = readAudio(out);
            EXPECT_EQ(a.format, b.format);
            EXPECT_EQ(a.rate, b.rate);
            EXPECT_GT(b.frames(), 0u);
            EXPECT_TRUE(a.ch == b.ch);
        }
    }

    // Again without --force: every output exists, so every file is refused and no
    // output changes; the status is the first file's.
    const std::string dir = in.d / "out0";
    const std::string before = snapshot(dir, TempDir::listOf(dir));
    std::vector<std::string> args = {"-o", dir, "-q"};
    for (const std::string& p : in.paths())
        if (p.find("bad.flac") == std::string::npos) args.push_back(p);
    const Outcome again = render(args);
    EXPECT_EQ(again.code, 7) << again.err;
    EXPECT_EQ(std::count(again.err.begin(), again.err.end(), '\n'), 6) << again.err;
    EXPECT_EQ(snapshot(dir, TempDir::listOf(dir)), before);
}

TEST(RenderBatch, PipesCarryWavAndFlac) {
    // Through real pipes ("cat ... |", "| cat > ..."), the same samples as from file to
    // file; the summary goes to stderr when stdout carries the audio.
    TempDir d;
    std::vector<float> x = sine(150.0, 44100, 0.3, 44100);
    ASSERT_TRUE(writeAudio(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, {x, x}));
    ASSERT_TRUE(writeAudio(d / "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, {x, x}));
    const std::string set = " --set tilt=+1 --tail 0.2";
    ASSERT_EQ(render({d / "in.wav", d / "file.wav", "--set", "tilt=+1", "--tail", "0.2", "-q"}).code, 0);
    ASSERT_EQ(render({d / "in.wav", d / "file.flac", "--set", "tilt=+1", "--tail", "0.2", "-q"}).code, 0);
    const std::string prog = std::string("'") + exe() + "'";
    struct Case {
        std::string cmd;
        const char* out;
        const char* same;  // the file render it must equal
    } cases[] = {
        {"cat '" + (d / "in.wav") + "' | " + prog + " - - " + set + " | cat > '" + (d / "p1.wav") + "'", "p1.wav",
         "file.wav"},
        {"cat '" + (d / "in.flac") + "' | " + prog + " - - --format flac" + set + " | cat > '" + (d / "p2.flac") + "'",
         "p2.flac", "file.flac"},
        {prog + " '" + (d / "in.flac") + "' - " + set + " | cat > '" + (d / "p3.wav") + "'", "p3.wav", "file.wav"},
        {"cat '" + (d / "in.flac") + "' | " + prog + " - '" + (d / "p4.flac") + "' -q" + set, "p4.flac", "file.flac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        const std::string log = d / "log.txt";
        ASSERT_EQ(shell("(" + c.cmd + ") 2> '" + log + "'"), 0) << slurp(log);
        const Audio a = readAudio(d / c.out), b = readAudio(d / c.same);
        EXPECT_EQ(a.format, b.format);
        EXPECT_EQ(a.frames(), b.frames());
        EXPECT_TRUE(a.ch == b.ch);
        if (std::string(c.out) != "p4.flac") {
            EXPECT_NE(slurp(log).find("-> standard output"), std::string::npos) << slurp(log);
        }
    }
    // Standard output as a terminal gets no audio: that is status 7 (see the terminal
    // tests); a cut-short WAV on a pipe is found as in a file.
    ASSERT_TRUE(writeAudio(d / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, {sine(150.0, 44100, 0.3, 88200)}));
    ASSERT_EQ(truncate((d / "long.wav").c_str(), 44 + 44100), 0);
    EXPECT_EQ(shell("cat '" + (d / "long.wav") + "' | " + prog + " - '" + (d / "cut.wav") + "' 2>/dev/null"), 3);
    EXPECT_FALSE(exists(d / "cut.wav"));
}

TEST(RenderBatch, TagsGoFromInputToOutput) {
    TempDir d;
    const TagList tags = {{SF_STR_TITLE, "Night drive"}, {SF_STR_ARTIST, "The Pivots"},
                          {SF_STR_COMMENT, "take 3"},    {SF_STR_DATE, "2024"},
                          {SF_STR_ALBUM, "Tilted"},      {SF_STR_COPYRIGHT, "(c) the band"}};
    ASSERT_TRUE(writeAudio(d / "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, {sine(440, 48000, 0.2, 4800)},
                           tags));
    // Title, artist, comment and copyright everywhere; date and album where the format
    // has them (AIFF's chunks hold only the first four).
    struct Case {
        const char* out;
        bool dateAlbum;
    } cases[] = {{"o.wav", true}, {"o.flac", true}, {"o.ogg", true}, {"o.aiff", false}};
    const std::vector<int> ids = {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_COMMENT, SF_STR_COPYRIGHT, SF_STR_DATE,
                                  SF_STR_ALBUM};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        ASSERT_EQ(render({d / "in.flac", d / c.out, "-q"}).code, 0);
        std::vector<std::string> want = {"Night drive", "The Pivots", "take 3", "(c) the band", "2024", "Tilted"};
        if (!c.dateAlbum) want[4] = want[5] = "";
        EXPECT_EQ(readTags(d / c.out, ids), want);
    }
}
