// Loudness as EBU R128 measures it (libebur128): of a whole file, read ahead
// of playback, and of what plays, measured as it goes.
//
// Units: loudness in LUFS, gains in dB, peaks as linear sample values
// (1 = full scale).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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
// loudness (the last 400 ms) is taken, and the blocks that are not pauses
// are averaged (in LUFS).  A block is a pause when it lies under -50 LUFS,
// or more than 10 LU under what has been heard so far, so silence and room
// tone between sentences never count; only when the quieter blocks go on
// for eight seconds are they taken for a quieter programme, and counted.
// The first ten seconds count alike; after that the average forgets with a
// time constant of ten seconds, so a programme that gets louder or quieter
// is followed, slowly.
//
// Made on the GUI thread (the measure's buffers are allocated there);
// measure() then runs on the mixer thread without allocating or locking.
class RunningLoudness {
public:
    RunningLoudness(int rate, int channels);
    ~RunningLoudness();
    RunningLoudness(const RunningLoudness&) = delete;
    RunningLoudness& operator=(const RunningLoudness&) = delete;

    // False when libebur128 could not be set up for this format: measure()
    // then does nothing and nothing is ever known.
    bool usable() const { return state_ != nullptr; }
    int channels() const { return channels_; }

    // Adds `frames` interleaved frames of `channels` channels (ignored when
    // that is not the count it was made for).
    void measure(const float* buffer, uint32_t frames, int channels);
    // True once a block that is not a pause has been heard.
    bool known() const { return blocks_ > 0; }
    // The programme's loudness so far (LUFS); meaningful when known().
    double loudness() const;
    // Seconds of programme (blocks that are not pauses) counted so far.
    double heardSeconds() const { return blocks_ * 0.1; }
    // Starts again, as for a new programme (mixer thread; no allocation).
    void reset();

private:
    void* state_ = nullptr;  // the libebur128 state
    int rate_, channels_;
    uint64_t fed_ = 0;        // frames since the last reset
    uint64_t sinceBlock_ = 0; // frames since the last block was taken
    uint64_t blocks_ = 0;     // blocks counted (not pauses)
    uint64_t quietRun_ = 0;   // blocks in a row under the relative gate
    double average_ = 0;      // LUFS
};

// dB to a linear factor and back.
double dbToGain(double db);
double gainToDb(double gain);
