// Internal: file encoders fed with the float data a channel plays.
#pragma once

#include "audiolib/audiolib.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>
#include <memory>
#include <string>

namespace al {

class EncoderSink {
public:
    virtual ~EncoderSink() = default;  // finishes the file if finish() was not called
    // Interleaved float frames at the rate/channels given to openEncoder.
    virtual bool write(const float* frames, size_t count) = 0;
    // Flushes and closes the file (headers patched, trailers written).
    // False when the file is not whole: a write failed on the way (a full
    // disk) or closing did.
    virtual bool finish() = 0;
    // Hands what is encoded so far to the file system, so a crash or a
    // kill loses at most the audio since the last call.
    virtual void flush() {}
    // The errno of the first failed write or close (ENOSPC for a full
    // disk); 0 while nothing failed or when the cause is not known.
    int systemError() const { return systemError_.load(); }

protected:
    // Records the cause of a failure; the first one wins.
    void noteFailure(int err) {
        int none = 0;
        systemError_.compare_exchange_strong(none, err > 0 ? err : EIO);
    }

private:
    std::atomic<int> systemError_{0};
};

// Sets `err` (Create when the file cannot be created, Codec when the
// encoder is unavailable) and returns null on failure.
std::unique_ptr<EncoderSink> openEncoder(EncoderKind kind, const std::string& path, int sampleRate,
                                         int channels, int bitrateKbps, Error& err);

// An encoder as the channels see it: the sink, and the conversion from the
// channel that feeds it now (whose rate and channel count may differ from
// the file's, and which may be played faster or slower) to the file's
// format.  write() runs on the producing thread under the feeding channel's
// lock; the other calls come from any thread.
class EncoderFeed {
public:
    EncoderFeed(std::unique_ptr<EncoderSink> sink, int fileRate, int fileChannels, bool keep);
    ~EncoderFeed();
    EncoderFeed(const EncoderFeed&) = delete;
    EncoderFeed& operator=(const EncoderFeed&) = delete;

    // `count` frames of `channels` floats at `rate`, heard at `heardRate`
    // frames a second (0 = `rate`).  The first failed write stops the feed
    // and calls the notify procedure with the sink's errno.
    void write(const float* frames, size_t count, int rate, int channels, float heardRate);
    // Called once, on the writing thread, when a write fails; must only post.
    void setNotify(std::function<void(int systemError)> proc);
    // A new channel feeds it: no interpolation across the join.
    void restart();
    // Finishes the file (once); false when it is not whole.
    bool finish();
    bool failed() const;
    // Audio in the file so far.
    double seconds() const;
    // Survives its channel: waits for the next one instead of finishing.
    bool keep() const { return keep_; }

private:
    static constexpr uint64_t kFlushSeconds = 2;
    const float* toFileChannels(const float* in, size_t count, int channels);
    size_t resample(const float* in, size_t count, double step);

    mutable std::mutex mutex_;
    std::unique_ptr<EncoderSink> sink_;
    const int fileRate_, fileChannels_;
    const bool keep_;
    std::function<void(int)> notify_;
    uint64_t written_ = 0, nextFlush_;
    bool failed_ = false, finished_ = false, result_ = true;
    std::vector<float> mixed_, resampled_, prev_;
    std::vector<double> matrix_;  // downmix for matrixInputs_ channels
    int matrixInputs_ = 0;
    bool havePrev_ = false;
    double t_ = 0;  // next output frame, in input frames past prev_
};

}  // namespace al
