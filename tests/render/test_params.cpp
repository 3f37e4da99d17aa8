// Parameters on the command line: by id, by the plug-in's name, by a short key, in any
// case; values in the plug-in's own words or as numbers; unknown keys and values
// refused. States: saved, loaded and saved again unchanged, loaded before --set.
#include "cli.h"

#include <gtest/gtest.h>

#include <map>

using namespace rt;

namespace {

// The nine "id=value" lines of a saved state, by id.
std::map<int, std::string> stateLines(const std::string& text) {
    std::map<int, std::string> m;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) m[std::stoi(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return m;
}

// The state with every parameter at its default (the plug-in's documented default state).
const std::map<int, std::string> DEFAULTS = {{0, "0"}, {1, "3"},      {2, "0"},   {3, "0"}, {4, "0"},
                                             {5, "0"}, {6, "847.13"}, {7, "-10"}, {8, "0"}, {9, "0"}};

}  // namespace

TEST(RenderParams, KeysAndValueTextsSetTheRightParameter) {
    // Values as the plug-in reads them: its own texts in any case, their short forms,
    // and plain numbers in the unit it shows (a switch's value, never its position).
    struct Case {
        const char* set;
        int id;
        const char* value;  // as the state prints it ("%.17g")
    } cases[] = {
        {"tilt=+2", 0, "2"},
        {"0=-2", 0, "-2"},
        {"Tilt (+ brighter, - warmer)=+1", 0, "1"},
        {"TILT=3", 0, "3"},
        {"tilt=flat", 0, "0"},
        {"bass=Lift +6 dB", 1, "5"},
        {"bass=lift +6 db", 1, "5"},
        {"bass=lift 6", 1, "5"},
        {"bass=+6", 1, "5"},
        {"bass=6", 1, "5"},
        {"bass=+6 dB", 1, "5"},
        {"bass=3", 1, "4"},
        {"bass= lift +9 ", 1, "6"},
        {"bass=0 dB", 1, "3"},
        {"bass=0", 1, "3"},
        {"bass=off", 1, "3"},
        {"Bass=0 dB (off)", 1, "3"},
        {"1=Step 100 Hz", 1, "2"},
        {"bass=step 100 hz", 1, "2"},
        {"bass=100", 1, "2"},
        {"bass=170 Hz", 1, "1"},
        {"bass=300", 1, "0"},
        {"balance=center", 2, "0"},
        {"balance=centre", 2, "0"},
        {"balance=-0.25", 2, "-0.25"},
        {"filter=Filter 2", 3, "2"},
        {"filter=2", 3, "2"},
        {"filter=F1", 3, "1"},
        {"filter=none", 3, "0"},
        {"slope=On", 4, "1"},
        {"filter slope=1", 4, "1"},
        {"Filter slope 12 dB/oct=On", 4, "1"},
        {"control=smooth", 5, "1"},
        {"tilt-control=Smooth (continuous)", 5, "1"},
        {"control=steps", 5, "0"},
        {"pivot=2k", 6, "2000"},
        {"pivot=2 kHz", 6, "2000"},
        {"pivot=1.50 kHz", 6, "1500"},
        {"tilt pivot=120 hz", 6, "120"},
        {"level=-4", 7, "-4"},
        {"level=-4.5 dB", 7, "-4.5"},
        {"level=+6.0 dB (0 dBFS = 11.19 V peak inside)", 7, "6"},  // the plug-in's own text reads back
        {"output=-4.5 dB", 8, "-4.5"},
        {"output level=+12", 8, "12"},
        {"8=-24", 8, "-24"},
        {"oversampling=4x", 9, "2"},
        {"oversampling=2", 9, "1"},
        {"9=off", 9, "0"},
    };
    TempDir d;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--set ") + c.set);
        const Outcome r = render({"--set", c.set, "--save-state", d / "s.state", "--force", "-q"});
        ASSERT_EQ(r.code, 0) << r.err;
        std::map<int, std::string> want = DEFAULTS;
        want[c.id] = c.value;
        EXPECT_EQ(stateLines(slurp(d / "s.state")), want);
    }
}

