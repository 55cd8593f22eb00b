// Internal: the state behind a stream handle, and the handle registry.
//
// Locking: `Channel::mutex` guards everything a producer touches (source,
// chain, encoders, production position).  No holder of it waits on the
// network (sources never do), so callers asking for lengths or stopping a
// stream wait at most for a block of decoding.  `Channel::bufMutex` guards
// the list of play rings among the threads that are not the device's.
//
// The device callback is wait-free: it takes no lock, allocates nothing,
// frees nothing and starts no thread, because a sound server that waits on
// it glitches.  It reads the playing streams from a snapshot published
// atomically, reads each stream's frames from a single-producer
// single-consumer ring and tells what it did through atomics only.  Memory
// it may still be reading (old snapshots, drained rings, the channels they
// hold) is released by the other threads once it has said it moved on.
// Lock order: a channel's mutex, then the mutex of a channel it pulls from
// (tempo -> source), then any bufMutex; the registry mutex is never held
// while calling into a channel.
#pragma once

#include "audiolib/audiolib.h"
#include "audiolib/effects.h"
#include "audiolib/encoder.h"
#include "audiolib/source.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace al {

enum class ChannelKind { File, Url, Midi, User, Tempo };

struct ChainStage {
    Handle handle = 0;
    int priority = 0;
    std::unique_ptr<Effect> effect;  // built-in effect, or
    DspProc dsp;                      // a DSP procedure
};

// Shared with the sync thread, which may be about to run the procedure
// while the sync is removed; see retireSync.
struct SyncSlot {
    SyncProc proc;
    uint64_t since = 0;    // events posted up to this number predate the sync
    bool removed = false;  // guarded by the sync thread's run mutex
};

struct SyncEntry {
    Handle handle = 0;
    SyncType type = SyncType::End;
    std::shared_ptr<SyncSlot> slot;
};

struct EncoderEntry {
    Handle handle = 0;
    int priority = INT32_MIN;  // takes the data after the stages of this priority and above
    std::shared_ptr<EncoderFeed> feed;
};

// Played audio waiting for the device: a ring filled by whoever holds the
// channel mutex and drained by the device callback, with the stream position
// of each produced piece so the heard position can be told exactly.  A seek
// or a bigger buffer starts a new ring behind the current one; the callback
// drains the old ring first (bigger buffer) or skips it (`flush`), and marks
// it `retired` once it will never read it again, so the producer may free it.
struct PlayRing {
    struct Segment {
        size_t frames;
        double startPos, endPos;  // stream frames
    };
    PlayRing(size_t capacity, int channels, double pos, bool flush);

    const size_t capacityFrames, segmentCapacity;
    const int channels;
    const bool flush;  // what was queued before this ring is never heard
    std::vector<float> frames;  // interleaved
    std::vector<Segment> segments;
    // Counts since the ring was made; each is written by one side only.
    std::atomic<uint64_t> written{0}, read{0}, segmentsWritten{0}, segmentsRead{0};
    std::atomic<bool> ended{false};     // the producer's last frame is in
    std::atomic<PlayRing*> next{nullptr};
    std::atomic<bool> retired{false};
    std::atomic<double> heardPos;       // stream frame being heard
    double segmentConsumed = 0;         // callback only

    size_t fill() const { return size_t(written.load() - read.load()); }
};

struct Channel {
    Handle handle = 0;
    ChannelKind kind = ChannelKind::File;
    uint32_t flags = 0;
    int rate = 44100, channels = 2;
    std::string filename;

    std::recursive_mutex mutex;
    std::unique_ptr<Source> source;  // file, URL, MIDI, tempo
    StreamProc userProc;             // user streams
    std::vector<ChainStage> chain;   // sorted by descending priority
    std::vector<SyncEntry> syncs;
    std::vector<EncoderEntry> encoders;  // sorted by descending priority
    int64_t producedPos = 0;  // stream frame after the last produced one
    bool ended = false;       // the producer has delivered its last frame
    bool endSyncSent = false;
    std::vector<float> scratch;  // produce() work buffer
    // Skip silence and the like (see FrameCutter): decoded frames pass
    // through it; `cutBase` is the position count at its last reset.
    std::shared_ptr<FrameCutter> cutter;
    int64_t cutBase = 0;
    bool cutInputEnded = false;

