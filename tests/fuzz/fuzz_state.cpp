// Fuzz target: loading a saved state from any byte stream, delivered in pieces of any
// size, with a read error anywhere, or far too long; then saving through a stream
// that takes few bytes per call or fails. The loaded values are checked against an
// independent reading of the text format ("id=value" lines, any subset, later lines
// win, everything else defaulted), refused loads against the values before them, and
// a saved state against its exact text and its round trip.
//
// Input: byte 0 sets the size of the pieces read (1 + byte), byte 1 the mode (bit 0: a
// read error at the position in bytes 2 and 3; bit 1: the payload repeated past
// 64 KiB; bit 2: the save stream fails, at once with bit 3, else at that position
// modulo 200; bits 4 to 7: the size of the pieces written, 1 + 7 x value), then the
// payload.
#include "fuzz_input.h"
#include "plugin/plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct In {
    std::string data;
    size_t pos = 0;
    size_t piece = 1;
    size_t errorAt = SIZE_MAX;
    std::string delivered;  // what the plug-in was given, in order
    bool errored = false;   // a read returned an error
    bool ended = false;     // a read returned 0 or an error
    bool afterEnd = false;  // the plug-in read on after that
    clap_istream s{};
    In() {
        s.ctx = this;
        s.read = [](const clap_istream* st, void* buf, uint64_t size) -> int64_t {
            In* self = static_cast<In*>(st->ctx);
            if (self->ended) self->afterEnd = true;
            if (self->pos >= self->errorAt) {
                self->errored = self->ended = true;
                return -1;
            }
            size_t n = std::min<uint64_t>(size, self->piece);
            n = std::min(n, self->data.size() - self->pos);
            n = std::min(n, self->errorAt - self->pos);
            if (n) std::memcpy(buf, self->data.data() + self->pos, n);
            self->delivered.append(self->data, self->pos, n);
            self->pos += n;
            if (n == 0) self->ended = true;
            return int64_t(n);
        };
    }
};

struct Out {
    std::string data;
    size_t piece = SIZE_MAX;
    size_t failAt = SIZE_MAX;
    clap_ostream s{};
    Out() {
        s.ctx = this;
        s.write = [](const clap_ostream* st, const void* buf, uint64_t size) -> int64_t {
            Out* self = static_cast<Out*>(st->ctx);
            if (self->data.size() >= self->failAt) return -1;
            const size_t n = std::min<uint64_t>(size, self->piece);
            self->data.append(static_cast<const char*>(buf), n);
            return int64_t(n);
        };
    }
};

