// kv-lv2-ttl: writes the LV2 bundle's Turtle description (manifest.ttl and
// korvane-tilt.ttl) from the product core's parameter table, at build time, so the
// ports can never disagree with the parameters. Usage: kv-lv2-ttl OUTDIR.
#include "core/params.h"
#include "core/presets.h"
#include "lv2/ports.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A Turtle string literal.
std::string lit(const char* s) {
    // Builds the literal byte by byte between two quotes. Bytes other than quote, backslash and
    // newline pass through unchanged, so UTF-8 text survives. The input must not be null, since
    // the loop reads it at once.
    std::string r = "\"";
    for (const char* p = s; *p; ++p) {
        // A short quoted Turtle string may not hold a raw line break, so it is written as
        // backslash and n; the continue keeps the raw byte out.
        if (*p == '\n') {
            r += "\\n";
            continue;
        }
        if (*p == '"' || *p == '\\') r += '\\';
        r += *p;
    }
    return r + "\"";
}

// Nine significant digits are enough to carry any float, the type of an LV2 control port, there
// and back. 700 prints as "700" and becomes "700.0"; 0.5 stays "0.5"; 1e-05 has an exponent, which
// already makes it a Turtle double. Expects finite values.
std::string num(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", v);
    std::string s = b;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";  // a decimal, not an integer literal
    return s;
}

// Prefixes hold for one Turtle document only, so each of the three files starts with this block. A
// prefix used in a format string below must be declared here, or parsers reject the file.
const char PREFIXES[] =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n\n";

// A factory preset's resource.
std::string presetUri(const kt::FactoryPreset& p) { return std::string(kvlv2::URI_PRESETS) + p.key; }

// The factory presets, for both plugins, as port values.
void presets(std::FILE* f) {
    std::fputs(PREFIXES, f);

    for (int i = 0; i < kt::FACTORY_PRESET_COUNT; ++i) {
        const kt::FactoryPreset& p = kt::FACTORY_PRESETS[i];
        double v[N_PARAMS];
        // Asked before anything is printed, so a preset without values is left out whole and
        // leaves no half-written statement here.
        if (!kt::presetValues(p, v)) continue;
        std::fprintf(f, "<%s>\n    a pset:Preset ;\n    rdfs:label %s ;\n    rdfs:comment %s ;\n",
                     presetUri(p).c_str(), lit(p.name).c_str(), lit(p.description).c_str());
        // One preset can serve both plugins because its ports are named by symbol. Their indices
        // would not do: parameters after the ninth sit at different indices in stereo and mono.
        std::fprintf(f, "    lv2:appliesTo <%s> , <%s> ;\n    lv2:port\n", kvlv2::URI_STEREO, kvlv2::URI_MONO);
        // The parameters presets set, as port values; no state, which would also set the
        // quality the user chose.
        std::string ports;
        // The separator goes in front of each entry but the first, so the list ends without a
        // comma and the final " ." can close the statement.
        for (int k = 0; k < N_PARAMS; ++k)
            if (kt::presetSets(k))
                ports += std::string(ports.empty() ? "" : " ,\n") + "        [ lv2:symbol " + lit(PD[k].symbol) +
                         " ; pset:value " + num(v[k]) + " ]";
        std::fprintf(f, "%s .\n\n", ports.c_str());
    }
}

// Writes one parameter as an input port block. The index comes from kvlv2::paramPort, the inverse
// of the portParam that connectPort uses, so description and plugin agree: parameter 9 gets index
// 17 in stereo (13 + 4 + 0) and 15 in mono (13 + 2 + 0).
void paramPort(std::FILE* f, int i, bool stereo) {
    const ParamDesc& d = PD[i];
    std::fprintf(f, "    [\n        a lv2:InputPort , lv2:ControlPort ;\n");
    std::fprintf(f, "        lv2:index %u ;\n        lv2:symbol %s ;\n        lv2:name %s ;\n",
                 kvlv2::paramPort(i, stereo), lit(d.symbol).c_str(), lit(d.name).c_str());
    std::fprintf(f, "        lv2:default %s ;\n        lv2:minimum %s ;\n        lv2:maximum %s ;\n",
                 num(d.def).c_str(), num(d.min).c_str(), num(d.max).c_str());
    // The kinds are bits tested one by one, so a port may carry several properties.
    if (d.kind & PK_INTEGER) std::fprintf(f, "        lv2:portProperty lv2:integer ;\n");
    if (d.kind & PK_TOGGLED) std::fprintf(f, "        lv2:portProperty lv2:toggled ;\n");
    // A toggled parameter with names still gets its scale points below, but is not declared an
    // enumeration.
    if (d.names && !(d.kind & PK_TOGGLED)) std::fprintf(f, "        lv2:portProperty lv2:enumeration ;\n");
    if (d.kind & PK_LOGARITHMIC) std::fprintf(f, "        lv2:portProperty pprops:logarithmic ;\n");
    // Units other than "Hz" are written as decibels; a new unit in the table needs its own case
    // here.
    if (d.unit) std::fprintf(f, "        units:unit %s ;\n", std::string(d.unit) == "Hz" ? "units:hz" : "units:db");
    // Named values lie one apart, starting at the minimum: with minimum 0 and count 3 the points
    // are 0.0, 1.0 and 2.0. A count of 0 never touches names.
    for (int v = 0; v < d.count; ++v)
        std::fprintf(f, "        lv2:scalePoint [ rdfs:label %s ; rdf:value %s ] ;\n", lit(d.names[v]).c_str(),
                     num(d.min + v).c_str());
    // Port blocks all end in a comma, whoever comes next; plugin() turns the last one into a full
    // stop.
    std::fprintf(f, "    ] ,\n");
}

