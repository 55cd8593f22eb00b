// Output devices and the mixer.
//
// Two threads keep sound flowing.  The update thread wakes every update
// period and tops up the play buffer of each playing stream (decoding,
// tempo, effects, DSP and encoders all run there).  The device thread (SDL's
// callback, or the no-sound clock) only mixes what is buffered, so a slow
// decoder never glitches the device, and pausing or seeking is heard at once.
#include "audiolib/channel.h"
#include "audiolib/output_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace al {

namespace {

std::mutex outputMutex;  // init/free and the device object
std::unique_ptr<OutputDevice> device;
int deviceNumber = -2;
std::atomic<int> deviceRate{0};

std::mutex playingMutex;
std::vector<ChannelPtr> playing;

std::thread updater;
std::mutex updaterMutex;
std::condition_variable updaterCv;
bool updaterStop = false;
// Raised by the device callback without the mutex: the update thread wakes
// by its period at the latest, so a lost notify costs one period.
std::atomic<bool> updaterKick{false};

void kickUpdater() {
    updaterKick.store(true);
    updaterCv.notify_one();
}

std::vector<ChannelPtr> playingSnapshot() {
    std::lock_guard lock(playingMutex);
    return playing;
}

float gainFor(const Channel& ch) {
    float v = ch.volume;
    if (volumeCurveOn() && v > 0 && v < 1) {
        // logarithmic curve: 0..1 spans -50 dB..0 dB
        return std::pow(10.0f, (v - 1.0f) * 50.0f / 20.0f);
    }
    return v;
}

// The device is stereo.  Mono goes to both sides; a centre channel and the
// rear pair of a surround layout (FL FR FC LFE BL BR ...) are folded in so
// dialogue and ambience are not lost.
inline void toStereo(const float* f, int nc, float& l, float& r) {
    if (nc == 1) {
        l = r = f[0];
        return;
    }
    l = f[0];
    r = f[1];
    if (nc >= 3) {
        l += 0.5f * f[2];
        r += 0.5f * f[2];
    }
    if (nc >= 6) {
        l += 0.5f * f[4];
        r += 0.5f * f[5];
    }
}

// Mixes one stream into `out` (device rate, stereo).  Returns false when
// the stream has nothing more to give and has ended.
bool mixChannel(Channel& ch, float* out, size_t frames, int outRate) {
    std::lock_guard lock(ch.bufMutex);
    PlayBuffer& b = ch.buffer;
    const int nc = ch.channels;
    const float freq = ch.playFreq > 0 ? ch.playFreq.load() : float(ch.rate);
    const double step = double(freq) / outRate;
    const float gain = gainFor(ch);
    if (b.lastFrame.size() != size_t(nc)) b.lastFrame.assign(size_t(nc), 0.0f);
    size_t f = 0;
    double consumed = 0;
    for (; f < frames; ++f) {
        // Advance over whole ring frames as the phase passes them.
        while (b.phase >= 1.0) {
            if (b.fillFrames == 0) break;
            const float* src = &b.ring[b.readFrame * size_t(nc)];
            std::copy(src, src + nc, b.lastFrame.begin());
            b.readFrame = (b.readFrame + 1) % b.capacityFrames;
            --b.fillFrames;
            b.phase -= 1.0;
            consumed += 1;
        }
        if (b.phase >= 1.0 || b.fillFrames == 0) break;
        const float t = float(b.phase);
        float l0, r0, l1, r1;
        toStereo(b.lastFrame.data(), nc, l0, r0);
        toStereo(&b.ring[b.readFrame * size_t(nc)], nc, l1, r1);
        out[2 * f] += (l0 + (l1 - l0) * t) * gain;
        out[2 * f + 1] += (r0 + (r1 - r0) * t) * gain;
        b.phase += step;
    }
    if (f > 0 && ch.firstHeardNs == 0)
        ch.firstHeardNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch()).count();
    // Heard position: walk the produced segments by the frames consumed.
    b.segmentConsumed += consumed;
    while (!b.segments.empty() && b.segmentConsumed >= double(b.segments.front().frames)) {
        b.segmentConsumed -= double(b.segments.front().frames);
        b.heardPos = b.segments.front().endPos;
        b.segments.pop_front();
    }
    if (!b.segments.empty()) {
        const auto& s = b.segments.front();
        b.heardPos = s.startPos + (s.endPos - s.startPos) * (b.segmentConsumed / double(s.frames));
    }
    return f == frames || b.fillFrames > 0;
}

