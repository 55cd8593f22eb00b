// The speech speed-up processor: Sonic driven through a user stream, with a
// speech-aware pacing of our own on top (see SpeechPacer).
#pragma once

#include "audio/tempo_processor.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct sonicStreamStruct;

// Decides, frame by frame (10 ms), how fast each stretch of speech may go so
// that pauses and held vowels give up more time than consonant onsets,
// while the mean speed stays the one asked for.  Plain data, one owner, no
// locking; allocates only in reset().
class SpeechPacer {
public:
    // `latencyFrames`: how far behind the written input the speed-up stream
    // does its work, so a speed is applied to the audio it was chosen for.
    void reset(int sampleRate, int channels, int latencyFrames);
    // Source frames that may be fed before the next analysis frame ends.
    size_t framesToBoundary() const { return frameLength_ - filled_; }
    // Analyses `frames` interleaved frames, never past the boundary.
    void feed(const float* samples, size_t frames);
    // The speed to process the audio now in the speed-up stream at, for an
    // average of `target`; `excessFrames` is the output made so far beyond
    // what `target` would have made (negative when short).  Returns
    // `target` unchanged for a target at or below 1 (slowing down is
    // uniform).
    float speedFor(float target, double excessFrames);

private:
    float weightOf(double meanSquare, double crossingRate);

    size_t frameLength_ = 441;
    int channels_ = 2;
    size_t filled_ = 0;
    double sumSquares_ = 0;
    size_t crossings_ = 0;
    float lastSample_ = 0;
    // Running levels, dB.
    double peakDb_ = -100, floorDb_ = 0, lastDb_ = -100;
    double peakDecayDb_ = 0.015, floorRiseDb_ = 0.01;  // per frame
    int onsetHold_ = 0;
    float smoothed_ = 1.0f;
    double meanWeight_ = 0.6;
    double meanStep_ = 0.01;
    // Weights of the last analysed frames; the oldest is applied.
    std::vector<float> history_;
    size_t historyAt_ = 0;
    double errorScale_ = 13230;  // output frames of excess that lean 100 %
};

// TempoAlgorithm 1.  Sonic (libsonic) stretches the time and a resampler of
// ours sets the pitch, fed from the source on the output stream's thread; getPosition tells the source
// time of what is being heard.
//
// Ownership as for every processor (tempo_processor.h): detach frees the
// output stream, then the source.  Every member takes the object's mutex, which the stream
// procedure also takes; none holds it across a layer call that waits for
// the procedure.  All public calls are made on the GUI thread.
class SpeedyProcessor final : public TempoProcessor {
public:
    SpeedyProcessor() = default;
    ~SpeedyProcessor() override;
    SpeedyProcessor(const SpeedyProcessor&) = delete;
    SpeedyProcessor& operator=(const SpeedyProcessor&) = delete;

    // Reads NonlinearSpeedup from appSettings().  Fails (0) for a source
    // the layer cannot describe or read, and when no stream can be made;
    // nothing is left allocated then.
    al::Handle attach(al::Handle source, float sampleRate) override;
    void detach() override;
    void setTempo(float percent) override;
    void setPitch(float semitones) override;
    void setRate(float multiplier) override;
    float getTempo() const override;
    float getPitch() const override;
    float getRate() const override;
    bool isActive() const override;
    int getAlgorithm() const override { return 1; }
    double getLength() const override;
    // Source seconds of the frame being heard (the source is read ahead by
    // what the queue and the play buffer hold).
    double getPosition() const override;
    // Seeks the source and drops everything processed or buffered, so the
    // new place is heard next.  Clamped to 0..length.
    void setPosition(double seconds) override;
    al::Handle getSourceChannel() const override;

    // The speed handed to Sonic, 0.1..6 (tests, diagnostics).
    float speed() const;
    bool nonlinear() const;

    // The output stream's procedure: fills `buffer` with up to `bytes`
    // bytes of processed audio and returns the bytes written, OR-ed with
    // al::StreamProcEnd once the source is used up.  Offline rendering
    // (benchmarks) calls it directly on any one thread, and then never
    // plays the output stream, so the two do not share the source.
    uint32_t produce(float* buffer, uint32_t bytes);

private:
    // Output frame index (since the last seek) and the source frame it
    // plays.
    struct Mark {
        int64_t out;
        double src;
    };

    bool fill();
    void writeToSonic(const float* samples, size_t frames);
    void drain();
    // Appends `frames` frames of drain_ to the queue, resampled for the pitch.
    void appendResampled(size_t frames);
    void applyParameters();
    float speedLocked() const;
    bool makeSonic();
    void freeSonic();
    void resetQueue(double sourceFrame);
    void pushMark(int64_t out, double src);
    void growQueue(size_t samples);

    mutable std::mutex mutex_;
    sonicStreamStruct* sonic_ = nullptr;
    float sampleRate_ = 44100.0f;
    int channels_ = 2;
    float tempo_ = 0.0f;
    float pitch_ = 0.0f;
    float rate_ = 1.0f;
    bool ended_ = false;
    bool nonlinear_ = true;
    // Set while a seek drops the output stream's buffer: the procedure
    // gives nothing until it is done.
    bool seeking_ = false;

    std::vector<float> input_;  // channels x 2048
    std::vector<float> drain_;  // channels x 4096
    // Pitch: a resampling of Sonic's output, 2^(pitch/12) frames read per
    // frame made; where the next frame is read, and the frame before.
    float pitchFactor_ = 1.0f;
    double resamplePos_ = 0;
    std::vector<float> prevFrame_;
    // Processed samples not yet handed to the layer: a ring.
    std::vector<float> queue_;
    size_t queueHead_ = 0, queueSize_ = 0;

    // Source frames written to Sonic since the last seek, from where.
    double written_ = 0;
    double startFrame_ = 0;
    int latencyFrames_ = 0;
    int64_t queuedOut_ = 0;  // output frames ever queued since the last seek
    // The pacing holds the speed-up from the last seek or speed change on:
    // output and worked-on input at that point, and the speed then asked.
    double paceOut_ = 0, paceIn_ = 0;
    float paceTarget_ = 0;
    std::vector<Mark> marks_;  // ring
    size_t markHead_ = 0, markCount_ = 0;

    SpeechPacer pacer_;
};
