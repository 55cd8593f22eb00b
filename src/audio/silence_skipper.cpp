/*
 * Shortens long silent gaps in interleaved float audio by leaving out their middle. Input enters a
 * ring of 10 ms blocks; each block completed there is measured and marked silent or not, and once
 * enough later blocks are known it is settled how much of it is kept, with fades written straight
 * into the ring. Output copies only the kept part of settled blocks, while a log of cuts maps
 * output frames to the source frames removed before them. finish() settles the last blocks without
 * waiting; after it no input is accepted until reset().
 */
#include "audio/silence_skipper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kBlockSeconds = 0.01;
constexpr double kFadeSeconds = 0.005;
constexpr int kHoldBlocks = 8;            // 80 ms after a sound still counts as sound
constexpr double kBelowProgrammeDb = 30;  // silence lies this far under the programme level
constexpr double kThresholdFloorDb = -70, kThresholdCeilingDb = -35;
constexpr double kProgrammeDecayDb = 0.02;  // per block: 2 dB a second
constexpr double kProgrammeFloorDb = -60;
constexpr size_t kCuts = 512;

struct LevelBlocks {
    int64_t minGap, keepHead, keepTail;
};

// An odd number of kept blocks gives the extra one to the tail: level 2 keeps 35, so 17 at the
// head and 18 at the tail.
LevelBlocks blocksOf(int level) {
    SkipSilenceParams p = skipSilenceParams(level);
    int64_t keep = std::llround(p.keepSeconds / kBlockSeconds);
    int64_t head = keep / 2;
    return {std::llround(p.minGapSeconds / kBlockSeconds), head, keep - head};
}

}  // namespace

SkipSilenceParams skipSilenceParams(int level) {
    switch (level) {
        case 1: return {1.0, 0.6};
        case 2: return {0.5, 0.35};
        case 3: return {0.3, 0.2};
        default: return {1e9, 1e9};
    }
}

SilenceSkipper::SilenceSkipper(int rate, int channels, int level)
    : rate_(std::max(rate, 100)),
      channels_(size_t(std::clamp(channels, 1, 64))),
      blockFrames_(size_t(std::lround(rate_ * kBlockSeconds))),
      fadeFrames_(std::max<size_t>(1, size_t(std::lround(rate_ * kFadeSeconds)))),
      level_(level) {
    size_t most = 0;
    // Sized for the longest delay of all levels, so the ring still suffices when level_ changes.
    for (int l = 1; l < kSkipSilenceLevels; ++l) most = std::max(most, delayBlocks(l));
    // The delay, the block decided ahead, the one being filled, and room
    // for a good piece of input on top.
    ringBlocks_ = most + 8 + 4096 / blockFrames_ + 1;
    ring_.assign(ringBlocks_ * blockFrames_ * channels_, 0.0f);
    silent_.assign(ringBlocks_, 0);
    runStart_.assign(ringBlocks_, 0);
    keepFrom_.assign(ringBlocks_, 0);
    keepTo_.assign(ringBlocks_, 0);
    cuts_.assign(kCuts, Cut{0, 0});
}

// Blocks that must be known past one to settle it: the first block after the kept head has to see
// the gap outgrow minGap, and a later one whether the tail has begun. Level 2: max(50 - 17, 18) =
// 33.
size_t SilenceSkipper::delayBlocks(int level) const {
    if (level < 1 || level >= kSkipSilenceLevels) return 0;
    LevelBlocks b = blocksOf(level);
    return size_t(std::max(b.minGap - b.keepHead, b.keepTail));
}

size_t SilenceSkipper::room() const {
    if (finished_) return 0;
    const int64_t used = inFrames_ - std::min(readFrame_, inFrames_);
    const int64_t cap = int64_t((ringBlocks_ - 1) * blockFrames_);
    return used < cap ? size_t(cap - used) : 0;
}

// The area ends where the ring wraps, so it can be shorter than room(), and a caller with more to
// write asks again after commit().
float* SilenceSkipper::writeArea(size_t& frames) {
    const size_t ringFrames = ringBlocks_ * blockFrames_;
    const size_t at = size_t(inFrames_ % int64_t(ringFrames));
    frames = std::min(room(), ringFrames - at);
    return &ring_[at * channels_];
}

void SilenceSkipper::commit(size_t frames) {
    const int64_t bf = int64_t(blockFrames_);
    const int64_t before = inFrames_ / bf;
    inFrames_ += int64_t(std::min(frames, room()));
    for (int64_t block = before; block < inFrames_ / bf; ++block) analyse(block);
    decideReady();
}

