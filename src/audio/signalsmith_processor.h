// The high-quality stretcher (TempoAlgorithm 2): Rubber Band's R3 ("finer")
// engine in real-time mode, driven through a user stream.
#pragma once

#include "audio/tempo_processor.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

// Plays a user stream whose procedure pulls the decoding source in blocks of
// 1024 frames, runs them through the stretcher and queues what comes out.
//
// Threads: the public calls are made on the GUI thread; the stream
// procedure runs on the layer's update thread.  Both take the object's
// mutex; no call holds it while asking the layer for something that waits
// on the stream procedure (freeing or flushing the output stream).
//
// Ownership as for every processor (tempo_processor.h): detach frees the
// output stream, then the source.
//
// Settings: [Signalsmith] "Preset" and "TonalityLimit" are read from
// appSettings() at attach (see attach for how they map onto Rubber Band).
class SignalsmithProcessor final : public TempoProcessor {
public:
    SignalsmithProcessor();
    ~SignalsmithProcessor() override;
    SignalsmithProcessor(const SignalsmithProcessor&) = delete;
    SignalsmithProcessor& operator=(const SignalsmithProcessor&) = delete;

    // 0 when the source cannot be read (not a decoding channel, unknown
    // handle), when the stretcher cannot be made or the stream cannot be
    // created; nothing stays allocated then and the source is the caller's.
    al::Handle attach(al::Handle source, float sampleRate) override;
    void detach() override;
    // Tempo and rate apply from the next 1024-frame block, pitch at once.
    void setTempo(float percent) override;
    void setPitch(float semitones) override;
    void setRate(float multiplier) override;
    float getTempo() const override;
    float getPitch() const override;
    float getRate() const override;
    bool isActive() const override;
    int getAlgorithm() const override { return 2; }
    // Seconds of the source; 0 when detached or unknown.
    double getLength() const override;
    // The source position being heard (not the decoder's read position,
    // which runs ahead by the queue, the stretcher and the play buffer).
    double getPosition() const override;
    // Seeks the source and drops everything queued, so the new place is
    // heard at once.  Clears the end of the stream.
    void setPosition(double seconds) override;
    al::Handle getSourceChannel() const override;

private:
    // Source frames fed to the stretcher in one go.
    static constexpr size_t kBlock = 1024;

    // One block fed to the stretcher: where its output lies on the output
    // timeline counted from the last restart, and the source frames it came
    // from.  Used to tell which source frame is being heard.
    struct Span {
        double outStart = 0, outFrames = 0;
        int64_t srcStart = 0, srcFrames = 0;
    };

    // Update thread; takes the mutex.
    uint32_t streamProc(float* buffer, uint32_t bytes);
    // The rest expect the mutex held.
    bool fill();
    void finish();
    void collect(bool final);
    void restart(int64_t sourceFrame);
    void release();
    double speed() const;
    double pitchScale() const;
    void applyPitch();
    void queuePush(size_t from, size_t frames);
    size_t queuePop(float* out, size_t samples);
    double sourceFrameAt(double outFrame) const;

    mutable std::mutex lock_;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher_;
    float sampleRate_ = 44100.0f;
    int channels_ = 2;
    float tempo_ = 0.0f;
    float pitch_ = 0.0f;
    float rate_ = 1.0f;
    bool ended_ = false;
    // "TonalityLimit" asked for the timbre to be kept when shifting.
    bool keepFormant_ = false;
    // Set while a seek drops the play buffer: the procedure makes nothing,
    // so no audio of the new place is made and then dropped.
    bool holdOutput_ = false;

    std::vector<float> interleaved_;
    std::vector<std::vector<float>> inputs_, outputs_;
    std::vector<float*> inputPtrs_, outputPtrs_;

    // Interleaved samples made but not handed out yet: a ring that grows
    // only when a block makes more than it holds.
    std::vector<float> queue_;
    size_t queueHead_ = 0, queueSize_ = 0;

    double appliedSpeed_ = 1.0;
    size_t dropLeft_ = 0;        // start-delay frames still to discard
    double owedFrames_ = 0;      // output the source fed since restart should give
    double keptFrames_ = 0;      // output queued since restart
    int64_t sourceFrame_ = 0;    // next source frame to read
    int64_t restartFrame_ = 0;   // source frame at the last restart
    uint64_t delivered_ = 0;     // frames handed to the output stream, ever
    uint64_t restartOutput_ = 0; // delivered_ at the last restart
    std::vector<Span> spans_;    // ring, oldest overwritten
    size_t spanNext_ = 0, spanCount_ = 0;
};
