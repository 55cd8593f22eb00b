// Internal: the built-in effects that channelSetFx installs.
//
// Each effect processes interleaved float frames in place at a fixed sample
// rate and channel count given at construction.  Parameters may change
// between calls to process (the channel's lock serialises them).
#pragma once

#include "audiolib/audiolib.h"

#include <cstddef>
#include <memory>

namespace al {

class Effect {
public:
    virtual ~Effect() = default;
    virtual FxType type() const = 0;
    virtual void process(float* buffer, size_t frames) = 0;
    // Clear internal state (delay lines, envelopes) after a seek with flush.
    virtual void reset() = 0;
    // Parameter access: false (IllegalType) when `params` is not this
    // effect's struct.  Values out of range are clamped (IllegalParam is not
    // raised for them).
    virtual bool set(const void* params, FxType paramType) = 0;
    virtual bool get(void* params, FxType paramType) const = 0;
};

// null for an unknown type.
std::unique_ptr<Effect> createEffect(FxType type, int sampleRate, int channels);

}  // namespace al