void SilenceSkipper::push(const float* in, size_t frames) {
    // Frames beyond room() are ignored. Without this cap the loop would never end once the ring is
    // full, as writeArea() then gives 0.
    frames = std::min(frames, room());
    while (frames > 0) {
        size_t n = 0;
        float* area = writeArea(n);
        n = std::min(n, frames);
        std::memcpy(area, in, n * channels_ * sizeof(float));
        in += n * channels_;
        frames -= n;
        commit(n);
    }
}

// Blocks must come in order, since the programme level, the hold and the silent run all carry over
// from the block before.
void SilenceSkipper::analyse(int64_t block) {
    const float* d = blockData(block);
    const size_t n = blockFrames_ * channels_;
    // Eight sums side by side, which the compiler keeps in vector lanes.
    float part[8] = {};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (size_t k = 0; k < 8; ++k) part[k] += d[i + k] * d[i + k];
    double sum = 0;
    for (float p : part) sum += double(p);
    for (; i < n; ++i) sum += double(d[i]) * double(d[i]);
    // The tiny addend keeps the logarithm finite: pure zeros give -200 dB.
    const double db = 10.0 * std::log10(sum / double(n) + 1e-20);
    // A rise is followed by half the distance per block (-40 towards -20 gives -30, then -25), a
    // fall only slowly, so a pause hardly lowers the threshold. A programme level of -20 dB puts
    // it at -50.
    if (db > programmeDb_) programmeDb_ += (db - programmeDb_) * 0.5;
    else programmeDb_ = std::max(kProgrammeFloorDb, programmeDb_ - kProgrammeDecayDb);
    const double threshold =
        std::clamp(programmeDb_ - kBelowProgrammeDb, kThresholdFloorDb, kThresholdCeilingDb);
    bool silent = false;
    if (db >= threshold) holdLeft_ = kHoldBlocks;
    else if (holdLeft_ > 0) --holdLeft_;
    else silent = true;
    const size_t slot = size_t(block % int64_t(ringBlocks_));
    silent_[slot] = silent;
    if (silent) {
        const size_t prev = size_t((block + int64_t(ringBlocks_) - 1) % int64_t(ringBlocks_));
        // Block 0 has no predecessor; its neighbouring slot may still hold marks from before a
        // reset().
        runStart_[slot] = block > 0 && silent_[prev] ? runStart_[prev] : block;
    }
}

// Whether `block` (analysed, a whole one) lies in the part of a long gap
// that is left out.
bool SilenceSkipper::dropOf(int64_t block, int level) const {
    if (level < 1 || level >= kSkipSilenceLevels) return false;
    const size_t slot = size_t(block % int64_t(ringBlocks_));
    if (!silent_[slot]) return false;
    const LevelBlocks b = blocksOf(level);
    const int64_t start = runStart_[slot];
    if (block - start < b.keepHead) return false;
    const int64_t analysed = inFrames_ / int64_t(blockFrames_);
    int64_t end = block + 1;
    while (end < analysed && silent_[size_t(end % int64_t(ringBlocks_))]) ++end;
    const bool ongoing = end == analysed && !finished_;
    // With level 2, a gap over blocks 1000 to 1099 loses 1017 to 1081: 17 stay at the head and 18
    // at the tail. A gap of exactly minGap stays whole.
    if (end - start <= b.minGap) return false;
    return ongoing || end - block > b.keepTail;
}

void SilenceSkipper::decideReady() {
    const int level = level_.load(std::memory_order_relaxed);
    const int64_t full = inFrames_ / int64_t(blockFrames_);
    const int64_t total = finished_ ? (inFrames_ + int64_t(blockFrames_) - 1) / int64_t(blockFrames_) : full;
    // The extra blocks are needed because decide() also asks about the following block, whose gap
    // must already be seen to exceed both minGap and keepTail.
    const int64_t ahead = int64_t(delayBlocks(level)) + 2;
    while (decided_ < total && (finished_ || full >= decided_ + ahead)) decide(decided_, level);
}

