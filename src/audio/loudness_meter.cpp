/*
 * Loudness is measured in two ways. The scan decodes a whole file, or evenly spaced slices of a
 * long one, and leaves filtering and gating to libebur128. The running meter does its own
 * arithmetic: measure() joins neighbouring frames into pairs, runPairs() filters them and cuts the
 * run at block borders, and endBlock() turns the last four block energies into a momentary
 * loudness and decides whether it enters the average. Filter states, the half-filled block and an
 * odd last frame persist between calls, so a meter must be fed one stream in order.
 */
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
// heardSeconds() in the header multiplies by its own 0.1, so the two have to change together.
constexpr double kBlockSeconds = 0.1;
constexpr double kMemorySeconds = 10.0;  // the average's time constant
// A file longer than twice the slices together is measured on them.
constexpr int kSlices = 10;
constexpr double kSliceSeconds = 60.0;

}  // namespace

double dbToGain(double db) { return std::pow(10.0, db / 20.0); }
// A gain of 0 gives minus infinity.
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
    // With 44.1 kHz stereo floats a slice is 2,646,000 frames of 8 bytes, so slicing starts above
    // 423,360,000 bytes, which is 20 minutes. An unknown length is read straight through, since
    // slices cannot be placed in it.
    const bool sliced = length != al::LengthUnknown && length > uint64_t(kSlices) * sliceBytes * 2;
    std::vector<float> buffer(size_t(info.channels) * 8192);
    bool failed = false;
    for (int slice = 0; slice < (sliced ? kSlices : 1) && !failed; ++slice) {
        uint64_t left = sliced ? sliceBytes : ~uint64_t(0);
        if (sliced) {
            // Nine equal steps put the first slice at the start and the last one against the end:
            // in a one-hour file they begin about 393 s apart. The last division and
            // multiplication round down to a whole frame, without which the channels would be read
            // out of step.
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
                // The end of the data can arrive as an error too; any other error discards the
                // whole measurement.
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
    // The abort flag is read again because the loop above also ends on it, and a partly read file
    // must not pass for a measured one.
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
    // Reached after success, failure and abort alike, so the state and the stream are released on
    // each of these paths.
    ebur128_destroy(&st);
    al::streamFree(src);
    return result;
}

RunningLoudness::RunningLoudness(int rate, int channels)
    : rate_((rate > 0 ? rate : 44100) / 2),
      channels_(std::max(channels, 0)),
      states_(size_t(channels_) * 4, 0.0),
      weights_(size_t(channels_), 1.0),
      pair_(size_t(channels_) * 2, 0.0f),
      blockFrames_(uint64_t(kBlockSeconds * rate_)),
      momentary_(-HUGE_VAL) {
    // BS.1770's two stages, for this rate (the formulas libebur128 uses).
    double f0 = 1681.974450955533, q = 0.7071752369554196;
    const double gainDb = 3.999843853973347;
    // The coefficients are computed for rate_, the halved rate, because the filters run on
    // averaged pairs. At 44100 Hz that is 22050, and a block is 2205 pairs.
    double k = std::tan(M_PI * f0 / rate_);
    const double vh = std::pow(10.0, gainDb / 20.0), vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    shelf_ = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
              2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    f0 = 38.13547087602444, q = 0.5003270373238773;
    k = std::tan(M_PI * f0 / rate_);
    a0 = 1.0 + k / q + k * k;
    highPass_ = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    // 5.1 as libebur128 lays it out: L R C LFE Ls Rs.
    if (channels_ == 6) {
        weights_[3] = 0;
        weights_[4] = weights_[5] = 1.41;
    }
}

namespace {

// Filters `pairs` pairs of frames (their average) of CH channels from `in`
// through both stages, adding the weighted squares to `sum`.  The states
// stay in registers for the run.
template <int CH>
void filterPairs(const float* in, uint64_t pairs, const double (&sh)[5], const double (&hp)[5],
                 double* states, const double* weight, double& sum) {
    double s1[CH], s2[CH], r1[CH], r2[CH];
    // Four values per channel: the shelf's two, then the high-pass's two. The general case in
    // runPairs() uses the same layout.
    for (int c = 0; c < CH; ++c) s1[c] = states[4 * c], s2[c] = states[4 * c + 1], r1[c] = states[4 * c + 2], r2[c] = states[4 * c + 3];
    double acc = 0;
    for (uint64_t p = 0; p < pairs; ++p, in += 2 * CH) {
        for (int c = 0; c < CH; ++c) {
            // Transposed direct form II, one stage after the other.
            const double x = 0.5 * (double(in[c]) + double(in[CH + c]));
            const double y = sh[0] * x + s1[c];
            // s1 takes the old s2, so it has to be updated before s2 is overwritten; r1 and r2
            // follow the same order.
            s1[c] = sh[1] * x - sh[3] * y + s2[c];
            s2[c] = sh[2] * x - sh[4] * y;
            const double z = hp[0] * y + r1[c];
            r1[c] = hp[1] * y - hp[3] * z + r2[c];
            r2[c] = hp[2] * y - hp[4] * z;
            acc += weight[c] * z * z;
        }
    }
    sum += acc;
    for (int c = 0; c < CH; ++c) states[4 * c] = s1[c], states[4 * c + 1] = s2[c], states[4 * c + 2] = r1[c], states[4 * c + 3] = r2[c];
}

}  // namespace

void RunningLoudness::measure(const float* buffer, uint32_t frames, int channels) {
    // Another channel count would index past the states and weights, which were sized in the
    // constructor.
    if (channels != channels_ || channels_ == 0) return;
    const size_t ch = size_t(channels);
    const double sh[5] = {shelf_.b0, shelf_.b1, shelf_.b2, shelf_.a1, shelf_.a2};
    const double hp[5] = {highPass_.b0, highPass_.b1, highPass_.b2, highPass_.a1, highPass_.a2};
    while (frames > 0) {
        // A pair split between two buffers: its first frame was kept.
        if (haveCarry_) {
            for (size_t c = 0; c < ch; ++c) pair_[ch + c] = buffer[c];
            runPairs(pair_.data(), 1, sh, hp);
            haveCarry_ = false;
            buffer += ch;
            --frames;
            continue;
        }
        // An odd frame waits for the next buffer. With two buffers of 1025 frames, the first gives
        // 512 pairs and leaves one frame; the second completes that pair and gives 512 more.
        if (frames == 1) {
            std::copy(buffer, buffer + ch, pair_.begin());
            haveCarry_ = true;
            return;
        }
        const uint64_t pairs = std::min<uint64_t>(frames / 2, blockFrames_ - inBlock_);
        runPairs(buffer, pairs, sh, hp);
        buffer += 2 * pairs * ch;
        frames -= uint32_t(2 * pairs);
    }
}

void RunningLoudness::runPairs(const float* in, uint64_t pairs, const double (&sh)[5], const double (&hp)[5]) {
    while (pairs > 0) {
        // A run stops at the block border so that blockSum_ never mixes two blocks; the rest goes
        // round the loop again.
        const uint64_t n = std::min<uint64_t>(pairs, blockFrames_ - inBlock_);
        switch (channels_) {
            case 1: filterPairs<1>(in, n, sh, hp, states_.data(), weights_.data(), blockSum_); break;
            case 2: filterPairs<2>(in, n, sh, hp, states_.data(), weights_.data(), blockSum_); break;
            default:
                // The same arithmetic as filterPairs(), for channel counts known only at run time.
                // A change to one has to be made in the other.
                for (uint64_t p = 0; p < n; ++p)
                    for (int c = 0; c < channels_; ++c) {
                        double* st = states_.data() + 4 * c;
                        const double x = 0.5 * (double(in[2 * p * size_t(channels_) + size_t(c)]) +
                                                double(in[(2 * p + 1) * size_t(channels_) + size_t(c)]));
                        const double y = sh[0] * x + st[0];
                        st[0] = sh[1] * x - sh[3] * y + st[1];
                        st[1] = sh[2] * x - sh[4] * y;
                        const double z = hp[0] * y + st[2];
                        st[2] = hp[1] * y - hp[3] * z + st[3];
                        st[3] = hp[2] * y - hp[4] * z;
                        blockSum_ += weights_[size_t(c)] * z * z;
                    }
                break;
        }
        in += 2 * n * size_t(channels_);
        pairs -= n;
        inBlock_ += n;
        if (inBlock_ == blockFrames_) endBlock();
    }
}

void RunningLoudness::endBlock() {
    // Slot blocksSeen_ % 4 holds the oldest block, so each new one replaces it and the window
    // moves on by 100 ms.
    lastBlocks_[blocksSeen_ % 4] = blockSum_ / double(inBlock_);
    ++blocksSeen_;
    inBlock_ = 0;
    blockSum_ = 0;
    // Silence would leave the filters' states to decay into denormals,
    // which are slow on every later sample.
    for (double& v : states_)
        if (std::fabs(v) < 1e-20) v = 0;
    // Until four blocks are in, the window is not full and momentary_ stays at minus infinity.
    if (blocksSeen_ < 4) return;
    const double energy = (lastBlocks_[0] + lastBlocks_[1] + lastBlocks_[2] + lastBlocks_[3]) / 4;
    // The offset is the one in the BS.1770 loudness formula: an energy of 0.01 gives -20.691 LUFS.
    momentary_ = energy > 0 ? -0.691 + 10.0 * std::log10(energy) : -HUGE_VAL;
    const double m = momentary_;
    // Such a block leaves quietRun_ as it is, neither lengthening the quiet run nor breaking it.
    if (!std::isfinite(m) || m < kAbsoluteGate) return;
    // The increment comes last so that it happens only for a block under the relative gate. With
    // an average of -20, blocks at -35 are dropped 79 times and the 80th is counted, as are those
    // after it until one reaches the gate, which sinks with the average.
    if (blocks_ > 0 && m < average_ + kRelativeGate && ++quietRun_ < kQuietProgrammeBlocks) return;
    if (m >= average_ + kRelativeGate) quietRun_ = 0;
    ++blocks_;
    // The first 100 blocks form a plain mean: -20 followed by -24 gives a weight of 1/2 and an
    // average of -22. From then on the weight stays at 0.01.
    const double alpha = std::max(1.0 / double(blocks_), kBlockSeconds / kMemorySeconds);
    average_ += (m - average_) * alpha;
}

// average_ starts at 0, which would read as a very loud programme, so it is withheld until a block
// has counted.
double RunningLoudness::loudness() const { return blocks_ > 0 ? average_ : -HUGE_VAL; }
