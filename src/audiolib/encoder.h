// Internal: file encoders fed with the float data a channel plays.
#pragma once

#include "audiolib/audiolib.h"

#include <cstddef>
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
};

// Sets `err` (Create when the file cannot be created, Codec when the
// encoder is unavailable) and returns null on failure.
std::unique_ptr<EncoderSink> openEncoder(EncoderKind kind, const std::string& path, int sampleRate,
                                         int channels, int bitrateKbps, Error& err);

}  // namespace al