void SilenceSkipper::decide(int64_t block, int level) {
    const int64_t full = inFrames_ / int64_t(blockFrames_);
    const size_t len = block < full ? blockFrames_ : size_t(inFrames_ - block * int64_t(blockFrames_));
    // Reuses the answer given when this block was the next one, so the fades on both sides agree
    // even if the level has changed since.
    bool drop = nextDropKnown_ ? nextDrop_ : block < full && dropOf(block, level);
    const bool nextDrop = block + 1 < full && dropOf(block + 1, level);
    size_t from = 0, to = len;
    float* d = blockData(block);
    if (drop && len == blockFrames_) {
        if (!prevDrop_ && !nextDrop) {
            drop = false;  // a cut of one block is not worth two fades
        } else if (!prevDrop_) {
            to = fadeFrames_;  // the gap fades out here
            for (size_t k = 0; k < fadeFrames_; ++k) {
                const float g = float(fadeFrames_ - k) / float(fadeFrames_ + 1);
                for (size_t c = 0; c < channels_; ++c) d[k * channels_ + c] *= g;
            }
        } else if (!nextDrop) {
            from = len - fadeFrames_;  // and fades in here, before the sound
            for (size_t k = 0; k < fadeFrames_; ++k) {
                const float g = float(k + 1) / float(fadeFrames_ + 1);
                for (size_t c = 0; c < channels_; ++c) d[(from + k) * channels_ + c] *= g;
            }
        } else {
            to = 0;
        }
    }
    if (!drop) from = 0, to = len;
    // The cut before the kept part is logged at the output position where that part starts, the
    // cut after it where the part ends.
    addCut(outFrames_, int64_t(from));
    outFrames_ += int64_t(to - from);
    addCut(outFrames_, int64_t(len - to));
    const size_t slot = size_t(block % int64_t(ringBlocks_));
    keepFrom_[slot] = uint32_t(from);
    keepTo_[slot] = uint32_t(to);
    prevDrop_ = drop;
    nextDrop_ = nextDrop;
    nextDropKnown_ = true;
    ++decided_;
}

void SilenceSkipper::addCut(int64_t outAt, int64_t frames) {
    if (frames <= 0) return;
    droppedTotal_ += frames;
    saved_.fetch_add(frames, std::memory_order_relaxed);
    if (cutCount_ > 0) {
        Cut& last = cuts_[(cutCount_ - 1) % kCuts];
        // Nothing is output between the fade-out and the fade-in, so all the pieces of one gap
        // share an output position and merge into one entry.
        if (last.outAt == outAt) {
            last.total = droppedTotal_;
            return;
        }
    }
    Cut& slot = cuts_[cutCount_ % kCuts];
    // Keeps the running total of the entry about to be overwritten, for droppedBefore() to fall
    // back on.
    if (cutCount_ >= kCuts) forgotten_ = slot.total;
    slot = {outAt, droppedTotal_};
    ++cutCount_;
}

void SilenceSkipper::finish() {
    finished_ = true;
    decideReady();
}

// Returns fewer frames than asked when the settled blocks run out, which before finish() only
// means that more input is needed. Moving readFrame_ on, over dropped parts too, is what frees
// room().
size_t SilenceSkipper::pull(float* out, size_t frames) {
    size_t done = 0;
    const int64_t bf = int64_t(blockFrames_);
    while (done < frames) {
        const int64_t block = readFrame_ / bf;
        if (block >= decided_) break;
        const size_t slot = size_t(block % int64_t(ringBlocks_));
        size_t off = size_t(readFrame_ - block * bf);
        if (off < keepFrom_[slot]) off = keepFrom_[slot];
        if (off >= keepTo_[slot]) {
            readFrame_ = (block + 1) * bf;
            continue;
        }
        const size_t n = std::min(size_t(keepTo_[slot]) - off, frames - done);
        std::memcpy(out + done * channels_, blockData(block) + off * channels_, n * channels_ * sizeof(float));
        done += n;
        readFrame_ = block * bf + int64_t(off + n);
    }
    return done;
}

// The ring and its tables need no clearing, since slots are written again before they are read.
// The programme level and saved_ carry on.
void SilenceSkipper::reset() {
    inFrames_ = readFrame_ = decided_ = outFrames_ = 0;
    nextDrop_ = nextDropKnown_ = prevDrop_ = finished_ = false;
    holdLeft_ = 0;
    cutCount_ = 0;
    droppedTotal_ = forgotten_ = 0;
}

// Searches from the newest cut back. With cuts at output 1000 (total 300) and 5000 (total 700),
// frame 4000 gives 300, 5000 gives 700 and 999 gives 0.
int64_t SilenceSkipper::droppedBefore(int64_t outFrame) const {
    const size_t kept = std::min(cutCount_, kCuts);
    for (size_t i = 0; i < kept; ++i) {
        const Cut& c = cuts_[(cutCount_ - 1 - i) % kCuts];
        if (c.outAt <= outFrame) return c.total;
    }
    return cutCount_ > kCuts ? forgotten_ : 0;
}
