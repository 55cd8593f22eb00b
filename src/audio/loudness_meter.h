// Loudness as EBU R128 measures it (libebur128): of a whole file, read ahead
// of playback, and of what plays, measured as it goes.
//
// Units: loudness in LUFS, gains in dB, peaks as linear sample values
// (1 = full scale).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// What a scan of a whole file found.
struct FileLoudness {
    bool measured = false;      // false: unreadable, cancelled, or silent throughout
    double integratedLufs = 0;  // gated integrated loudness
    double peak = 0;            // highest sample
};

// Decodes the local file at `path` from start to end and measures it; a
// file longer than 20 minutes is measured on ten minutes spread evenly over
// it.  Runs
// on any thread but the mixer's (it decodes as fast as it can; give it a
// worker); returns soon after `abort` is set, unmeasured.  A file that does
// not decode, or holds nothing above the absolute gate (silence), comes back
// unmeasured.
FileLoudness scanFileLoudness(const std::string& path, const std::atomic<bool>& abort);

// The loudness of a programme as it plays: every 100 ms the momentary
// loudness (the last 400 ms, K-weighted as BS.1770 and libebur128 weigh
// it) is taken, and the blocks that are not pauses are averaged (in LUFS).
// A block is a pause when it lies under -50 LUFS, or more than 10 LU under
// what has been heard so far, so silence and room tone between sentences
// never count; only when the quieter blocks go on for eight seconds are
// they taken for a quieter programme, and counted.  The first ten seconds
// count alike; after that the average forgets with a time constant of ten
// seconds, so a programme that gets louder or quieter is followed, slowly.
//
// It runs on every buffer a stream plays, so it is made cheap: the signal
// is measured at half its rate (each pair of frames averaged, which counts
// what lies above a quarter of the rate a little less), through the two
// K-weighting filters of the standard per channel, and the 400 ms window
// is the sum of the last four 100 ms blocks.
//
// Made on the GUI thread (its filters are allocated there); measure() then
// runs on the mixer thread without allocating or locking.
class RunningLoudness {
public:
    RunningLoudness(int rate, int channels);

    int channels() const { return channels_; }

    // Adds `frames` interleaved frames of `channels` channels (ignored when
    // that is not the count it was made for).
    void measure(const float* buffer, uint32_t frames, int channels);
    // True once a block that is not a pause has been heard.
    bool known() const { return blocks_ > 0; }
    // The programme's loudness so far (LUFS); meaningful when known().
    double loudness() const;
    // The momentary loudness of the last 400 ms (LUFS; -inf before 400 ms
    // have been heard, or in silence).
    double momentary() const { return momentary_; }
    // Seconds of programme (blocks that are not pauses) counted so far.
    double heardSeconds() const { return double(blocks_) * 0.1; }

private:
    struct Filter {
        double b0, b1, b2, a1, a2;
    };
    // Filters `pairs` pairs of frames, ending blocks on the way.
    void runPairs(const float* in, uint64_t pairs, const double (&shelf)[5], const double (&highPass)[5]);
    void endBlock();

    int rate_, channels_;  // rate_: the measure's, half the stream's
    Filter shelf_{}, highPass_{};
    std::vector<double> states_;   // per channel: the two filters' states
    std::vector<double> weights_;  // per channel: its share of the sum (LFE 0, surrounds 1.41)
    std::vector<float> pair_;      // a pair split between two buffers
    bool haveCarry_ = false;
    uint64_t blockFrames_;
    uint64_t inBlock_ = 0;     // frames in the block being summed
    double blockSum_ = 0;      // weighted sum of squares of that block
    double lastBlocks_[4] = {0, 0, 0, 0};  // mean squares of the last four
    uint64_t blocksSeen_ = 0;  // every block, pauses included
    double momentary_;
    uint64_t blocks_ = 0;      // blocks counted (not pauses)
    uint64_t quietRun_ = 0;    // blocks in a row under the relative gate
    double average_ = 0;       // LUFS
};

// dB to a linear factor and back.
double dbToGain(double db);
double gainToDb(double gain);