// Device callback: everything here is short and allocation-free.
bool render(float* out, size_t frames) {
    std::memset(out, 0, frames * 2 * sizeof(float));
    const int rate = deviceRate;
    // Reused between calls so the callback does not allocate once warm.
    static thread_local std::vector<ChannelPtr> snapshot;
    {
        std::unique_lock lock(playingMutex, std::try_to_lock);
        if (!lock.owns_lock()) return true;  // a start or stop is in progress: one quiet period
        snapshot.assign(playing.begin(), playing.end());
    }
    bool anyDry = false;
    for (auto& ch : snapshot) {
        Active s = ch->state;
        if (s != Active::Playing && s != Active::Stalled) continue;
        bool more = mixChannel(*ch, out, frames, rate);
        if (!more) {
            bool ended;
            {
                std::unique_lock lock(ch->mutex, std::try_to_lock);
                // Busy producer: it is still working, so this is a stall.
                ended = lock.owns_lock() && ch->ended;
            }
            if (ended) {
                Active expected = s;
                if (ch->state.compare_exchange_strong(expected, Active::Stopped)) {
                    ch->endHeard.store(true);
                    anyDry = true;
                }
            } else {
                // Only from the state read above: a pause or stop made
                // meanwhile stands.
                Active expected = s;
                ch->state.compare_exchange_strong(expected, Active::Stalled);
                anyDry = true;
            }
        } else if (s == Active::Stalled) {
            Active expected = s;
            ch->state.compare_exchange_strong(expected, Active::Playing);
        }
    }
    bool any = !snapshot.empty();
    snapshot.clear();
    if (anyDry) kickUpdater();
    return any;
}

void updaterLoop() {
    std::unique_lock lock(updaterMutex);
    while (!updaterStop) {
        int period = getConfig(Config::UpdatePeriod);
        updaterCv.wait_for(lock, std::chrono::milliseconds(period), [] { return updaterStop || updaterKick; });
        if (updaterStop) break;
        updaterKick = false;
        lock.unlock();
        for (auto& ch : playingSnapshot()) {
            if (ch->endHeard.exchange(false) && !ch->freed) postSync(ch->handle, SyncType::End);
            Active s = ch->state;
            if ((s == Active::Playing || s == Active::Stalled) && !ch->freed) fillPlayBuffer(ch);
        }
        lock.lock();
    }
}

// A program that ends without freeOutput still has the device and update
// threads running; stop them before the objects they use are destroyed.
struct ExitGuard {
    ~ExitGuard() {
        if (device) device->close();
        {
            std::lock_guard ul(updaterMutex);
            updaterStop = true;
            updaterCv.notify_one();
        }
        if (updater.joinable()) updater.join();
    }
} exitGuard;

}  // namespace

void PlayBuffer::reset(double pos) {
    readFrame = 0;
    fillFrames = 0;
    segments.clear();
    segmentConsumed = 0;
    heardPos = pos;
    phase = 1.0;  // the first frame read becomes the interpolation start
    std::fill(lastFrame.begin(), lastFrame.end(), 0.0f);
}

bool outputStarted() { return deviceNumber != -2; }
int outputRate() { return deviceRate; }

size_t playBufferTargetFrames(const Channel& ch) {
    float secs = ch.bufferSeconds;
    if (secs <= 0) secs = float(getConfig(Config::Buffer)) / 1000.0f;
    float freq = ch.playFreq > 0 ? ch.playFreq.load() : float(ch.rate);
    // The buffer is measured in playback time, so a faster rate needs more frames.
    return std::max<size_t>(256, size_t(double(secs) * std::max(freq, float(ch.rate))));
}