void controlPorts(std::FILE* f, bool stereo) {
    for (int i = 0; i < kvlv2::FIRST_PARAMS; ++i) paramPort(f, i, stereo);
    // The extra text is pasted in as raw Turtle, unescaped, so it must bring its own semicolons
    // and line ends.
    struct Out {
        uint32_t index;
        const char* symbol;
        const char* name;
        double max;
        const char* extra;
    };
    // The drive maximum of 1.2 is the cap that run() puts on the meter values; change the two
    // together. Latency has 0 as both minimum and maximum because run() writes a constant 0.
    const Out outs[] = {
        {kvlv2::PORT_DRIVE_IN, "drive_in", "Drive, tilt/bass op-amp (fraction of its clip level)", 1.2, ""},
        {kvlv2::PORT_DRIVE_OUT, "drive_out", "Drive, filter op-amp (fraction of its clip level)", 1.2, ""},
        {kvlv2::PORT_CPU, "cpu", "Processing load (fraction of one core)", 1.0, ""},
        {kvlv2::PORT_LATENCY, "latency", "Latency (frames)", 0.0,
         "        lv2:designation lv2:latency ;\n        lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"},
    };
    for (const Out& o : outs)
        std::fprintf(f,
                     "    [\n        a lv2:OutputPort , lv2:ControlPort ;\n        lv2:index %u ;\n"
                     "        lv2:symbol %s ;\n        lv2:name %s ;\n        lv2:minimum 0.0 ;\n"
                     "        lv2:maximum %s ;\n%s    ] ,\n",
                     o.index, lit(o.symbol).c_str(), lit(o.name).c_str(), num(o.max).c_str(), o.extra);
}

void audioPort(std::FILE* f, uint32_t index, bool input, const char* symbol, const char* name) {
    std::fprintf(f,
                 "    [\n        a lv2:%s , lv2:AudioPort ;\n        lv2:index %u ;\n        lv2:symbol %s ;\n"
                 "        lv2:name %s ;\n    ] ,\n",
                 input ? "InputPort" : "OutputPort", index, lit(symbol).c_str(), lit(name).c_str());
}

// Leaves the statement open on a trailing comma, so the output is not valid Turtle until plugin()
// has closed it.
void pluginBody(std::FILE* f, bool stereo) {
    std::fprintf(f, "<%s>\n    a lv2:Plugin , lv2:FilterPlugin ;\n", stereo ? kvlv2::URI_STEREO : kvlv2::URI_MONO);
    std::fprintf(f, "    doap:name %s ;\n", lit(stereo ? "Korvane Tilt" : "Korvane Tilt (mono)").c_str());
    // These features mirror instantiate(): it returns null without urid:map, while missing options
    // only make maxBlock() fall back to 8192.
    std::fprintf(f,
                 "    rdfs:comment %s ;\n"
                 "    lv2:minorVersion 0 ;\n    lv2:microVersion 1 ;\n"
                 "    lv2:requiredFeature urid:map ;\n"
                 "    lv2:optionalFeature lv2:hardRTCapable , opts:options , bufsz:boundedBlockLength ;\n"
                 "    lv2:extensionData state:interface ;\n"
                 "    ui:ui <%s> ;\n"
                 "    lv2:port\n",
                 lit("The tone section of a classic hi-fi preamplifier, simulated component by component: TILT around a "
                     "movable pivot, BASS steps and lifts, BALANCE, the F1/F2 filters with their SLOPE switch, input "
                     "level and output level.")
                     .c_str(),
                 kvlv2::URI_UI);
    controlPorts(f, stereo);
    // Inputs come before outputs, as connectPort expects. Stereo has inputs 13 and 14, outputs 15
    // and 16; mono has input 13 and output 14.
    const uint32_t a = kvlv2::PORT_AUDIO;
    if (stereo) {
        audioPort(f, a, true, "in_l", "Input left");
        audioPort(f, a + 1, true, "in_r", "Input right");
        audioPort(f, a + 2, false, "out_l", "Output left");
        audioPort(f, a + 3, false, "out_r", "Output right");
    } else {
        audioPort(f, a, true, "in", "Input");
        audioPort(f, a + 1, false, "out", "Output");
    }
    // If the table has just nine parameters this loop writes nothing and an audio port ends the
    // list.
    for (int i = kvlv2::FIRST_PARAMS; i < N_PARAMS; ++i) paramPort(f, i, stereo);
}

