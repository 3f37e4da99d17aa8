// Parameter keys and value texts of the command line (see params.h).
#include "tools/render/params.h"

#include "tools/render/fail.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kvr {

namespace {

// "Tilt (+ brighter, - warmer)" -> "Tilt", "Level: 0 dBFS (...)" -> "Level".
std::string shortName(const std::string& name) {
    const size_t cut = name.find_first_of("(:");
    std::string s = name.substr(0, cut);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s.empty() ? name : s;
}

// Lower-case words; every other character separates ("tilt-pivot" = "Tilt pivot").
std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> w;
    std::string cur;
    for (char c : s) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            cur += char(std::tolower(static_cast<unsigned char>(c)));
        } else if (!cur.empty()) {
            w.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) w.push_back(cur);
    return w;
}

bool containsRun(const std::vector<std::string>& hay, const std::vector<std::string>& run) {
    if (run.empty() || run.size() > hay.size()) return false;
    for (size_t i = 0; i + run.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < run.size() && hay[i + k] == run[k]) ++k;
        if (k == run.size()) return true;
    }
    return false;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Parameters named by a key: the one whose name or short name is the key, else all
// whose short name contains the key's words in a row.
std::vector<const Param*> candidates(const std::vector<Param>& ps, const std::string& key) {
    std::vector<const Param*> out;
    const std::vector<std::string> kw = words(key);
    if (kw.empty()) return out;
    for (const Param& p : ps)
        if (words(p.name) == kw || words(shortName(p.name)) == kw) out.push_back(&p);
    if (!out.empty()) return out;
    for (const Param& p : ps)
        if (containsRun(words(shortName(p.name)), kw)) out.push_back(&p);
    return out;
}

std::string keyList(const std::vector<Param>& ps) {
    std::string s;
    for (const Param& p : ps) s += (s.empty() ? "" : ", ") + p.key;
    return s;
}

// Integer values of a stepped parameter, when there are few enough to name.
std::vector<long> steps(const Param& p) {
    std::vector<long> v;
    if (!p.stepped || !(p.max - p.min <= 64.0)) return v;
    for (long i = long(std::ceil(p.min)); double(i) <= p.max; ++i) v.push_back(i);
    return v;
}

std::string stepTexts(const Instance& in, const Param& p, const char* sep) {
    std::string s;
    for (long i : steps(p)) s += (s.empty() ? "" : sep) + valueText(in, p, double(i));
    return s;
}

}  // namespace

std::vector<Param> readParams(const Instance& in) {
    std::vector<Param> ps;
    const uint32_t n = in.params->count(in.p);
    for (uint32_t i = 0; i < n; ++i) {
        clap_param_info info{};
        if (!in.params->get_info(in.p, i, &info)) continue;
        Param p;
        p.id = info.id;
        info.name[sizeof(info.name) - 1] = '\0';
        p.name = info.name;
        p.min = info.min_value;
        p.max = info.max_value;
        p.def = info.default_value;
        p.stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
        ps.push_back(p);
    }
    // The key of each: its first word that names it alone, else its whole short name.
    for (Param& p : ps) {
        std::vector<std::string> tries = words(shortName(p.name));
        std::string whole;
        for (const std::string& w : tries) whole += (whole.empty() ? "" : "-") + w;
        tries.push_back(whole);
        p.key = std::to_string(p.id);
        for (const std::string& t : tries) {
            const auto c = candidates(ps, t);
            if (c.size() == 1 && c[0]->id == p.id) {
                p.key = t;
                break;
            }
        }
    }
    return ps;
}

const Param* lookupParam(const std::vector<Param>& ps, const std::string& key) {
    const auto c = candidates(ps, key);
    return c.size() == 1 ? c[0] : nullptr;
}

const Param& findParam(const std::vector<Param>& ps, const std::string& key) {
    const std::string k = trim(key);
    if (!k.empty() && k.find_first_not_of("0123456789") == std::string::npos) {
        for (const Param& p : ps)
            if (std::to_string(p.id) == k) return p;
        fail(EXIT_PARAM, "unknown parameter id " + k + " (ids 0.." + std::to_string(ps.empty() ? 0 : ps.back().id) +
                             ")");
    }
    const auto c = candidates(ps, k);
    if (c.size() == 1) return *c[0];
    if (c.empty()) fail(EXIT_PARAM, "unknown parameter \"" + k + "\" (known: " + keyList(ps) + "; or an id)");
    std::string names;
    for (const Param* p : c) names += (names.empty() ? "" : ", ") + p->key;
    fail(EXIT_PARAM, "parameter \"" + k + "\" is ambiguous: " + names);
}