// The text format read independently: lines split at line feeds (the rest after the
// last one is a line too); a line counts when the text before its first "=", blanks
// (space, tab, CR) around it removed, is all decimal digits naming 0 to 8, and the text
// after it starts with a finite number; such lines set their parameter, clamped to the
// range, later lines winning; every parameter not named takes its default. Returns
// whether any line counted.
bool expectedValues(const std::string& text, double out[N_PARAMS]) {
    bool seen[N_PARAMS] = {};
    bool any = false;
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < text.size() && text[end] != '\n') ++end;
        const std::string line = text.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string key = line.substr(0, eq);
            // Blanks are space, tab and CR only (a NUL byte is an ordinary character).
            auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
            while (!key.empty() && blank(key.back())) key.pop_back();
            while (!key.empty() && blank(key.front())) key.erase(0, 1);
            const bool digits = !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
            const std::string digitsOnly = digits ? key.substr(std::min(key.find_first_not_of('0'), key.size())) : "";
            const bool small = digits && digitsOnly.size() <= 1;
            const int32_t id = small ? (digitsOnly.empty() ? 0 : digitsOnly[0] - '0') : -1;
            const char* vs = line.c_str() + eq + 1;
            char* ve = nullptr;
            const double v = std::strtod(vs, &ve);
            if (id >= 0 && id < N_PARAMS && ve != vs && std::isfinite(v)) {
                out[id] = clampParam(id, v);
                seen[id] = true;
                any = true;
            }
        }
        if (end >= text.size()) break;
        start = end + 1;
    }
    for (int i = 0; i < N_PARAMS; ++i)
        if (!seen[i]) out[i] = PD[i].def;
    return any;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::Bytes b(data, size);
    const size_t piece = 1 + b.u8();
    const uint8_t mode = b.u8();
    const uint16_t errPos = b.u16();

    In in;
    in.piece = piece;
    in.data.assign(reinterpret_cast<const char*>(b.p), b.n);
    if (mode & 2) {
        // Past the 64 KiB limit: the plug-in must refuse it without reading it all.
        const std::string one = in.data.empty() ? std::string("0=1\n") : in.data;
        while (in.data.size() <= 65536 + 300) in.data += one;
    }
    if (mode & 1) in.errorAt = errPos;

    static const clap_plugin* p = [] {
        const clap_plugin* q = fz::factory()->create_plugin(fz::factory(), nullptr, "com.ferrowick.korvane-tilt");
        q->init(q);
        return q;
    }();
    static const auto* st = static_cast<const clap_plugin_state*>(p->get_extension(p, CLAP_EXT_STATE));
    Plugin& pl = *self(p);

    // Values no default has, so that a refused load is told apart from a defaulted one.
    const double before[N_PARAMS] = {1.0 / 3.0, 4.0, -0.7071067811865476, 1.0, 1.0, 1.0, 1234.5678901234567,
                                     3.14159265358979, -23.999999999999996};
    for (int i = 0; i < N_PARAMS; ++i) pl.k.par[i].store(before[i]);
    pl.k.dirty.store(false);

    const bool ok = st->load(p, &in.s);
    FZ_CHECK(!in.afterEnd, "read again after the stream had ended or failed");
    double want[N_PARAMS];
    bool wantOk = !in.errored && in.delivered.size() <= 65536;
    if (wantOk) {
        // A text with none of our lines is refused unless it is blank.
        const bool ours = expectedValues(in.delivered, want);
        wantOk = ours || in.delivered.find_first_not_of(" \t\r\n") == std::string::npos;
    }
    FZ_CHECK(ok == wantOk, "load returned %d; read error %d, %zu bytes delivered", ok, in.errored,
             in.delivered.size());
    if (!wantOk) std::memcpy(want, before, sizeof(want));
    for (int i = 0; i < N_PARAMS; ++i) {
        const double v = pl.k.par[i].load();
        FZ_CHECK(sameBits(v, want[i]), "param %d is %.17g, expected %.17g", i, v, want[i]);
        FZ_CHECK(v >= PD[i].min && v <= PD[i].max, "param %d out of range: %.17g", i, v);
    }
    FZ_CHECK(pl.k.dirty.load() == ok, "dirty %d after a load that returned %d", pl.k.dirty.load(), ok);

    // Saving: nine lines of "%d=%.17g\n" when the stream takes every byte, false when
    // it fails before the end.
    Out out;
    out.piece = 1 + ((mode >> 4) & 15) * 7;
    if (mode & 4) out.failAt = (mode & 8) ? 0 : size_t(errPos % 200);
    const bool saved = st->save(p, &out.s);
    std::string text;
    char line[64];
    for (int i = 0; i < N_PARAMS; ++i) {
        std::snprintf(line, sizeof line, "%d=%.17g\n", i, pl.k.par[i].load());
        text += line;
    }
    // Every write call starts where the last one ended; the stream fails a call that
    // starts at or beyond failAt, so the save succeeds when its last call starts before.
    const size_t lastStart = (text.size() - 1) / out.piece * out.piece;
    FZ_CHECK(saved == (lastStart < out.failAt), "save returned %d with %zu of %zu bytes taken", saved,
             out.data.size(), text.size());
    if (saved) {
        FZ_CHECK(out.data == text, "saved text differs");
        // The round trip restores every value bit for bit.
        In again;
        again.data = out.data;
        again.piece = 256;
        for (int i = 0; i < N_PARAMS; ++i) pl.k.par[i].store(before[i]);
        FZ_CHECK(st->load(p, &again.s), "the saved state was refused");
        for (int i = 0; i < N_PARAMS; ++i)
            FZ_CHECK(sameBits(pl.k.par[i].load(), want[i]), "param %d after the round trip", i);
    }
    return 0;
}