TEST(RenderParams, UnknownKeysAndValuesAreRefusedByName) {
    struct Case {
        const char* set;
        int code;
        const char* says;
    } cases[] = {
        {"volume=3", 5, "unknown parameter \"volume\""},
        {"10=1", 5, "unknown parameter id 10"},
        {"=1", 5, "unknown parameter"},
        // The accepted forms are named: value texts and the numbers that mean them.
        {"bass=Lift +12 dB", 5,
         "unknown value \"Lift +12 dB\" for Bass; it takes Step 300 Hz | Step 170 Hz | Step 100 Hz | 0 dB (off) | "
         "Lift +3 dB | Lift +6 dB | Lift +9 dB (in any case), or 300, 170, 100, 0, +3, +6, +9"},
        {"bass=4", 5, "unknown value \"4\" for Bass"},  // a number, but no step's
        {"bass=step", 5, "unknown value"},
        {"filter=3", 5, "Off | Filter 1 | Filter 2 (in any case), or 1, 2"},
        {"slope=maybe", 5, "it takes Off | On"},
        {"tilt=warm", 5, "unknown value \"warm\" for Tilt; it takes a number from -3 to +3"},
        {"tilt=1,5", 5, "unknown value \"1,5\""},
        {"tilt=2apples", 5, "unknown value \"2apples\""},
        {"tilt=nan", 5, "unknown value"},
        {"tilt=inf", 5, "unknown value"},
        {"tilt=", 5, "unknown value"},
        {"tilt=7", 5, "outside its range -3 .. +3"},
        {"pivot=10k", 5, "outside its range 80 Hz .. 4.00 kHz"},
        {"output=-30 dB", 5, "outside its range"},
        {"level", 2, "--set needs KEY=VALUE"},
    };
    TempDir d;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--set ") + c.set);
        const Outcome r = render({"--set", c.set, "--save-state", d / "s.state"});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("korvane-render: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // one line
        EXPECT_TRUE(d.list().empty());
    }
}

