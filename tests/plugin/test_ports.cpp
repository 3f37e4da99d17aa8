// The audio ports as declared to the host, their configuration between mono and
// stereo (all requests of a list or none), and the latency.
#include "util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// "<channels> <type>" of a port as the host reads it.
std::string port(th::Instance& in, bool input) {
    clap_audio_port_info info;
    // Filled with a nonzero pattern so that a field the plugin forgets to write cannot pass as a
    // zero, for example as the expected id 0.
    std::memset(&info, 0x77, sizeof(info));
    // A refused index comes back as text that no expected layout equals, so the caller's
    // comparison fails and shows the reason.
    if (!in.ports->get(in.p, 0, input, &info)) return "<false>";
    EXPECT_EQ(info.id, 0u);
    EXPECT_STREQ(info.name, input ? "Input" : "Output");
    EXPECT_EQ(info.flags, CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_EQ(info.in_place_pair, CLAP_INVALID_ID);
    // Checked before the text is joined, because appending a null C string is undefined.
    if (!info.port_type) return "<null type>";
    return std::to_string(info.channel_count) + " " + info.port_type;
}

// Each test gets its own host and instance. The host is declared first because the instance is
// built with a pointer to it and must be destroyed before it.
struct PortsTest : ::testing::Test {
    th::Host h;
    th::Instance in{bundle().factory, &h.host};
    // A fatal failure here makes gtest skip the test body, so the tests may use the three
    // extension tables without checking them again.
    void SetUp() override {
        ASSERT_NE(in.ports, nullptr);
        ASSERT_NE(in.cap, nullptr);
        ASSERT_NE(in.latency, nullptr);
    }
};

clap_audio_port_configuration_request req(bool input, uint32_t index, uint32_t channels, const char* type) {
    clap_audio_port_configuration_request r{};
    r.is_input = input;
    r.port_index = index;
    r.channel_count = channels;
    r.port_type = type;
    r.port_details = nullptr;
    return r;
}

}  // namespace

TEST_F(PortsTest, DefaultLayout) {
    EXPECT_EQ(in.ports->count(in.p, true), 1u);
    EXPECT_EQ(in.ports->count(in.p, false), 1u);
    EXPECT_EQ(port(in, true), "2 stereo");
    EXPECT_EQ(port(in, false), "2 stereo");
    clap_audio_port_info info;
    // One port per direction makes 1 the first index out of range; the largest value would catch a
    // bounds check that overflows, such as index + 1.
    for (uint32_t index : {1u, 2u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(in.ports->get(in.p, index, true, &info)) << index;
        EXPECT_FALSE(in.ports->get(in.p, index, false, &info)) << index;
    }
    EXPECT_EQ(in.latency->get(in.p), 0u);
}

TEST_F(PortsTest, Configuration) {
    struct Case {
        const char* what;
        std::vector<clap_audio_port_configuration_request> reqs;
        bool ok;
        const char* input;
        const char* output;
    };
    // A null type leaves the channel count to decide alone, while a given type must agree with it.
    // Refused rows expect the default layout on both sides, even when the list also holds valid
    // requests.
    const Case cases[] = {
        {"mono input", {req(true, 0, 1, "mono")}, true, "1 mono", "2 stereo"},
        {"mono output, null type", {req(false, 0, 1, nullptr)}, true, "2 stereo", "1 mono"},
        {"both mono", {req(true, 0, 1, "mono"), req(false, 0, 1, "mono")}, true, "1 mono", "1 mono"},
        {"stereo in, mono out", {req(true, 0, 2, "stereo"), req(false, 0, 1, nullptr)}, true, "2 stereo", "1 mono"},
        {"empty list", {}, true, "2 stereo", "2 stereo"},
        {"count 2 typed mono", {req(true, 0, 2, "mono")}, false, "2 stereo", "2 stereo"},
        {"count 1 typed stereo", {req(false, 0, 1, "stereo")}, false, "2 stereo", "2 stereo"},
        {"count 3", {req(true, 0, 3, nullptr)}, false, "2 stereo", "2 stereo"},
        {"count 0", {req(true, 0, 0, nullptr)}, false, "2 stereo", "2 stereo"},
        {"port index 1", {req(true, 1, 1, "mono")}, false, "2 stereo", "2 stereo"},
        {"surround type", {req(true, 0, 2, "surround")}, false, "2 stereo", "2 stereo"},
        {"type compared byte-wise", {req(true, 0, 1, "Mono")}, false, "2 stereo", "2 stereo"},
        {"one bad request spoils the list",
         {req(true, 0, 1, "mono"), req(false, 0, 1, "mono"), req(false, 1, 2, nullptr)},
         false,
         "2 stereo",
         "2 stereo"},
        {"later request for the same port wins",
         {req(true, 0, 1, nullptr), req(true, 0, 2, nullptr)},
         true,
         "2 stereo",
         "2 stereo"},
    };
    for (const Case& c : cases) {
        // Every row starts from a new instance, so a layout applied by one row cannot hide a wrong
        // result in the next.
        th::Host h2;
        th::Instance fresh(bundle().factory, &h2.host);
        // The empty list is passed as a null pointer with count 0, which must succeed and change
        // nothing.
        const clap_audio_port_configuration_request* list = c.reqs.empty() ? nullptr : c.reqs.data();
        const uint32_t n = uint32_t(c.reqs.size());
        // The query and the real call must give the same verdict. For refused rows the ports read
        // afterwards also show that neither call left a partial change.
        EXPECT_EQ(fresh.cap->can_apply_configuration(fresh.p, list, n), c.ok) << c.what;
        EXPECT_EQ(fresh.cap->apply_configuration(fresh.p, list, n), c.ok) << c.what;
        EXPECT_EQ(port(fresh, true), c.input) << c.what;
        EXPECT_EQ(port(fresh, false), c.output) << c.what;
    }
}

// The draft id is the same table: configuring through it shows in the ports.
TEST_F(PortsTest, DraftIdConfigures) {
    auto* draft = static_cast<const clap_plugin_configurable_audio_ports*>(
        in.p->get_extension(in.p, "clap.configurable-audio-ports.draft1"));
    // Compares addresses, not contents: both ids must lead to the very same table.
    ASSERT_EQ(draft, in.cap);
    const auto r = req(false, 0, 1, "mono");
    EXPECT_TRUE(draft->apply_configuration(in.p, &r, 1));
    EXPECT_EQ(port(in, false), "1 mono");
    // The layout is not part of the state.
    EXPECT_EQ(in.save().find("mono"), std::string::npos);
}
