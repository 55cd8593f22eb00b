// Whole-buffer sample-rate conversion with swresample.
#include "audiolib/audiolib.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <memory>

namespace al {

namespace {

// Converts a whole interleaved float buffer to another sample rate in one call. The input goes
// through swresample in pieces, the filter's initial delay is cut off and its tail drained, so the
// result lines up with the input and has exactly the rescaled length. The output vector is
// replaced only on success, and each return sets the last error.
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

}  // namespace

bool resampleAudio(const float* in, size_t frames, int channels, int fromRate, int toRate, std::vector<float>& out) {
    constexpr int kMaxRate = 1000000;
    if (channels < 1 || channels > 64 || fromRate < 1 || toRate < 1 || fromRate > kMaxRate || toRate > kMaxRate ||
        (frames > 0 && !in)) {
        setLastError(Error::IllegalParam);
        return false;
    }
    const size_t ch = size_t(channels);
    if (fromRate == toRate || frames == 0) {
        out.assign(in, in + frames * ch);
        setLastError(Error::Ok);
        return true;
    }
    // Rounds to the nearest frame: 1000 frames from 44100 to 48000 are 1088.4, so 1088.
    const int64_t wanted = av_rescale_rnd(int64_t(frames), toRate, fromRate, AV_ROUND_NEAR_INF);

    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    SwrContext* raw = nullptr;
    const int made = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, toRate, &layout, AV_SAMPLE_FMT_FLT,
                                         fromRate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    // Takes ownership before the checks, so a context that fails to initialise is freed as well.
    std::unique_ptr<SwrContext, SwrFree> swr(raw);
    if (made < 0 || !swr || swr_init(swr.get()) < 0) {
        setLastError(Error::Memory);
        return false;
    }
    // The filter's delay, in output frames: what comes out first belongs
    // before the input's first frame and is dropped.
    int64_t skip = swr_get_delay(swr.get(), toRate);

    std::vector<float> result;
    result.reserve(size_t(wanted) * ch);
    std::vector<float> chunk;
    auto take = [&](const float* src, int count) -> bool {
        const int cap = swr_get_out_samples(swr.get(), count);
        if (cap < 0) return false;
        // One frame more than the estimate keeps the buffer non-empty when `cap` is 0, and matches
        // the `cap + 1` passed below.
        chunk.resize(size_t(cap) * ch + ch);
        uint8_t* dst = reinterpret_cast<uint8_t*>(chunk.data());
        const uint8_t* from = reinterpret_cast<const uint8_t*>(src);
        // A null source tells swresample to flush what it still holds.
        const int got = swr_convert(swr.get(), &dst, cap + 1, src ? &from : nullptr, count);
        if (got < 0) return false;
        // The delay may span several calls: with 16 frames to skip and 10 delivered, this call
        // drops 10 and the next 6.
        int first = int(std::min<int64_t>(skip, got));
        skip -= first;
        result.insert(result.end(), chunk.begin() + long(size_t(first) * ch), chunk.begin() + long(size_t(got) * ch));
        return true;
    };
    // Pieces keep the count within int and the scratch buffer small: 100000 frames go in as 65536
    // and 34464.
    constexpr size_t kPiece = 1 << 16;
    for (size_t at = 0; at < frames; at += kPiece) {
        if (!take(in + at * ch, int(std::min(kPiece, frames - at)))) {
            setLastError(Error::Memory);
            return false;
        }
    }
    // Drain the filter's tail; the result then ends where the input did.
    for (int rounds = 0; rounds < 64 && int64_t(result.size() / ch) < wanted; ++rounds) {
        const size_t before = result.size();
        if (!take(nullptr, 0)) {
            setLastError(Error::Memory);
            return false;
        }
        // A round that adds nothing ends the draining early.
        if (result.size() == before) break;
    }
    // Cuts any surplus, or pads with silence if the filter gave too little.
    result.resize(size_t(wanted) * ch, 0.0f);
    out = std::move(result);
    setLastError(Error::Ok);
    return true;
}

}  // namespace al