TEST(RenderParams, InStepsModeAFractionalTiltIsShownAsWhatSounds) {
    // The switch rounds to the nearest position, halves away from zero; the summary,
    // the response table's title and the saved state say the position, and the render
    // is the very one of that position.
    TempDir d;
    struct Case {
        const char* tilt;
        const char* sounds;  // the position's text
        const char* saved;   // its value in the state
    } cases[] = {
        {"1.5", "+2", "2"}, {"-1.5", "-2", "-2"}, {"2.5", "+3", "3"}, {"0.4", "+0", "0"}, {"-0.6", "-1", "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("tilt=") + c.tilt);
        const Outcome r = render({"--set", std::string("tilt=") + c.tilt, "--save-state", d / "s.state", "--force"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(stateLines(slurp(d / "s.state"))[0], c.saved);
        const std::string shown = std::string(c.saved) == "0" ? "defaults" : std::string("Tilt = ") + c.sounds;
        EXPECT_NE(r.out.find("settings  " + shown + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("sounds as ") + c.sounds + " in steps mode"), std::string::npos) << r.out;
    }
    // The response's title (the table's first line; the picture draws the same text).
    const Outcome resp = render({"--set", "tilt=1.5", "--response", d / "r.csv"});
    ASSERT_EQ(resp.code, 0) << resp.err;
    EXPECT_EQ(slurp(d / "r.csv").rfind("# korvane-render response: Tilt = +2;", 0), 0u) << slurp(d / "r.csv");

    // In smooth mode the value in between sounds, and stays.
    const Outcome r =
        render({"--set", "control=smooth", "--set", "tilt=1.5", "--save-state", d / "s.state", "--force"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(stateLines(slurp(d / "s.state"))[0], "1.5");
    EXPECT_EQ(r.out.find("sounds as"), std::string::npos) << r.out;

    // The render of 1.5 in steps mode is the render of +2, sample for sample.
    ASSERT_TRUE(writeAudio(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000,
                           {sine(8000.0, 48000, 0.2, 9600), sine(150.0, 48000, 0.2, 9600)}));
    ASSERT_EQ(render({d / "in.wav", d / "half.wav", "--set", "tilt=1.5", "-q"}).code, 0);
    ASSERT_EQ(render({d / "in.wav", d / "two.wav", "--set", "tilt=2", "-q"}).code, 0);
    EXPECT_TRUE(readAudio(d / "half.wav").ch == readAudio(d / "two.wav").ch);
}

TEST(RenderParams, TheListShowsEveryKeyAndValueTextAndTheVersions) {
    const Outcome r = render({"--list"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* s : {"tilt", "bass", "balance", "filter", "slope", "control", "pivot", "level", "output",
                          "Lift +9 dB", "Step 300 Hz", "Smooth (continuous)", "80 Hz .. 4.00 kHz"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s;

    // --version names the program, libsndfile and the plug-in it loads.
    const Outcome v = render({"--version"});
    ASSERT_EQ(v.code, 0) << v.err;
    EXPECT_EQ(v.out.rfind("korvane-render 1.0 (libsndfile-", 0), 0u) << v.out;
    EXPECT_NE(v.out.find("\nplug-in Korvane Tilt"), std::string::npos) << v.out;
}

TEST(RenderParams, AStateRoundTripsAndRendersLikeItsSettings) {
    TempDir d;
    const std::vector<std::string> sets = {"--set", "control=smooth", "--set", "tilt=+1.25", "--set",
                                           "bass=Step 170 Hz", "--set", "balance=-0.3", "--set",
                                           "filter=Filter 1", "--set", "slope=On", "--set",
                                           "pivot=1234.5", "--set", "level=-3.3", "--set", "output=+2.2"};
    std::vector<std::string> a = {"--save-state", d / "a.state", "-q"};
    a.insert(a.end(), sets.begin(), sets.end());
    ASSERT_EQ(render(a).code, 0);
    const std::string saved = slurp(d / "a.state");
    EXPECT_EQ(saved, "0=1.25\n1=1\n2=-0.29999999999999999\n3=1\n4=1\n5=1\n6=1234.5\n7=-3.2999999999999998\n"
                     "8=2.2000000000000002\n9=0\n");

    // Loaded and saved again: the same bytes.
    ASSERT_EQ(render({"--state", d / "a.state", "--save-state", d / "b.state", "-q"}).code, 0);
    EXPECT_EQ(slurp(d / "b.state"), saved);

    // --set applies on top of the loaded state.
    ASSERT_EQ(render({"--state", d / "a.state", "--set", "tilt=0", "--save-state", d / "c.state", "-q"}).code, 0);
    std::map<int, std::string> want = stateLines(saved);
    want[0] = "0";
    EXPECT_EQ(stateLines(slurp(d / "c.state")), want);

    // A partial state is the plug-in's to complete: the rest take their defaults.
    {
        std::ofstream(d / "partial.state") << "6=1000\n";
    }
    ASSERT_EQ(render({"--state", d / "partial.state", "--save-state", d / "p.state", "-q"}).code, 0);
    want = DEFAULTS;
    want[6] = "1000";
    EXPECT_EQ(stateLines(slurp(d / "p.state")), want);

    // Rendering from the state gives the very samples the settings give.
    std::vector<float> x = sine(150.0, 48000, 0.2, 24000);
    const std::vector<float> hi = sine(7000.0, 48000, 0.1, 24000);
    for (size_t i = 0; i < x.size(); ++i) x[i] += hi[i];
    ASSERT_TRUE(writeAudio(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, {x, hi}));
    std::vector<std::string> bySets = {d / "in.wav", d / "sets.wav", "-q"};
    bySets.insert(bySets.end(), sets.begin(), sets.end());
    ASSERT_EQ(render(bySets).code, 0);
    ASSERT_EQ(render({d / "in.wav", d / "state.wav", "--state", d / "a.state", "-q"}).code, 0);
    const Audio s1 = readAudio(d / "sets.wav"), s2 = readAudio(d / "state.wav");
    ASSERT_EQ(s1.ch.size(), 2u);
    EXPECT_TRUE(s1.ch == s2.ch);
    // Balance -0.3 turns the right side down: the two sides differ.
    EXPECT_FALSE(s1.ch[0] == s1.ch[1]);
}

// A factory preset by its name or key (any case), found through the plug-in's preset
// discovery and loaded through its preset-load extension: the values of its file, with
// --set on top; --list names every preset; an unknown one is status 5 naming them, and a
// preset with a state is a bad command line.
TEST(RenderParams, PresetsByNameFromTheFactory) {
    TempDir d;
    ASSERT_EQ(render({"-q", "--preset", "RUMBLE AND HISS CLEAN-UP", "--set", "output=-3", "--save-state", d / "a.state"}).code, 0);
    EXPECT_EQ(slurp(d / "a.state").substr(0, 33), "0=0\n1=2\n2=0\n3=2\n4=1\n5=0\n6=847.13\n") << slurp(d / "a.state");
    EXPECT_NE(slurp(d / "a.state").find("8=-3\n"), std::string::npos);
    ASSERT_EQ(render({"-q", "--preset", "warmer", "--save-state", d / "b.state"}).code, 0);
    EXPECT_EQ(slurp(d / "b.state").substr(0, 8), "0=-2\n1=5");

    const Outcome l = render({"--list"});
    for (const char* s : {"Warmer", "Brighter", "Air", "De-mud", "Thin recording fix", "Small speakers",
                          "Rumble and hiss clean-up", "Vinyl transfer", "Broadcast voice", "Dark master", "Driven", "Flat"})
        EXPECT_NE(l.out.find(s), std::string::npos) << s;

    const Outcome bad = render({"--preset", "no such", "--save-state", d / "c.state"});
    EXPECT_EQ(bad.code, 5);
    EXPECT_NE(bad.err.find("Broadcast voice"), std::string::npos) << bad.err;
    EXPECT_FALSE(exists(d / "c.state"));
    ASSERT_EQ(render({"-q", "--save-state", d / "s.state"}).code, 0);
    EXPECT_EQ(render({"--preset", "warmer", "--state", d / "s.state", "--save-state", d / "e.state"}).code, 2);
}