// One plugin's description: the port list is written item by item, each ending in
// " ,", and the last one's comma becomes the statement's end.
void plugin(std::FILE* f, bool stereo) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* m = open_memstream(&text, &size);
    if (!m) return;
    pluginBody(m, stereo);
    // The stream must be closed before text and size are read: open_memstream only brings them up
    // to date on a flush or close. The buffer then belongs to the caller, hence the free.
    std::fclose(m);
    std::string t(text, size);
    std::free(text);
    // Searching from the end leaves the commas between ports alone. Scale points close with "] ;"
    // and cannot match.
    const size_t last = t.rfind("] ,");
    if (last != std::string::npos) t.replace(last, 3, "] .");
    std::fputs(t.c_str(), f);
    std::fputs("\n", f);
}

// The body is a plain function pointer, so the lambdas passed in cannot capture anything.
bool writeFile(const std::string& path, void (*body)(std::FILE*)) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    body(f);
    // Closing flushes what is still buffered, so a full disk may show up only here.
    return std::fclose(f) == 0;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when a file cannot be written and 0 on success. OUTDIR must
// exist, as fopen creates no directories.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv-lv2-ttl OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The chain stops at the first failure; files written before it stay in place.
    const bool ok = writeFile(dir + "/manifest.ttl",
                              [](std::FILE* f) {
                                  // The manifest is what a host reads first: just types, binaries
                                  // and where to find the rest.
                                  std::fputs(PREFIXES, f);
                                  for (const char* uri : {kvlv2::URI_STEREO, kvlv2::URI_MONO})
                                      std::fprintf(f,
                                                   "<%s>\n    a lv2:Plugin ;\n    lv2:binary <korvane-tilt.so> ;\n"
                                                   "    rdfs:seeAlso <korvane-tilt.ttl> .\n\n",
                                                   uri);
                                  std::fprintf(f,
                                               "<%s>\n    a ui:X11UI ;\n    ui:binary <korvane-tilt-ui.so> ;\n"
                                               "    rdfs:seeAlso <korvane-tilt.ttl> .\n\n",
                                               kvlv2::URI_UI);
                                  // Built with the same presetUri() as presets(), so the subjects
                                  // in both files match.
                                  for (int i = 0; i < kt::FACTORY_PRESET_COUNT; ++i)
                                      std::fprintf(f,
                                                   "<%s>\n    a pset:Preset ;\n    lv2:appliesTo <%s> , <%s> ;\n"
                                                   "    rdfs:seeAlso <presets.ttl> .\n\n",
                                                   presetUri(kt::FACTORY_PRESETS[i]).c_str(), kvlv2::URI_STEREO,
                                                   kvlv2::URI_MONO);
                              }) &&
                    writeFile(dir + "/presets.ttl", presets) &&
                    writeFile(dir + "/korvane-tilt.ttl", [](std::FILE* f) {
                        std::fputs(PREFIXES, f);
                        plugin(f, true);
                        plugin(f, false);
                        std::fprintf(f,
                                     "<%s>\n    a ui:X11UI ;\n    lv2:requiredFeature ui:idleInterface ;\n"
                                     "    lv2:optionalFeature ui:parent , ui:resize , ui:touch , opts:options ;\n"
                                     "    lv2:extensionData ui:idleInterface , ui:resize .\n",
                                     kvlv2::URI_UI);
                    });
    if (!ok) {
        std::fprintf(stderr, "kv-lv2-ttl: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
