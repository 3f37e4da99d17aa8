// Fuzz target: text to value for every parameter, with any text a user can type or a
// host can store, and value to text for any double into a buffer of any size. Texts
// are read to a number without fault; a value the host keeps (clamped to the declared
// range) prints a text that reads back inside the range and prints the same text again;
// printed texts are terminated inside the buffer and nothing is written past it.
//
// Input: byte 0 picks the parameter id (modulo 12, so 9 to 11 are ids that do not
// exist), byte 1 the text buffer's size, the rest is the text (it ends at the first
// NUL, as a C string does); its first eight bytes are also printed as a double.
#include "fuzz_input.h"
#include "plugin/plugin.h"

#include <memory>
#include <string>

namespace {

const clap_plugin* instance() {
    static const clap_plugin* p = [] {
        const clap_plugin* q = fz::factory()->create_plugin(fz::factory(), nullptr, "com.ferrowick.korvane-tilt");
        q->init(q);
        return q;
    }();
    return p;
}

const clap_plugin_params* params() {
    static const auto* e =
        static_cast<const clap_plugin_params*>(instance()->get_extension(instance(), CLAP_EXT_PARAMS));
    return e;
}

// value_to_text into a heap buffer of exactly cap bytes, so that a write past it is
// caught; returns the text.
std::string print(clap_id id, double v, uint32_t cap, bool* ok) {
    std::unique_ptr<char[]> buf(new char[cap]);  // a zero-length allocation for cap 0
    if (cap) std::memset(buf.get(), 0x7f, cap);
    *ok = params()->value_to_text(instance(), id, v, buf.get(), cap);
    if (!*ok || !cap) return {};
    FZ_CHECK(std::memchr(buf.get(), '\0', cap), "param %u: text of %.17g not terminated inside %u bytes", id, v,
             cap);
    return std::string(buf.get());
}

std::string printWide(clap_id id, double v) {
    bool ok = false;
    const std::string t = print(id, v, 256, &ok);
    FZ_CHECK(ok, "param %u: value_to_text refused %.17g", id, v);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::Bytes b(data, size);
    const clap_id id = b.u8() % 12;
    const uint32_t cap = b.u8();
    // The text as its own allocation of exactly its length plus the terminator.
    const size_t len = strnlen(reinterpret_cast<const char*>(b.p), b.n);
    std::unique_ptr<char[]> text(new char[len + 1]);
    std::memcpy(text.get(), b.p, len);
    text[len] = '\0';
    double raw = 0.0;
    std::memcpy(&raw, b.p, std::min<size_t>(8, b.n));

    const bool known = id < uint32_t(N_PARAMS);
    double v = -12345.0;
    const bool parsed = params()->text_to_value(instance(), id, text.get(), &v);
    FZ_CHECK(known || !parsed, "param %u: text_to_value accepted an unknown id", id);
    FZ_CHECK(!parsed || std::isfinite(v), "param %u: text read as %.17g", id, v);
    FZ_CHECK(parsed || v == -12345.0, "param %u: a refused text changed the result", id);
    FZ_CHECK(!params()->text_to_value(instance(), id, text.get(), nullptr), "null result accepted");

    // Any double, into a buffer of any size.
    for (double x : {v, raw}) {
        bool ok = false;
        const std::string t = print(id, x, cap, &ok);
        FZ_CHECK(ok == known, "param %u: value_to_text returned %d", id, ok);
        if (ok && cap) FZ_CHECK(t.size() < cap, "param %u: text longer than its buffer", id);
    }
    if (!known) return 0;

    // A value the host keeps, printed, read back and printed again.
    clap_param_info info{};
    FZ_CHECK(params()->get_info(instance(), id, &info), "no info for %u", id);
    const double kept = clampParam(int32_t(id), v);
    FZ_CHECK(kept >= info.min_value && kept <= info.max_value, "clamped %.17g is out of range", v);
    const std::string t1 = printWide(id, kept);
    double back = -12345.0;
    FZ_CHECK(params()->text_to_value(instance(), id, t1.c_str(), &back), "own text refused");
    FZ_CHECK(back >= info.min_value && back <= info.max_value, "param %u: text \"%s\" reads back as %.17g", id,
             t1.c_str(), back);
    const std::string t2 = printWide(id, back);
    FZ_CHECK(t1 == t2, "param %u: %.17g prints \"%s\", which reads back as %.17g, printed \"%s\"", id, kept, t1.c_str(),
             back, t2.c_str());
    return 0;
}