std::string valueText(const Instance& in, const Param& p, double v) {
    char buf[256] = {0};
    if (!in.params->value_to_text(in.p, p.id, v, buf, sizeof(buf))) {
        std::snprintf(buf, sizeof(buf), "%g", v);
    }
    buf[sizeof(buf) - 1] = '\0';
    return buf;
}

// The forms a parameter's values take, for the message that refuses one: a stepped
// parameter's value texts, and those of their numbers the plug-in reads back as the
// same step ("Lift +6 dB" and +6); a continuous one's range.
static std::string acceptedForms(const Instance& in, const Param& p) {
    if (!p.stepped) return "a number from " + valueText(in, p, p.min) + " to " + valueText(in, p, p.max);
    std::string numbers;
    for (long i : steps(p)) {
        const std::string text = valueText(in, p, double(i));
        const size_t at = text.find_first_of("+-0123456789");
        if (at == std::string::npos) continue;
        size_t end = at + 1;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
        const std::string num = text.substr(at, end - at);
        double v = 0.0;
        if (in.params->text_to_value(in.p, p.id, num.c_str(), &v) && v == double(i))
            numbers += (numbers.empty() ? "" : ", ") + num;
    }
    return stepTexts(in, p, " | ") + " (in any case)" + (numbers.empty() ? "" : ", or " + numbers);
}

double parseValue(const Instance& in, const Param& p, const std::string& text) {
    const std::string t = trim(text);
    const std::string what = "value \"" + t + "\" for " + shortName(p.name);
    // The plug-in's own reading: its value texts in any case, their short forms, and
    // plain numbers in the unit it shows (a switch's value, not its position).
    double v = 0.0;
    if (t.empty() || !in.params->text_to_value(in.p, p.id, t.c_str(), &v) || !std::isfinite(v))
        fail(EXIT_PARAM, "unknown " + what + "; it takes " + acceptedForms(in, p));
    if (v < p.min || v > p.max)
        fail(EXIT_PARAM, what + " is outside its range " + valueText(in, p, p.min) + " .. " + valueText(in, p, p.max));
    return v;
}

void applySet(Instance& in, const std::vector<Param>& ps, const std::string& arg) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) fail(EXIT_USAGE, "--set needs KEY=VALUE, got \"" + arg + "\"");
    const Param& p = findParam(ps, arg.substr(0, eq));
    instSetValue(in, p.id, parseValue(in, p, arg.substr(eq + 1)));
}

std::string roundSteppedTilt(Instance& in, const std::vector<Param>& ps) {
    const Param* tilt = lookupParam(ps, "tilt");
    const Param* control = lookupParam(ps, "control");
    if (!tilt || !control || instValue(in, control->id) >= 0.5) return "";
    const double v = instValue(in, tilt->id);
    const double sounds = std::round(v);  // halves away from zero, as the switch does
    if (sounds == v) return "";
    instSetValue(in, tilt->id, sounds);
    return "tilt " + valueText(in, *tilt, v) + " sounds as " + valueText(in, *tilt, sounds) +
           " in steps mode (--set control=smooth keeps values in between)";
}

std::string settingsText(const Instance& in, const std::vector<Param>& ps) {
    std::string s;
    for (const Param& p : ps) {
        const double v = instValue(in, p.id);
        if (v == p.def) continue;
        s += (s.empty() ? "" : ", ") + shortName(p.name) + " = " + valueText(in, p, v);
    }
    return s.empty() ? "defaults" : s;
}

std::string listText(const Instance& in, const std::vector<Param>& ps) {
    // The key column is as wide as the longest key.
    int keyWidth = 9;
    for (const Param& p : ps) keyWidth = std::max(keyWidth, int(p.key.size()));
    std::string s = " id  " + std::string("key") + std::string(size_t(keyWidth - 2), ' ') + "name\n";
    const std::string indent(size_t(keyWidth + 6), ' ');
    char line[512];
    for (const Param& p : ps) {
        std::snprintf(line, sizeof(line), "%3u  %-*s %s\n%snow %s, default %s\n", unsigned(p.id), keyWidth, p.key.c_str(),
                      p.name.c_str(), indent.c_str(), valueText(in, p, instValue(in, p.id)).c_str(),
                      valueText(in, p, p.def).c_str());
        s += line;
        if (p.stepped)
            s += indent + "values: " + stepTexts(in, p, " | ") + "\n";
        else
            s += indent + "range: " + valueText(in, p, p.min) + " .. " + valueText(in, p, p.max) + "\n";
    }
    return s;
}

}  // namespace kvr
