// Internal: the output device drivers behind init().
#pragma once

#include "audiolib/audiolib.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace al {

// Called on the device's thread to fill `frames` stereo float frames;
// false when no stream was playing (the buffer is silence).
using RenderFn = bool (*)(float* out, size_t frames);

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    // Opens the device (`name` empty = system default) without starting it.
    // `actualRate` receives the rate the device really runs at.
    virtual bool open(const std::string& name, int rate, int periodFrames, RenderFn render, Error& err,
                      int& actualRate) = 0;
    virtual void start() = 0;
    virtual void close() = 0;
};

// Device 0 is "No sound"; 1.. the SDL playback devices.  The list is read
// afresh on every call.
std::vector<DeviceInfo> enumerateDevices();
std::unique_ptr<OutputDevice> makeSdlDevice();
std::unique_ptr<OutputDevice> makeNoSoundDevice();

}  // namespace al
