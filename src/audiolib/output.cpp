// Output devices and the mixer.
//
// Two threads keep sound flowing.  The update thread wakes every update
// period and tops up the play rings of each playing stream (decoding,
// tempo, effects, DSP and encoders all run there).  The device thread (SDL's
// callback, or the no-sound clock) only mixes what is buffered, so a slow
// decoder never glitches the device, and pausing or seeking is heard at once.
//
// The device side is wait-free: the callback takes no lock another thread
// can hold, allocates nothing, frees nothing and starts no thread.  It finds
// the playing streams in an immutable snapshot published through an atomic
// pointer, and acknowledges the generation it read; snapshots it can no
// longer be reading, and the channels only they still hold, are released by
// the other threads.  It wakes the update thread with a semaphore post,
// which takes no lock.
#include "audiolib/channel.h"
#include "audiolib/output_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <semaphore.h>
#include <thread>

namespace al {

namespace {

std::mutex outputMutex;  // init/free and the device object
std::unique_ptr<OutputDevice> device;
int deviceNumber = -2;
std::atomic<int> deviceRate{0};

// What the device callback mixes: built by the thread that changes the
// playing set and never changed once published.
struct PlaySet {
    uint64_t generation = 0;
    std::vector<ChannelPtr> list;
};

std::mutex playingMutex;  // never taken by the device callback
std::vector<ChannelPtr> playing;
uint64_t playGeneration = 0;
std::vector<std::unique_ptr<PlaySet>> retiredSets;
std::atomic<PlaySet*> publishedSet{nullptr};
// Generation of the snapshot the callback read in its last finished call.
// Callbacks run one after another, so an older snapshot is no longer read.
std::atomic<uint64_t> seenGeneration{0};

// Caller holds playingMutex; returns the snapshots to release outside it
// (releasing one may destroy a freed channel).
std::vector<std::unique_ptr<PlaySet>> takeUnreadSets(bool all) {
    std::vector<std::unique_ptr<PlaySet>> done;
    const uint64_t seen = seenGeneration.load(std::memory_order_acquire);
    for (auto it = retiredSets.begin(); it != retiredSets.end();) {
        if (all || (*it)->generation < seen) {
            done.push_back(std::move(*it));
            it = retiredSets.erase(it);
        } else {
            ++it;
        }
    }
    return done;
}

// Caller holds playingMutex.
std::vector<std::unique_ptr<PlaySet>> publishPlayingLocked() {
    auto set = std::make_unique<PlaySet>();
    set->generation = ++playGeneration;
    set->list = playing;
    PlaySet* old = publishedSet.exchange(set.release(), std::memory_order_acq_rel);
    if (old) retiredSets.emplace_back(old);
    return takeUnreadSets(false);
}

void releaseUnreadSets() {
    std::vector<std::unique_ptr<PlaySet>> done;
    std::lock_guard lock(playingMutex);
    done = takeUnreadSets(false);
}

std::thread updater;
std::atomic<bool> updaterStop{false};
// Posted by the device callback and by the API; sem_post takes no lock
// (it is even async-signal-safe).
sem_t updaterWake;
const bool updaterWakeReady = sem_init(&updaterWake, 0, 0) == 0;

void waitForKick(int periodMs) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += periodMs / 1000;
    until.tv_nsec += long(periodMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    if (!updaterWakeReady) {
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        return;
    }
    while (sem_clockwait(&updaterWake, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
    }
    while (sem_trywait(&updaterWake) == 0) {
    }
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

// ---- device callback side: every function down to updaterLoop is wait-free.

// Moves the heard position of `r` on by `consumed` ring frames.
void accountHeard(PlayRing& r, double consumed) {
    if (consumed <= 0) return;
    r.segmentConsumed += consumed;
    uint64_t sr = r.segmentsRead.load(std::memory_order_relaxed);
    const uint64_t sw = r.segmentsWritten.load(std::memory_order_acquire);
    double heard = r.heardPos.load(std::memory_order_relaxed);
    while (sr != sw) {
        const PlayRing::Segment& s = r.segments[sr % r.segmentCapacity];
        if (r.segmentConsumed < double(s.frames)) break;
        r.segmentConsumed -= double(s.frames);
        heard = s.endPos;
        ++sr;
    }
    if (sr != sw) {
        const PlayRing::Segment& s = r.segments[sr % r.segmentCapacity];
        heard = s.startPos + (s.endPos - s.startPos) * (r.segmentConsumed / double(s.frames));
    }
    r.segmentsRead.store(sr, std::memory_order_release);
    r.heardPos.store(heard, std::memory_order_release);
}

// A seek queued a ring whose predecessors must never be heard: jump to the
// last such ring and start the interpolation afresh.
void followFlush(Channel& ch) {
    PlayRing* target = nullptr;
    for (PlayRing* n = ch.playRing->next.load(std::memory_order_acquire); n;
         n = n->next.load(std::memory_order_acquire))
        if (n->flush) target = n;
    if (!target) return;
    for (PlayRing* r = ch.playRing; r != target;) {
        PlayRing* n = r->next.load(std::memory_order_acquire);
        r->retired.store(true, std::memory_order_release);  // the producer may free it now
        r = n;
    }
    ch.playRing = target;
    ch.phase = 1.0;
    std::fill(ch.lastFrame.begin(), ch.lastFrame.end(), 0.0f);
}

// The ring holding the next frame to hear, moving past a drained ring that a
// bigger one follows; null when no frame is buffered.
PlayRing* readable(Channel& ch, double& consumed) {
    for (;;) {
        PlayRing* r = ch.playRing;
        const uint64_t rd = r->read.load(std::memory_order_relaxed);
        if (r->written.load(std::memory_order_acquire) != rd) return r;
        PlayRing* n = r->next.load(std::memory_order_acquire);
        if (!n || n->flush) return nullptr;
        // The producer wrote its last frames here before linking the next ring.
        if (r->written.load(std::memory_order_acquire) != rd) return r;
        accountHeard(*r, consumed);
        consumed = 0;
        ch.playRing = n;
        r->retired.store(true, std::memory_order_release);
    }
}

bool playbackEnded(const Channel& ch) {
    const PlayRing* r = ch.playRing;
    if (r->next.load(std::memory_order_acquire)) return false;
    if (!r->ended.load(std::memory_order_acquire)) return false;
    return r->written.load(std::memory_order_acquire) == r->read.load(std::memory_order_relaxed);
}

// Mixes one stream into `out` (device rate, stereo).  Returns false when
// the stream has nothing more to give.
bool mixChannel(Channel& ch, float* out, size_t frames, int outRate) {
    followFlush(ch);
    const int nc = ch.channels;
    const float freq = ch.playFreq > 0 ? ch.playFreq.load() : float(ch.rate);
    const double step = double(freq) / outRate;
    const float gain = gainFor(ch);
    size_t f = 0;
    double consumed = 0;
    for (; f < frames; ++f) {
        // Advance over whole ring frames as the phase passes them.
        while (ch.phase >= 1.0) {
            PlayRing* r = readable(ch, consumed);
            if (!r) break;
            const uint64_t rd = r->read.load(std::memory_order_relaxed);
            const float* src = &r->frames[size_t(rd % r->capacityFrames) * size_t(nc)];
            std::copy(src, src + nc, ch.lastFrame.begin());
            r->read.store(rd + 1, std::memory_order_release);
            ch.phase -= 1.0;
            consumed += 1;
        }
        if (ch.phase >= 1.0) break;
        PlayRing* r = readable(ch, consumed);
        if (!r) break;
        const uint64_t rd = r->read.load(std::memory_order_relaxed);
        const float t = float(ch.phase);
        float l0, r0, l1, r1;
        toStereo(ch.lastFrame.data(), nc, l0, r0);
        toStereo(&r->frames[size_t(rd % r->capacityFrames) * size_t(nc)], nc, l1, r1);
        out[2 * f] += (l0 + (l1 - l0) * t) * gain;
        out[2 * f + 1] += (r0 + (r1 - r0) * t) * gain;
        ch.phase += step;
    }
    if (f > 0 && ch.firstHeardNs == 0)
        ch.firstHeardNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch()).count();
    const bool more = f == frames || readable(ch, consumed) != nullptr ||
                      ch.playRing->next.load(std::memory_order_acquire) != nullptr;
    accountHeard(*ch.playRing, consumed);
    return more;
}

bool render(float* out, size_t frames) {
    std::memset(out, 0, frames * 2 * sizeof(float));
    const int rate = deviceRate;
    const PlaySet* set = publishedSet.load(std::memory_order_acquire);
    if (!set) return false;
    bool anyDry = false;
    for (const ChannelPtr& chp : set->list) {
        Channel& ch = *chp;  // no copy: the callback must not own a reference
        Active s = ch.state;
        if (s != Active::Playing && s != Active::Stalled) continue;
        bool more = mixChannel(ch, out, frames, rate);
        if (!more) {
            // Not ended: the producer is still working, so this is a stall.
            if (playbackEnded(ch)) {
                Active expected = s;
                if (ch.state.compare_exchange_strong(expected, Active::Stopped)) {
                    ch.endHeard.store(true);
                    anyDry = true;
                }
            } else {
                // Only from the state read above: a pause or stop made
                // meanwhile stands.
                Active expected = s;
                ch.state.compare_exchange_strong(expected, Active::Stalled);
                anyDry = true;
            }
        } else if (s == Active::Stalled) {
            Active expected = s;
            ch.state.compare_exchange_strong(expected, Active::Playing);
        }
    }
    const bool any = !set->list.empty();
    seenGeneration.store(set->generation, std::memory_order_release);
    if (anyDry) kickUpdater();
    return any;
}

// ---- end of the device callback side.

void updaterLoop() {
    while (!updaterStop) {
        waitForKick(getConfig(Config::UpdatePeriod));
        if (updaterStop) break;
        for (auto& ch : playingSnapshot()) {
            if (ch->endHeard.exchange(false) && !ch->freed) postSync(ch->handle, SyncType::End);
            Active s = ch->state;
            if ((s == Active::Playing || s == Active::Stalled) && !ch->freed) fillPlayBuffer(ch);
        }
        releaseUnreadSets();
    }
}

void stopUpdater() {
    updaterStop = true;
    kickUpdater();
    if (updater.joinable()) updater.join();
}

// A program that ends without freeOutput still has the device and update
// threads running; stop them before the objects they use are destroyed.
struct ExitGuard {
    ~ExitGuard() {
        if (device) device->close();
        stopUpdater();
    }
} exitGuard;

// Caller holds ch.bufMutex.  Rings the callback gave up are a prefix.
void dropRetiredRings(Channel& ch) {
    size_t n = 0;
    while (n + 1 < ch.rings.size() && ch.rings[n]->retired.load(std::memory_order_acquire)) ++n;
    ch.rings.erase(ch.rings.begin(), ch.rings.begin() + std::ptrdiff_t(n));
}

// Caller holds ch.bufMutex: index of the ring from which frames will be heard.
size_t firstHeardRing(const Channel& ch) {
    size_t from = 0;
    for (size_t i = 0; i < ch.rings.size(); ++i)
        if (ch.rings[i]->flush) from = i;
    return from;
}

}  // namespace

PlayRing::PlayRing(size_t capacity, int nc, double pos, bool flushes)
    : capacityFrames(capacity),
      segmentCapacity(capacity / 64 + 256),
      channels(nc),
      flush(flushes),
      frames(capacity * size_t(nc), 0.0f),
      segments(segmentCapacity),
      heardPos(pos) {}

void resetPlayBuffer(Channel& ch, double pos) {
    std::unique_lock blk(ch.bufMutex);
    dropRetiredRings(ch);
    if (!ch.rings.empty()) {
        PlayRing& last = *ch.rings.back();
        // Seeks while nothing is produced (paused, stopped) reuse the ring
        // the last seek queued: the callback reads nothing from it yet.
        if (last.flush && last.written.load() == 0) {
            last.heardPos.store(pos);
            last.ended.store(false);
            return;
        }
    }
    blk.unlock();
    const size_t capacity = ch.isDecode() ? 0 : playBufferTargetFrames(ch);
    auto ring = std::make_unique<PlayRing>(capacity, ch.channels, pos, true);
    blk.lock();
    if (ch.rings.empty()) {
        // A new channel, not yet seen by the callback.
        ch.playRing = ring.get();
        ch.lastFrame.assign(size_t(ch.channels), 0.0f);
        ch.phase = 1.0;  // the first frame read becomes the interpolation start
    } else {
        ch.rings.back()->next.store(ring.get(), std::memory_order_release);
    }
    ch.rings.push_back(std::move(ring));
}

double heardPosition(Channel& ch) {
    std::lock_guard blk(ch.bufMutex);
    for (size_t i = firstHeardRing(ch); i < ch.rings.size(); ++i)
        if (!ch.rings[i]->retired.load(std::memory_order_acquire))
            return ch.rings[i]->heardPos.load(std::memory_order_acquire);
    return ch.rings.empty() ? 0 : ch.rings.back()->heardPos.load();
}

size_t bufferedFrames(Channel& ch) {
    std::lock_guard blk(ch.bufMutex);
    size_t n = 0;
    for (size_t i = firstHeardRing(ch); i < ch.rings.size(); ++i)
        if (!ch.rings[i]->retired.load(std::memory_order_acquire)) n += ch.rings[i]->fill();
    return n;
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

bool wantsFill(const Channel& ch) {
    const Active s = ch.state;
    return s == Active::Playing || s == Active::Stalled;
}

void kickUpdater() {
    if (updaterWakeReady) sem_post(&updaterWake);
}

void fillPlayBuffer(const ChannelPtr& chp, size_t maxFrames) {
    Channel& ch = *chp;
    std::lock_guard lock(ch.mutex);
    if (ch.freed || !wantsFill(ch)) return;
    const size_t target = playBufferTargetFrames(ch);
    const size_t nc = size_t(ch.channels);
    PlayRing* r;
    {
        std::lock_guard blk(ch.bufMutex);
        dropRetiredRings(ch);
        r = ch.rings.back().get();
    }
    if (r->capacityFrames < target) {
        // A bigger ring behind the current one: the callback drains the old
        // ring first, so nothing buffered is lost or heard twice.
        auto bigger = std::make_unique<PlayRing>(target, ch.channels, double(ch.producedPos), false);
        std::lock_guard blk(ch.bufMutex);
        r->next.store(bigger.get(), std::memory_order_release);
        r = bigger.get();
        ch.rings.push_back(std::move(bigger));
    }
    for (size_t made = 0; made < maxFrames;) {
        if (ch.ended) {
            r->ended.store(true, std::memory_order_release);
            return;
        }
        // A pause or stop made while this fill ran ends it here, so once a
        // seek that follows the pause has taken the lock, nothing more is
        // produced (and recorded) until play resumes.
        if (!wantsFill(ch)) return;
        const size_t fill = bufferedFrames(ch);
        if (fill >= target) return;
        const uint64_t w = r->written.load(std::memory_order_relaxed);
        const uint64_t sw = r->segmentsWritten.load(std::memory_order_relaxed);
        const size_t space = std::min(target - fill, r->capacityFrames - size_t(w - r->read.load(std::memory_order_acquire)));
        if (space == 0 || sw - r->segmentsRead.load(std::memory_order_acquire) >= r->segmentCapacity) return;
        size_t chunk = std::min<size_t>(space, 4096);
        if (ch.scratch.size() < chunk * nc) ch.scratch.resize(chunk * nc);
        double startPos = double(ch.producedPos);
        size_t got = produce(ch, ch.scratch.data(), chunk);
        if (got == 0) {
            // Ended, or a network stall: try again next period.
            if (ch.ended) r->ended.store(true, std::memory_order_release);
            return;
        }
        for (size_t i = 0; i < got; ++i) {
            const size_t at = size_t((w + i) % r->capacityFrames) * nc;
            std::copy(&ch.scratch[i * nc], &ch.scratch[i * nc] + nc, &r->frames[at]);
        }
        r->segments[sw % r->segmentCapacity] = {got, startPos, double(ch.producedPos)};
        r->segmentsWritten.store(sw + 1, std::memory_order_release);
        r->written.store(w + got, std::memory_order_release);
        made += got;
    }
}

void addPlaying(const ChannelPtr& ch) {
    std::vector<std::unique_ptr<PlaySet>> done;
    {
        std::lock_guard lock(playingMutex);
        for (auto& p : playing)
            if (p == ch) return;
        playing.push_back(ch);
        done = publishPlayingLocked();
    }
    kickUpdater();
}

void removePlaying(Handle h) {
    std::vector<std::unique_ptr<PlaySet>> done;
    std::lock_guard lock(playingMutex);
    auto end = std::remove_if(playing.begin(), playing.end(), [h](const ChannelPtr& c) { return c->handle == h; });
    if (end == playing.end()) return;
    playing.erase(end, playing.end());
    done = publishPlayingLocked();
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
    // Only a numbered device needs the list: asking the sound server for
    // it costs a round trip or more, at every start.
    std::vector<DeviceInfo> list = number > 0 ? enumerateDevices() : std::vector<DeviceInfo>();
    if (number < -1 || (number > 0 && (number >= int(list.size()) || !(list[size_t(number)].flags & DeviceEnabled)))) {
        setLastError(Error::Device);
        return false;
    }
    // The device asks for audio about every 10 ms (or every half update
    // period, if that is shorter): a stream that starts, a seek or a pause
    // is heard within one such period, and the update thread keeps the
    // play buffers far ahead of it.
    constexpr int kDevicePeriodMs = 10;
    int periodFrames = std::max(64, freq * std::min(kDevicePeriodMs, getConfig(Config::UpdatePeriod) / 2) / 1000);
    std::unique_ptr<OutputDevice> dev = number == 0 ? makeNoSoundDevice() : makeSdlDevice();
    Error err = Error::Ok;
    std::string name = number > 0 ? list[size_t(number)].name : std::string();
    int actualRate = freq;
    if (!dev->open(name, freq, periodFrames, render, err, actualRate)) {
        setLastError(err == Error::Ok ? Error::Init : err);
        return false;
    }
    deviceRate = actualRate;
    device = std::move(dev);
    deviceNumber = number;
    updaterStop = false;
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
    stopUpdater();
    for (auto& ch : allChannels()) streamFree(ch->handle);
    {
        // No callback runs any more: every snapshot can go.
        std::vector<std::unique_ptr<PlaySet>> done;
        std::lock_guard lock(playingMutex);
        playing.clear();
        done = takeUnreadSets(true);
        done.emplace_back(publishedSet.exchange(nullptr));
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
