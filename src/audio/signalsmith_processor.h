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
// At unity (speed 1 and no pitch shift) the stretcher is left out and the
// source goes straight to the queue: it would only cost CPU there.  Going in
// or out of unity cross-fades the two paths over the stretcher's latency
// (2048 frames at 44.1 kHz), so no click is heard, and the new path starts
// from the very source frame the old one had reached, so nothing is skipped
// or heard twice; getPosition follows the path faded in.
//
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
    // Tempo and rate apply from the next 1024-frame block, pitch at once
    // (with the stretcher in use; into or out of unity with the next block).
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

    // Where the queue's audio comes from.
    enum class Path { Direct, Stretch };

    // A piece of the queue's timeline: where its output lies, counted in
    // frames queued since the last seek, and the source frames it came
    // from.  Used to tell which source frame is being heard.
    struct Span {
        double outStart = 0, outFrames = 0;
        int64_t srcStart = 0, srcFrames = 0;
    };

    // Update thread; takes the mutex.
    uint32_t streamProc(float* buffer, uint32_t bytes);
    // The rest expect the mutex held.
    bool fill();
    bool fillDirect();
    bool fillStretch();
    void toDirect();
    void toStretch();
    void finish();
    void collect(bool final);
    void restart(int64_t sourceFrame);
    void restartStretcher(int64_t sourceFrame);
    void release();
    double speed() const;
    double pitchScale() const;
    bool atUnity() const;
    void applyPitch();
    size_t readSource(int64_t from, float* out, size_t frames);
    void addSpan(double outStart, double outFrames, int64_t srcStart, int64_t srcFrames);
    void queuePush(const float* frames, size_t count);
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
    Path path_ = Path::Stretch;

    std::vector<float> interleaved_;  // source frames read, one block
    std::vector<float> made_;         // stretcher output, interleaved
    std::vector<std::vector<float>> inputs_, outputs_;
    std::vector<float*> inputPtrs_, outputPtrs_;

    // Interleaved samples made but not handed out yet: a ring that grows
    // only when a block makes more than it holds.
    std::vector<float> queue_;
    size_t queueHead_ = 0, queueSize_ = 0;

    // The source frames read last, in a ring indexed by source frame: the
    // stretcher runs ahead of what it has made, so the direct path it hands
    // over to starts behind the decoder.
    std::vector<float> history_;
    size_t historyCap_ = 0;        // frames the ring holds
    size_t historyFrames_ = 0;     // frames in it, ending at decoderFrame_
    int64_t decoderFrame_ = 0;     // next source frame the decoder gives

    // The cross-fade: what the path faded out makes over the fade's length,
    // mixed under the first frames the new path queues.
    std::vector<float> fadeTail_;
    size_t fadeFrames_ = 0;        // the stretcher's latency
    size_t fadeLength_ = 0, fadeDone_ = 0;

    double appliedSpeed_ = 1.0;
    size_t dropLeft_ = 0;          // start-delay frames still to discard
    double stretchStart_ = 0;      // queued frames when the stretcher restarted
    double owedFrames_ = 0;        // output the source fed since then should give
    double keptFrames_ = 0;        // output queued since then
    int64_t feedFrame_ = 0;        // next source frame for the stretcher
    int64_t directFrame_ = 0;      // next source frame for the direct path
    int64_t restartFrame_ = 0;     // source frame at the last seek
    uint64_t queued_ = 0;          // frames queued since the last seek
    uint64_t delivered_ = 0;       // frames handed to the output stream, ever
    uint64_t restartOutput_ = 0;   // delivered_ at the last seek
    std::vector<Span> spans_;      // ring, oldest overwritten
    size_t spanNext_ = 0, spanCount_ = 0;
};