void fillPlayBuffer(const ChannelPtr& chp) {
    Channel& ch = *chp;
    std::lock_guard lock(ch.mutex);
    if (ch.freed) return;
    const size_t target = playBufferTargetFrames(ch);
    const size_t nc = size_t(ch.channels);
    std::vector<float> ring;
    {
        std::unique_lock blk(ch.bufMutex);
        if (ch.buffer.capacityFrames < target) {
            // Allocate without the lock the device callback takes.
            blk.unlock();
            ring.assign(target * nc, 0.0f);
            blk.lock();
        }
        PlayBuffer& b = ch.buffer;
        if (b.capacityFrames < target) {
            // Grow keeping what is buffered, in order.
            for (size_t i = 0; i < b.fillFrames; ++i) {
                size_t src = (b.readFrame + i) % std::max<size_t>(b.capacityFrames, 1);
                std::copy(&b.ring[src * nc], &b.ring[src * nc] + nc, &ring[i * nc]);
            }
            b.ring.swap(ring);
            b.capacityFrames = target;
            b.readFrame = 0;
        }
    }
    for (;;) {
        size_t space;
        {
            std::lock_guard blk(ch.bufMutex);
            size_t fill = ch.buffer.fillFrames;
            if (fill >= target) return;
            space = std::min(target - fill, ch.buffer.space());
        }
        if (space == 0 || ch.ended) return;
        size_t chunk = std::min<size_t>(space, 4096);
        if (ch.scratch.size() < chunk * nc) ch.scratch.resize(chunk * nc);
        double startPos = double(ch.producedPos);
        size_t got = produce(ch, ch.scratch.data(), chunk);
        if (got == 0) return;  // ended, or a network stall: try again next period
        std::lock_guard blk(ch.bufMutex);
        PlayBuffer& b = ch.buffer;
        size_t write = (b.readFrame + b.fillFrames) % b.capacityFrames;
        for (size_t i = 0; i < got; ++i) {
            std::copy(&ch.scratch[i * nc], &ch.scratch[i * nc] + nc, &b.ring[write * nc]);
            write = (write + 1) % b.capacityFrames;
        }
        b.fillFrames += got;
        b.segments.push_back({got, startPos, double(ch.producedPos)});
    }
}

void addPlaying(const ChannelPtr& ch) {
    {
        std::lock_guard lock(playingMutex);
        for (auto& p : playing)
            if (p == ch) return;
        playing.push_back(ch);
    }
    std::lock_guard lock(updaterMutex);
    kickUpdater();
}

void removePlaying(Handle h) {
    std::lock_guard lock(playingMutex);
    playing.erase(std::remove_if(playing.begin(), playing.end(), [h](const ChannelPtr& c) { return c->handle == h; }),
                  playing.end());
}

// ---------------------------------------------------------------- devices ---

bool getDeviceInfo(int number, DeviceInfo& info) {
    std::vector<DeviceInfo> list = enumerateDevices();
    if (number < 0 || size_t(number) >= list.size()) {
        setLastError(Error::Device);
        return false;
    }
    info = list[size_t(number)];
    {
        std::lock_guard lock(outputMutex);
        if (number == deviceNumber) info.flags |= DeviceInit;
    }
    setLastError(Error::Ok);
    return true;
}

bool init(int number, int freq) {
    std::lock_guard lock(outputMutex);
    if (deviceNumber != -2) {
        setLastError(Error::Already);
        return false;
    }
    if (freq < 8000 || freq > 192000) {
        setLastError(Error::Frequency);
        return false;
    }
    std::vector<DeviceInfo> list = enumerateDevices();
    if (number < -1 || number >= int(list.size()) || (number > 0 && !(list[size_t(number)].flags & DeviceEnabled))) {
        setLastError(Error::Device);
        return false;
    }
    int periodFrames = std::max(64, freq * getConfig(Config::UpdatePeriod) / 1000 / 2);
    std::unique_ptr<OutputDevice> dev = number == 0 ? makeNoSoundDevice() : makeSdlDevice();
    Error err = Error::Ok;
    std::string name = number > 0 ? list[size_t(number)].name : std::string();
    int actualRate = freq;
    if (!dev->open(name, freq, std::min(periodFrames, 2048), render, err, actualRate)) {
        setLastError(err == Error::Ok ? Error::Init : err);
        return false;
    }
    deviceRate = actualRate;
    device = std::move(dev);
    deviceNumber = number;
    {
        std::lock_guard ul(updaterMutex);
        updaterStop = false;
    }
    updater = std::thread(updaterLoop);
    device->start();
    setLastError(Error::Ok);
    return true;
}

bool freeOutput() {
    cancelUrlOpens();
    std::unique_ptr<OutputDevice> dev;
    {
        std::lock_guard lock(outputMutex);
        if (deviceNumber == -2) {
            setLastError(Error::Init);
            return false;
        }
        dev = std::move(device);
        deviceNumber = -2;
    }
    dev->close();
    {
        std::lock_guard ul(updaterMutex);
        updaterStop = true;
        updaterCv.notify_one();
    }
    if (updater.joinable()) updater.join();
    for (auto& ch : allChannels()) streamFree(ch->handle);
    {
        std::lock_guard lock(playingMutex);
        playing.clear();
    }
    stopSyncThread();
    setLastError(Error::Ok);
    return true;
}

int currentDevice() {
    std::lock_guard lock(outputMutex);
    return deviceNumber;
}

}  // namespace al