    // Played streams.
    std::atomic<Active> state{Active::Stopped};
    std::mutex bufMutex;
    std::vector<std::unique_ptr<PlayRing>> rings;  // oldest first; never empty once created
    // The device callback's own state: the ring it reads and the
    // interpolation between two ring frames.
    PlayRing* playRing = nullptr;
    double phase = 1.0;
    std::vector<float> lastFrame;
    std::atomic<float> volume{1.0f};
    std::atomic<float> playFreq{0};      // Attrib::Freq; 0 = own rate
    std::atomic<float> bufferSeconds{0}; // Attrib::Buffer; 0 = global setting

    std::atomic<int64_t> playStartNs{0}, firstHeardNs{0};  // diagnostics

    std::atomic<bool> freed{false};
    // Set by the device callback when the last sample was heard; the update
    // thread turns it into the End sync (the callback must not queue).
    std::atomic<bool> endHeard{false};
    Handle freeWith = 0;  // tempo streams with FxFreeSource: the source to free too

    bool isDecode() const { return (flags & StreamDecode) != 0; }
};

using ChannelPtr = std::shared_ptr<Channel>;

// Registry.  newHandle never returns 0 and never reuses a value.
Handle newHandle();
void registerChannel(const ChannelPtr& ch);
// null (and lastError = Handle) for an unknown or freed handle.
ChannelPtr findChannel(Handle h);
// Owner channel of an effect, DSP, sync or encoder handle.
void registerOwned(Handle item, Handle channel);
void unregisterOwned(Handle item);
ChannelPtr findOwner(Handle item);
// Removes the channel from the registry; returns it (null when unknown).
ChannelPtr unregisterChannel(Handle h);
std::vector<ChannelPtr> allChannels();

// Production: reads up to `frames` frames from the channel's producer, runs
// the chain and the encoders.  Caller holds ch.mutex.  Returns frames made;
// sets ch.ended when the producer reports its end.
size_t produce(Channel& ch, float* out, size_t frames);
// Repositions the producer (caller holds ch.mutex).
bool seekProducer(Channel& ch, int64_t frame);

// Output side (output.cpp).
bool outputStarted();
int outputRate();
// Fills the play buffer of a playing stream to its target length, or by
// about `maxFrames` when that is less (at least one chunk is made).
void fillPlayBuffer(const ChannelPtr& ch, size_t maxFrames = SIZE_MAX);
// What a play or a seek makes at once on the caller's thread: enough for
// the device's first periods, so the first audio is not held back by
// making the whole buffer; the update thread makes the rest.
inline constexpr size_t kFirstFillFrames = 4096;
// Wakes the update thread to fill the play buffers now.
void kickUpdater();
// Drops what is buffered: `pos` is heard next.  Caller holds ch.mutex (or
// is creating the channel).
void resetPlayBuffer(Channel& ch, double pos);
// Position being heard, and frames buffered but not yet heard.
double heardPosition(Channel& ch);
size_t bufferedFrames(Channel& ch);
void addPlaying(const ChannelPtr& ch);
void removePlaying(Handle h);
size_t playBufferTargetFrames(const Channel& ch);

// Sync thread (syncs.cpp): queues `type` events of `channel`; the sync
// thread runs the channel's matching sync procedures.
void postSync(Handle channel, SyncType type);
void stopSyncThread();
// Makes sure the slot's procedure never runs again: marks it removed and,
// unless called from the sync thread itself, waits for a run in progress to
// return.  Call without holding any channel lock.
void retireSync(SyncSlot& slot);

// Ends every streamCreateUrl in progress with Error::Cancelled (channels.cpp).
void cancelUrlOpens();

// Config::CurveVol without a lock, for the device callback (registry.cpp).
bool volumeCurveOn();

// Net and MIDI configuration snapshot for new streams (registry.cpp).
NetOptions netOptions();
MidiOptions midiOptions();
std::string fontPath(Handle font);

// Tempo source over another channel (tempo_source.cpp).
std::unique_ptr<Source> makeTempoSource(const ChannelPtr& input, uint32_t flags);
bool tempoSetAttribute(Source& tempo, Attrib a, float value);
bool tempoGetAttribute(const Source& tempo, Attrib a, float& value);
void tempoFlush(Source& tempo);

}  // namespace al
