#include "audio/loudness_meter.h"

#include "audiolib/audiolib.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kAbsoluteGate = -50.0;  // LUFS: quieter is a pause
constexpr double kRelativeGate = -10.0;  // LU under the programme so far
// Blocks under the relative gate for this long in a row are a quieter
// programme rather than a pause, and count again.
constexpr uint64_t kQuietProgrammeBlocks = 80;
constexpr double kBlockSeconds = 0.1;
constexpr double kWindowSeconds = 0.4;   // the momentary window
constexpr double kMemorySeconds = 10.0;  // the average's time constant
// A file longer than twice the slices together is measured on them.
constexpr int kSlices = 10;
constexpr double kSliceSeconds = 60.0;

ebur128_state* ebur(void* p) { return static_cast<ebur128_state*>(p); }


}  // namespace

double dbToGain(double db) { return std::pow(10.0, db / 20.0); }
double gainToDb(double gain) { return 20.0 * std::log10(gain); }

FileLoudness scanFileLoudness(const std::string& path, const std::atomic<bool>& abort) {
    FileLoudness result;
    const al::Handle src = al::streamCreateFile(path, al::StreamDecode | al::SampleFloat);
    if (!src) return result;
    al::ChannelInfo info;
    ebur128_state* st = nullptr;
    if (al::channelGetInfo(src, info) && info.channels > 0 && info.freq > 0)
        st = ebur128_init(unsigned(info.channels), unsigned(info.freq),
                          EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM | EBUR128_MODE_SAMPLE_PEAK);
    if (!st) {
        al::streamFree(src);
        return result;
    }
    // A long file (an audiobook) is measured on slices spread over it: its
    // loudness does not change from hour to hour, and a whole decode would
    // take minutes of a core.
    const uint64_t frameBytes = uint64_t(info.channels) * sizeof(float);
    const uint64_t length = al::channelGetLength(src);
    const uint64_t sliceBytes = uint64_t(kSliceSeconds * info.freq) * frameBytes;
    const bool sliced = length != al::LengthUnknown && length > uint64_t(kSlices) * sliceBytes * 2;
    std::vector<float> buffer(size_t(info.channels) * 8192);
    bool failed = false;
    for (int slice = 0; slice < (sliced ? kSlices : 1) && !failed; ++slice) {
        uint64_t left = sliced ? sliceBytes : ~uint64_t(0);
        if (sliced) {
            const uint64_t at = (length - sliceBytes) / uint64_t(kSlices - 1) * uint64_t(slice) / frameBytes * frameBytes;
            if (!al::channelSetPosition(src, at)) {
                failed = true;
                break;
            }
        }
        while (left > 0 && !abort.load(std::memory_order_relaxed)) {
            const uint32_t want = uint32_t(std::min<uint64_t>(left, buffer.size() * sizeof(float)));
            const uint32_t got = al::channelGetData(src, buffer.data(), want);
            if (got == al::DataError) {
                failed = al::lastError() != al::Error::Ended;
                break;
            }
            if (got == 0) break;
            left -= std::min<uint64_t>(left, got);
            if (ebur128_add_frames_float(st, buffer.data(), got / frameBytes) != EBUR128_SUCCESS) {
                failed = true;
                break;
            }
        }
    }
    double lufs = -HUGE_VAL;
    if (!failed && !abort.load() && ebur128_loudness_global(st, &lufs) == EBUR128_SUCCESS && std::isfinite(lufs) &&
        lufs > kAbsoluteGate) {
        double peak = 0;
        for (unsigned c = 0; c < unsigned(info.channels); ++c) {
            double p = 0;
            if (ebur128_sample_peak(st, c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
        }
        result.measured = true;
        result.integratedLufs = lufs;
        result.peak = peak;
    }
    ebur128_destroy(&st);
    al::streamFree(src);
    return result;
}

RunningLoudness::RunningLoudness(int rate, int channels) : rate_(rate > 0 ? rate : 44100), channels_(channels) {
    if (channels > 0) state_ = ebur128_init(unsigned(channels), unsigned(rate_), EBUR128_MODE_M);
}

RunningLoudness::~RunningLoudness() {
    ebur128_state* st = ebur(state_);
    if (st) ebur128_destroy(&st);
}

void RunningLoudness::reset() {
    fed_ = sinceBlock_ = blocks_ = quietRun_ = 0;
    average_ = 0;
    // The momentary window forgets what came before once 400 ms of the new
    // programme have filled it: no block is taken until then.
}

void RunningLoudness::measure(const float* buffer, uint32_t frames, int channels) {
    if (!state_ || channels != channels_ || frames == 0) return;
    const uint64_t block = uint64_t(kBlockSeconds * rate_), window = uint64_t(kWindowSeconds * rate_);
    // Fed in pieces of at most one block, so a long buffer still gives one
    // measure per block.
    while (frames > 0) {
        const uint32_t n = uint32_t(std::min<uint64_t>(frames, block - sinceBlock_));
        ebur128_add_frames_float(ebur(state_), buffer, n);
        buffer += size_t(n) * size_t(channels);
        frames -= n;
        fed_ += n;
        sinceBlock_ += n;
        if (sinceBlock_ < block) continue;
        sinceBlock_ = 0;
        if (fed_ < window) continue;
        double m = -HUGE_VAL;
        if (ebur128_loudness_momentary(ebur(state_), &m) != EBUR128_SUCCESS || !std::isfinite(m)) continue;
        if (m < kAbsoluteGate) continue;
        if (blocks_ > 0 && m < average_ + kRelativeGate && ++quietRun_ < kQuietProgrammeBlocks) continue;
        if (m >= average_ + kRelativeGate) quietRun_ = 0;
        ++blocks_;
        const double alpha = std::max(1.0 / double(blocks_), kBlockSeconds / kMemorySeconds);
        average_ += (m - average_) * alpha;
    }
}

double RunningLoudness::loudness() const { return blocks_ > 0 ? average_ : -HUGE_VAL; }
