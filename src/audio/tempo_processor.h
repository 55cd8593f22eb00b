// Tempo, pitch and rate changes for the playing track.
//
// A processor takes over a decoding source channel and hands back the stream
// that is actually played.  Tempo is a percent change (0 = unchanged), pitch
// is in semitones, rate is a multiplier that changes tempo and pitch
// together.  Settings made before attach() are applied when it attaches.
//
// Ownership is the same for every engine: a successful attach() takes the
// source over together with the played stream it makes.  From then on the
// processor frees both, the played stream first, whenever it lets go:
// detach(), a second attach(), destruction, releaseTempoProcessor().  The
// caller reads the handles (tags, bitrate, syncs) but never frees them.  A
// failed attach() takes nothing: the source is still the caller's.
//
// Every call happens on the GUI thread.  SoundTouchProcessor does no
// locking; processors that make their output on the stream's thread lock
// against it (see their headers).
#pragma once

#include "audiolib/audiolib.h"

#include <memory>

class TempoProcessor {
public:
    // Engines detach (freeing their streams) when destroyed.
    virtual ~TempoProcessor() = default;

    // Takes the decoding channel `source` (sample rate `sampleRate`) and
    // returns the stream to play, first letting go of what it held; 0 on
    // failure, in which case the source is still the caller's to free.
    virtual al::Handle attach(al::Handle source, float sampleRate) = 0;
    // Frees the played stream, then the source; the object can attach again.
    virtual void detach() = 0;

    virtual void setTempo(float percent) = 0;
    virtual void setPitch(float semitones) = 0;
    virtual void setRate(float multiplier) = 0;
    virtual float getTempo() const = 0;
    virtual float getPitch() const = 0;
    virtual float getRate() const = 0;

    virtual bool isActive() const = 0;
    // The engine's number, as stored in the TempoAlgorithm setting.
    virtual int getAlgorithm() const = 0;

    // Source-time seconds; 0 when nothing is attached or the length is
    // unknown (endless streams).
    virtual double getLength() const = 0;
    virtual double getPosition() const = 0;
    virtual void setPosition(double seconds) = 0;

    // The source taken by attach(); 0 when detached.
    virtual al::Handle getSourceChannel() const = 0;

protected:
    al::Handle sourceChannel_ = 0;
    al::Handle outputStream_ = 0;
};

// SoundTouch through the layer's tempo streams.  Reads its tuning from
// appSettings() each time it attaches.  The tempo stream is made with
// FxFreeSource, so the layer frees the source together with it.
class SoundTouchProcessor final : public TempoProcessor {
public:
    SoundTouchProcessor() = default;
    ~SoundTouchProcessor() override;
    SoundTouchProcessor(const SoundTouchProcessor&) = delete;
    SoundTouchProcessor& operator=(const SoundTouchProcessor&) = delete;

    al::Handle attach(al::Handle source, float sampleRate) override;
    void detach() override;
    void setTempo(float percent) override;
    void setPitch(float semitones) override;
    void setRate(float multiplier) override;
    float getTempo() const override { return tempo_; }
    float getPitch() const override { return pitch_; }
    float getRate() const override { return rate_; }
    bool isActive() const override { return outputStream_ != 0; }
    int getAlgorithm() const override { return 0; }
    double getLength() const override;
    double getPosition() const override;
    void setPosition(double seconds) override;
    al::Handle getSourceChannel() const override { return sourceChannel_; }

private:
    float sampleRate_ = 44100.0f;
    float tempo_ = 0.0f;
    float pitch_ = 0.0f;
    float rate_ = 1.0f;
};

// The engine used for new processors: 0 SoundTouch, 1 Speedy,
// 2 Signalsmith.  Anything else selects 0.  Changing it does not replace a
// processor that already exists; release that one first.
void setTempoAlgorithm(int algorithm);
int selectedTempoAlgorithm();

// The shared processor, created with the selected engine on first use.
// Null only when it cannot be allocated.
TempoProcessor* currentTempoProcessor();
// Detaches and destroys the shared processor.
void releaseTempoProcessor();

std::unique_ptr<TempoProcessor> createTempoProcessor(int algorithm);
