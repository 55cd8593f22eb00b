// Skip silence: drops the long gaps of a decoded signal before the tempo
// processor sees it.
//
// The signal is judged in blocks of 10 ms.  A block is silent when its
// level lies far enough below the programme level (a running peak of the
// recent blocks) and no sound came in the hold time before it, so the
// fading end of a word is never taken for silence.  A run of silent blocks
// longer than the level's minimum gap keeps the level's share of it, half
// after the sound before and half before the sound after; the middle is
// left out, with a short fade-out and fade-in at the cut so no click is
// heard.  A delay line holds the signal back until a gap is known to be
// long (at most the minimum gap less the kept head, 0.7 s at Mild).
//
// Threads: made, and read for its counters, on any thread (the GUI's);
// setLevel and savedFrames may be called from any thread at any time (they
// are atomics).  Everything of al::FrameCutter runs on the thread pulling
// the decoding channel under its lock, allocates nothing and takes no
// lock: the ring is sized when the object is made.
#pragma once

#include "audiolib/audiolib.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Levels: 0 Off (nothing is cut, the delay is one block), 1 Mild,
// 2 Medium, 3 Strong.  Out-of-range values count as Off.
inline constexpr int kSkipSilenceLevels = 4;

struct SkipSilenceParams {
    double minGapSeconds;  // a gap is cut only when longer than this
    double keepSeconds;    // what is left of a gap that is cut
};
// The parameters of level 1..3; Off has a minimum gap no gap reaches.
SkipSilenceParams skipSilenceParams(int level);

class SilenceSkipper final : public al::FrameCutter {
public:
    // `rate` Hz (at least 100) and `channels` (1..64) of the decoding
    // channel the object will sit on.
    SilenceSkipper(int rate, int channels, int level);

    void setLevel(int level) { level_.store(level, std::memory_order_relaxed); }
    int level() const { return level_.load(std::memory_order_relaxed); }
    // Input frames left out since the object was made (seeks do not reset
    // it).  Counted when frames are left out, which is some way ahead of
    // when the cut is heard.
    int64_t savedFrames() const { return saved_.load(std::memory_order_relaxed); }
    int rate() const { return rate_; }

    // Frames push() takes now (0 after finish()).
    size_t room() const;
    // Copies in `frames` frames (at most room()).
    void push(const float* in, size_t frames);

    // al::FrameCutter.
    float* writeArea(size_t& frames) override;
    void commit(size_t frames) override;
    void finish() override;
    size_t pull(float* out, size_t frames) override;
    void reset() override;
    int64_t droppedBefore(int64_t outFrame) const override;

private:
    struct Cut {
        int64_t outAt;  // output frame the cut lies before
        int64_t total;  // frames dropped up to and at this cut
    };

    void analyse(int64_t block);
    void decideReady();
    bool dropOf(int64_t block, int level) const;
    void decide(int64_t block, int level);
    void addCut(int64_t outAt, int64_t frames);
    float* blockData(int64_t block) { return &ring_[size_t(block % ringBlocks_) * blockFrames_ * channels_]; }
    size_t delayBlocks(int level) const;

    const int rate_;
    const size_t channels_;
    const size_t blockFrames_;  // 10 ms
    const size_t fadeFrames_;   // 5 ms
    size_t ringBlocks_ = 0;
    std::atomic<int> level_;
    std::atomic<int64_t> saved_{0};

    std::vector<float> ring_;  // ringBlocks_ blocks of interleaved frames
    // Per block of the ring: judged silent, first block of its silent run,
    // and the range of frames kept once decided.
    std::vector<uint8_t> silent_;
    std::vector<int64_t> runStart_;
    std::vector<uint32_t> keepFrom_, keepTo_;

    // Counts since the last reset, in the input's frames and blocks.
    int64_t inFrames_ = 0;      // pushed
    int64_t readFrame_ = 0;     // next input frame pull() looks at
    int64_t decided_ = 0;       // blocks whose kept range is set
    bool nextDrop_ = false;     // the drop decision of block decided_, made ahead
    bool nextDropKnown_ = false;
    bool prevDrop_ = false;     // of block decided_ - 1
    bool finished_ = false;
    int64_t outFrames_ = 0;     // frames kept by the decisions so far

    // Level judgement.
    double programmeDb_ = -20.0;
    int holdLeft_ = 0;

    std::vector<Cut> cuts_;  // ring
    size_t cutCount_ = 0;    // ever added since the reset
    int64_t droppedTotal_ = 0;
    int64_t forgotten_ = 0;  // total of the newest cut pushed out of the ring
};
