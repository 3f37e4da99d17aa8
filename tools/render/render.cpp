// The streaming render (see render.h). Memory is a few blocks, whatever the length.
#include "tools/render/render.h"

#include "tools/render/fail.h"
#include "tools/render/interrupt.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace kvr {

RenderStats renderFile(Instance& inst, SndIn& in, SndOut& out, const RenderOpts& o,
                       const std::function<void(uint64_t)>& onBlock) {
    RenderStats st;
    const uint32_t ch = uint32_t(in.info.channels);
    st.channels = ch;
    st.rate = double(in.info.samplerate);
    // A mono file goes through mono ports; a plug-in that cannot be configured gets the
    // channel on both sides of its stereo ports, and we keep the left.
    st.monoPorts = ch == 1 && instConfigure(inst, 1);
    if (!st.monoPorts) instConfigure(inst, 2);
    const uint32_t portCh = st.monoPorts ? 1 : 2;

    const size_t B = o.block;
    std::vector<float> inter(B * ch), outInter(B * ch);
    std::vector<float> inBuf(B * 2), outBuf(B * 2);
    float* inCh[2] = {inBuf.data(), inBuf.data() + B};
    float* outCh[2] = {outBuf.data(), outBuf.data() + B};

    instStart(inst, st.rate, o.block);
    const auto t0 = std::chrono::steady_clock::now();

    // One block through the plug-in: frames of `inter` in, frames of `outInter` out.
    auto run = [&](size_t n) {
        for (uint32_t c = 0; c < portCh; ++c) {
            const uint32_t src = std::min(c, ch - 1);
            for (size_t i = 0; i < n; ++i) inCh[c][i] = inter[i * ch + src];
        }
        instProcess(inst, inCh, outCh, portCh, uint32_t(n));
        float blockPeak = 0.0f;
        for (uint32_t c = 0; c < ch; ++c) {
            float pk = st.peakOut[c];
            for (size_t i = 0; i < n; ++i) {
                const float y = outCh[c][i];
                outInter[i * ch + c] = y;
                pk = std::max(pk, std::fabs(y));
                blockPeak = std::max(blockPeak, std::fabs(y));
            }
            st.peakOut[c] = pk;
        }
        sndWrite(out, outInter.data(), n);
        return blockPeak;
    };

    size_t n = 0;
    while ((n = sndRead(in, inter.data(), B)) > 0) {
        checkInterrupt();
        for (uint32_t c = 0; c < ch; ++c)
            for (size_t i = 0; i < n; ++i) st.peakIn[c] = std::max(st.peakIn[c], std::fabs(inter[i * ch + c]));
        run(n);
        st.frames += n;
        onBlock(st.frames);
    }

    std::fill(inter.begin(), inter.end(), 0.0f);
    const bool autoTail = o.tail < 0.0;
    const uint64_t tailMax = uint64_t(std::llround((autoTail ? TAIL_MAX_SECONDS : o.tail) * st.rate));
    const uint64_t quietNeed = uint64_t(std::llround(TAIL_QUIET_SECONDS * st.rate));
    uint64_t quiet = 0;
    while (st.tailFrames < tailMax && !(autoTail && quiet >= quietNeed)) {
        checkInterrupt();
        const size_t k = size_t(std::min<uint64_t>(B, tailMax - st.tailFrames));
        const float pk = run(k);
        quiet = pk < TAIL_QUIET ? quiet + k : 0;
        st.tailFrames += k;
    }
    st.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    instStop(inst);
    return st;
}

}  // namespace kvr
