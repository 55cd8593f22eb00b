// The SDL2 driver and the device list (the no-sound clock is in
// output_nosound.cpp).
#include "audiolib/output_device.h"

#include <SDL2/SDL.h>

#include <mutex>
#include <vector>

namespace al {

namespace {

// Plays audio through SDL2 and lists the playback devices. The first query or open that succeeds
// brings up SDL's audio subsystem, and one mutex covers that state as well as opening, closing and
// listing devices. A device goes through open, start and close; once started, SDL calls back into
// the object, which hands the buffer to the render function given at open.
std::mutex sdlMutex;
// Guarded by sdlMutex. A failed start leaves it false, so the next caller tries again.
bool sdlAudioUp = false;

// SDL's audio subsystem is started once and kept: re-initialising it for
// every device query would reopen the sound server connection each time.
bool ensureSdlAudio() {
    if (!sdlAudioUp) {
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Voxtrellian");
        // SDL would otherwise take SIGINT and SIGTERM for itself and the
        // program could not be ended from outside.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        sdlAudioUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    return sdlAudioUp;
}

class SdlDevice : public OutputDevice {
public:
    ~SdlDevice() override { close(); }

    bool open(const std::string& name, int rate, int periodFrames, RenderFn render, Error& err,
              int& actualRate) override {
        std::lock_guard lock(sdlMutex);
        if (!ensureSdlAudio()) {
            err = Error::Driver;
            return false;
        }
        render_ = render;
        SDL_AudioSpec want{}, have{};
        want.freq = rate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        // Doubles from 256 until the period is covered, up to 4096: a period of 1000 gives 1024,
        // one of 6000 gives 4096.
        int samples = 256;
        while (samples < periodFrames && samples < 4096) samples *= 2;
        want.samples = Uint16(samples);
        want.callback = &SdlDevice::callback;
        want.userdata = this;
        // Only the rate may differ from the request; SDL converts format and channel count itself,
        // so the callback can count on stereo float.
        id_ = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (id_ == 0) {
            err = Error::Busy;
            return false;
        }
        actualRate = have.freq;
        return true;
    }

    void start() override {
        // SDL opens devices paused, so no callback runs before this.
        if (id_) SDL_PauseAudioDevice(id_, 0);
    }

    void close() override {
        // Zero means not opened, failed to open or already closed, which lets the destructor call
        // this again after an explicit close.
        if (!id_) return;
        std::lock_guard lock(sdlMutex);
        SDL_CloseAudioDevice(id_);  // waits for a running callback
        id_ = 0;
    }

private:
    static void callback(void* user, Uint8* stream, int len) {
        auto* self = static_cast<SdlDevice*>(user);
        // `len` is in bytes, and a stereo float frame takes 8: 8192 bytes are 1024 frames.
        self->render_(reinterpret_cast<float*>(stream), size_t(len) / (2 * sizeof(float)));
    }

    SDL_AudioDeviceID id_ = 0;
    RenderFn render_ = nullptr;
};

}  // namespace

std::vector<DeviceInfo> enumerateDevices() {
    std::vector<DeviceInfo> list;
    list.push_back({"No sound", "nosound", DeviceEnabled});
    std::lock_guard lock(sdlMutex);
    // Without SDL the caller still gets a usable list holding just "No sound".
    if (!ensureSdlAudio()) return list;
    std::string defaultName;
    char* name = nullptr;
    SDL_AudioSpec spec;
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name) {
        defaultName = name;
        SDL_free(name);
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    int n = SDL_GetNumAudioDevices(0);
    bool defaultFound = false;
    for (int i = 0; i < n; ++i) {
        const char* dn = SDL_GetAudioDeviceName(i, 0);
        if (!dn) continue;
        DeviceInfo d{dn, std::string("sdl:") + (driver ? driver : "?"), DeviceEnabled};
        // At most one entry gets the flag, even when two devices share the default's name. When
        // SDL cannot name a default, index 0 takes its place.
        if (!defaultFound && (defaultName.empty() ? i == 0 : defaultName == dn)) {
            d.flags |= DeviceDefault;
            defaultFound = true;
        }
        list.push_back(d);
    }
    return list;
}

std::unique_ptr<OutputDevice> makeSdlDevice() { return std::make_unique<SdlDevice>(); }

}  // namespace al
