// Streams and the operations every channel shares: creation, production
// through effects/DSP/encoders, transport, positions, attributes, tags.
#include "audiolib/channel.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <unordered_map>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace al {

namespace {

// Audio is handled as float samples, so with the usual 4-byte float a stereo frame takes 2 * 4 = 8
// bytes. The byte counts in the calls below convert through this.
constexpr size_t kBytesPerSample = sizeof(float);

// While it lives, denormal results and operands count as zero.  Reverb and
// echo tails decay into denormals, and arithmetic on them can be a hundred
// times slower.  The thread's previous mode comes back at the end, since a
// decoding channel runs its chain on the caller's thread.
class FlushDenormals {
public:
#if defined(__SSE__)
    // The mode is or-ed into the saved word, so the thread's rounding and exception bits stay as
    // the caller had them.
    FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~FlushDenormals() { _mm_setcsr(saved_); }

private:
    // Bits of the SSE control register: the first zeroes denormal results, the second denormal
    // operands, and stopping the slowdown takes both.
    static constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
    unsigned saved_;
#endif
};

// The channel has its handle at once but is in no registry yet, so nobody can find it until
// finishCreate. The URL path relies on this: its callback needs the handle before the source
// exists.
ChannelPtr makeChannel(ChannelKind kind, uint32_t flags) {
    auto ch = std::make_shared<Channel>();
    ch->handle = newHandle();
    ch->kind = kind;
    ch->flags = flags | SampleFloat;
    return ch;
}

// The last step of every creation. The play buffer is made before the channel is registered,
// because from then on other threads may find the channel and expect a ring to be there.
Handle finishCreate(const ChannelPtr& ch) {
    resetPlayBuffer(*ch, 0);
    registerChannel(ch);
    setLastError(Error::Ok);
    return ch->handle;
}

// Shared tail of the file, URL and MIDI calls. On failure it returns 0 without registering, and
// the source and the channel go away with their last owners.
Handle createFromSource(ChannelKind kind, uint32_t flags, std::unique_ptr<Source> src, Error err,
                        const ChannelPtr& ch) {
    if (!src) {
        // An opener that gave no source but no reason either must not leave Ok as the last error
        // beside a zero handle.
        setLastError(err == Error::Ok ? Error::Unknown : err);
        return 0;
    }
    // Only decoding channels can exist without a started output, since their data is pulled by the
    // caller.
    if (!(flags & StreamDecode) && !outputStarted()) {
        setLastError(Error::Init);
        return 0;
    }
    ch->kind = kind;
    ch->rate = src->rate();
    ch->channels = src->channels();
    ch->filename = src->filename();
    ch->source = std::move(src);
    return finishCreate(ch);
}

// One second of 44100 Hz stereo gives 44100 * 2 * 4 = 352800 bytes. A negative count would wrap to
// a huge value, which is why the length and heard-position callers test or clamp theirs first.
uint64_t framesToBytes(const Channel& ch, int64_t frames) {
    return uint64_t(frames) * uint64_t(ch.channels) * kBytesPerSample;
}

// Every encoder, attached to a channel or waiting for one (EncodeKeep),
// with the channel that feeds it (0 = none).  Never held while a channel's
// lock is taken.
struct EncoderRecord {
    // Shared with the channel's EncoderEntry, so the feed outlives whichever of the two is dropped
    // first.
    std::shared_ptr<EncoderFeed> feed;
    Handle channel = 0;
};
// finishEncoders takes this while streamFree holds the channel's mutex, so the order is channel
// first, then this one. Taking them the other way round could deadlock.
std::mutex encodersMutex;
std::unordered_map<Handle, EncoderRecord> encoderTable;

// Hands out a copy of the record, so the caller can use the feed without the lock. The copied
// pointer keeps the feed alive even if encodeStop drops the table entry meanwhile.
bool findEncoder(Handle encoder, EncoderRecord& out) {
    std::lock_guard lock(encodersMutex);
    auto it = encoderTable.find(encoder);
    if (it == encoderTable.end()) {
        setLastError(Error::Handle);
        return false;
    }
    out = it->second;
    return true;
}

// The channel is going: kept encoders wait for another, the rest finish.
void finishEncoders(Channel& ch) {
    for (auto& e : ch.encoders) {
        bool keep = e.feed->keep();
        {
            // The lock covers the table only and is gone before finish() runs, so calls on other
            // encoders need not wait for this one to complete.
            std::lock_guard lock(encodersMutex);
            if (keep) {
                auto it = encoderTable.find(e.handle);
                // The record is parked only if it still names this channel; one that
                // encodeSetChannel has already given to another channel keeps its new owner.
                if (it != encoderTable.end() && it->second.channel == ch.handle) it->second.channel = 0;
            } else {
                encoderTable.erase(e.handle);
            }
        }
        if (!keep) e.feed->finish();
    }
    ch.encoders.clear();
}

// Takes `encoder` out of the chain of `channel` (nothing when it is not there).
void detachEncoder(Handle encoder, Handle channel) {
    // Zero means a parked encoder and is tested first, because looking it up would set the Handle
    // error for a normal case.
    ChannelPtr ch = channel ? findChannel(channel) : nullptr;
    if (!ch) return;
    // Production runs under this mutex, so once the entry is erased here the channel's producer no
    // longer writes to the feed. encodeStop depends on that before it finishes the feed.
    std::lock_guard lock(ch->mutex);
    auto it = std::find_if(ch->encoders.begin(), ch->encoders.end(),
                           [&](const EncoderEntry& e) { return e.handle == encoder; });
    if (it != ch->encoders.end()) ch->encoders.erase(it);
}

void attachEncoder(Channel& ch, Handle encoder, int priority, std::shared_ptr<EncoderFeed> feed) {
    std::lock_guard lock(ch.mutex);
    // Inserting before the first lower priority keeps the list in descending order and puts equals
    // in order of arrival: a new 1 in 5, 1, -3 goes just before -3.
    auto pos = std::find_if(ch.encoders.begin(), ch.encoders.end(),
                            [&](const EncoderEntry& e) { return e.priority < priority; });
    ch.encoders.insert(pos, {encoder, priority, std::move(feed)});
}

}  // namespace

// ---------------------------------------------------------------- creation ---

Handle streamCreateFile(const std::string& path, uint32_t flags) {
    Error err = Error::Ok;
    auto src = openFileSource(path, err, (flags & DecodeThreads) != 0);
    return createFromSource(ChannelKind::File, flags, std::move(src), err,
                            makeChannel(ChannelKind::File, flags));
}

namespace {

// Opens in progress, each with the flag freeOutput raises to end it.
std::mutex opensMutex;
// These point at locals of streamCreateUrl. They stay valid because each open takes its own entry
// out, under the mutex, before it returns.
std::vector<std::atomic<bool>*> opens;

}  // namespace

// Raises the flags and returns without waiting for the opens to end. Holding the mutex keeps every
// listed flag alive during the loop.
void cancelUrlOpens() {
    std::lock_guard lock(opensMutex);
    for (auto* f : opens) f->store(true);
}

Handle streamCreateUrl(const std::string& url, uint32_t flags, const std::atomic<bool>* cancel) {
    ChannelPtr ch = makeChannel(ChannelKind::Url, flags);
    NetOptions opt = netOptions();
    Handle h = ch->handle;
    // Captures the handle and not the ChannelPtr, so a callback kept by the source cannot keep
    // alive the channel that owns that source.
    opt.onMeta = [h] { postSync(h, SyncType::Meta); };
    // A second way to cancel beside the caller's own flag: this one is raised for all opens
    // together by cancelUrlOpens.
    std::atomic<bool> outputGone{false};
    {
        std::lock_guard lock(opensMutex);
        opens.push_back(&outputGone);
    }
    opt.cancel = cancel;
    opt.cancelAll = &outputGone;
    Error err = Error::Ok;
    // May take as long as the network does, so it runs with no lock held and with the channel
    // still unregistered.
    auto src = openUrlSource(url, opt, err);
    {
        std::lock_guard lock(opensMutex);
        // Taken out by address, which is unique to this call. After this nobody can raise the flag
        // any more, so the test below sees its final value.
        opens.erase(std::find(opens.begin(), opens.end(), &outputGone));
    }
    if (outputGone || (cancel && *cancel)) {
        // Cancelled after the source was made: nobody wants it any more.
        setLastError(Error::Cancelled);
        return 0;
    }
    return createFromSource(ChannelKind::Url, flags, std::move(src), err, ch);
}

Handle midiStreamCreateFile(const std::string& path, uint32_t flags) {
    MidiOptions opt = midiOptions();
    opt.sincInterp = (flags & MidiSincInterp) != 0;
    Error err = Error::Ok;
    auto src = openMidiSource(path, opt, err);
    return createFromSource(ChannelKind::Midi, flags, std::move(src), err,
                            makeChannel(ChannelKind::Midi, flags));
}

// The procedure is required, the rate must be 1000 to 384000 and the channel count 1 to 8. A bad
// rate is reported first: 500 Hz with no procedure gives Frequency, not IllegalParam.
Handle streamCreate(int freq, int channels, uint32_t flags, StreamProc proc) {
    if (freq < 1000 || freq > 384000 || channels < 1 || channels > 8 || !proc) {
        setLastError(freq < 1000 || freq > 384000 ? Error::Frequency : Error::IllegalParam);
        return 0;
    }
    if (!(flags & StreamDecode) && !outputStarted()) {
        setLastError(Error::Init);
        return 0;
    }
    ChannelPtr ch = makeChannel(ChannelKind::User, flags);
    ch->rate = freq;
    ch->channels = channels;
    ch->userProc = std::move(proc);
    return finishCreate(ch);
}

Handle tempoCreate(Handle sourceHandle, uint32_t flags) {
    ChannelPtr input = findChannel(sourceHandle);
    if (!input) return 0;
    // The tempo stream pulls its input itself, so the input must be a decoding channel. A played
    // one is already being drained towards the device.
    if (!input->isDecode()) {
        setLastError(Error::Decode);
        return 0;
    }
    if (!(flags & StreamDecode) && !outputStarted()) {
        setLastError(Error::Init);
        return 0;
    }
    ChannelPtr ch = makeChannel(ChannelKind::Tempo, flags);
    {
        // The input may be decoding on another thread, so its position is read under its mutex. A
        // decoding tempo stream made over an input at frame 1000 thus reports 1000 before its
        // first read, not 0.
        std::lock_guard lock(input->mutex);
        ch->rate = input->rate;
        ch->channels = input->channels;
        ch->producedPos = input->producedPos;
    }
    ch->source = makeTempoSource(input, flags);
    if (!ch->source) {
        setLastError(Error::Memory);
        return 0;
    }
    // Only the handle is kept. If the source was freed on its own before, streamFree simply does
    // not find it.
    if (flags & FxFreeSource) ch->freeWith = sourceHandle;
    return finishCreate(ch);
}

// The order matters: the stream leaves the playing list first, its parts are torn down under the
// mutex so that no production is under way, and the syncs are retired last, with no lock held.
bool streamFree(Handle h) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    ch->freed = true;
    removePlaying(h);
    ch->state = Active::Stopped;
    Handle alsoFree = 0;
    std::vector<SyncEntry> syncs;
    {
        std::lock_guard lock(ch->mutex);
        finishEncoders(*ch);
        ch->chain.clear();
        // Moved out and handled after the lock is released: retireSync may wait for a running
        // procedure, and that procedure may itself need this channel's mutex.
        syncs.swap(ch->syncs);
        // A URL source breaks off its network read before it joins its
        // thread; a tempo source lets go of its input here.
        ch->source.reset();
        alsoFree = ch->freeWith;
    }
    unregisterChannel(h);
    for (auto& s : syncs) {
        unregisterOwned(s.handle);
        retireSync(*s.slot);
    }
    // Comes after the tempo source has let go of its input. The call recurses, so a tempo stream
    // over another tempo stream frees the whole chain if each was made with FxFreeSource.
    if (alsoFree) streamFree(alsoFree);
    // Set again here because a source that was already gone leaves a Handle error behind, though
    // this stream was freed.
    setLastError(Error::Ok);
    return true;
}

// ---------------------------------------------------------------- production ---

namespace {

// The producer and the chain, without the cutter: sets `ended` when the
// producer reports its end.
size_t produceRaw(Channel& ch, float* out, size_t frames, bool& ended) {
    size_t got = 0;
    if (ch.kind == ChannelKind::User) {
        // The procedure counts bytes in 32 bits, so a larger request is cut to 0x7fffffff bytes.
        // The callers then see an ordinary short read.
        uint32_t bytes = uint32_t(std::min<size_t>(frames * size_t(ch.channels) * kBytesPerSample, 0x7fffffffu));
        uint32_t r = ch.userProc(ch.handle, out, bytes);
        bool end = (r & StreamProcEnd) != 0;
        // The end flag shares the word with the byte count and must be masked off. The clamp keeps
        // a procedure that claims more than it was asked for from pushing the count past the
        // buffer.
        uint32_t n = std::min(r & ~StreamProcEnd, bytes);
        // Only whole frames count: 20 bytes of stereo are 20 / 8 = 2 frames, and the odd 4 bytes
        // are dropped. Data returned together with the end flag is still processed below.
        got = n / (size_t(ch.channels) * kBytesPerSample);
        if (end) ended = true;
    } else if (ch.source) {
        got = ch.source->read(out, frames);
        // An empty read alone may be a network stall, so the source is asked whether it is done. A
        // read that brought frames never ends the stream; the next empty one does.
        if (got == 0 && ch.source->finished()) ended = true;
    } else {
        // streamFree has released the source while somebody still held the channel; it reads as
        // ended.
        ended = true;
    }
    if (got) {
        const FlushDenormals flush;
        // Each encoder takes the data between the last stage of its
        // priority or above and the first one below it.
        size_t nextEncoder = 0;
        // Walks two lists in descending priority side by side. With stages 3 and 0 and encoders 5
        // and 0, encoder 5 is written first, then stages 3 and 0 run, then encoder 0 gets the
        // result. At equal priority the encoder therefore hears the stage's output.
        for (auto& stage : ch.chain) {
            for (; nextEncoder < ch.encoders.size() && ch.encoders[nextEncoder].priority > stage.priority; ++nextEncoder)
                ch.encoders[nextEncoder].feed->write(out, got, ch.rate, ch.channels, ch.playFreq.load());
            if (stage.effect) stage.effect->process(out, got);
            else if (stage.dsp) stage.dsp(stage.handle, ch.handle, out, uint32_t(got), ch.channels);
        }
        // Encoders at or below the lowest stage, or all of them when the chain is empty, get the
        // finished sound.
        for (; nextEncoder < ch.encoders.size(); ++nextEncoder)
            ch.encoders[nextEncoder].feed->write(out, got, ch.rate, ch.channels, ch.playFreq.load());
    }
    return got;
}

constexpr size_t kCutPiece = 4096;  // frames decoded per pass into a cutter

// Through the cutter: the input goes in as far as it has room, what it has
// ready comes out.  Short (even 0) while the input stalls.
size_t produceCut(Channel& ch, float* out, size_t frames) {
    FrameCutter& cut = *ch.cutter;
    const size_t nc = size_t(ch.channels);
    size_t done = 0;
    while (done < frames) {
        // Output is drawn before input is offered, so frames the cutter already holds go out first
        // and make room.
        size_t n = cut.pull(out + done * nc, frames - done);
        done += n;
        if (done == frames) break;
        // The input is over but the cutter may still hold frames. The channel ends only when a
        // pull after that gives nothing, so `ended` can come well after `cutInputEnded`.
        if (ch.cutInputEnded) {
            if (n == 0) {
                ch.ended = true;
                break;
            }
            continue;
        }
        size_t want = 0;
        float* area = cut.writeArea(want);
        want = std::min(want, kCutPiece);
        if (want == 0 || !area) {
            // No room for input. If this pass drew something, room may appear on the next one; if
            // not, going on would spin forever with the channel mutex held.
            if (n == 0) break;  // a cutter that neither takes nor gives
            continue;
        }
        bool ended = false;
        // The chain and the encoders run inside this call, ahead of the cutter, so they get the
        // uncut sound.
        size_t got = produceRaw(ch, area, want, ended);
        // The last frames must be committed before finish() below, or they would arrive after the
        // cutter was told that its input is over.
        if (got) cut.commit(got);
        if (ended) {
            ch.cutInputEnded = true;
            cut.finish();
        } else if (got == 0 && n == 0) {
            break;  // the input stalls
        }
    }
    // Counts frames that came out of the cutter, not source frames, so the source's own position
    // is not used here. channelCutSourceFrame maps back.
    ch.producedPos += int64_t(done);
    return done;
}

}  // namespace

// Once the end is reached this returns 0 until a seek clears it. A return of 0 with `ended` still
// false means the input has nothing right now.
size_t produce(Channel& ch, float* out, size_t frames) {
    if (ch.ended || frames == 0) return 0;
    if (ch.cutter) return produceCut(ch, out, frames);
    bool ended = false;
    size_t got = produceRaw(ch, out, frames, ended);
    if (ended) ch.ended = true;
    // The source's own position wins when it has one. A negative value, as for user streams, falls
    // back to counting: 1000 plus 512 new frames gives 1512.
    int64_t pos = ch.source ? ch.source->positionFrames() : -1;
    ch.producedPos = pos >= 0 ? pos : ch.producedPos + int64_t(got);
    return got;
}

// Puts in a cutter, or takes it out when given null. Only decoding file, URL and MIDI channels
// accept one.
bool channelSetCutter(Handle h, std::shared_ptr<FrameCutter> cutter) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    if (!ch->isDecode() || ch->kind == ChannelKind::User || ch->kind == ChannelKind::Tempo) {
        setLastError(Error::NotAvailable);
        return false;
    }
    std::lock_guard lock(ch->mutex);
    if (cutter) cutter->reset();
    ch->cutter = std::move(cutter);
    // The cutter counts from zero after its reset, so the channel position at that moment is kept
    // as the offset between the two counts.
    ch->cutBase = ch->producedPos;
    // If the stream has already ended, no input will follow, so the new cutter is told at once.
    ch->cutInputEnded = ch->ended;
    if (ch->cutter && ch->cutInputEnded) ch->cutter->finish();
    setLastError(Error::Ok);
    return true;
}

// Turns a position after cutting into one in the uncut stream. With cutBase 1000 and 200 frames
// dropped before the cutter's frame 500, frame 1500 becomes 1700. Frames before cutBase come back
// unchanged.
int64_t channelCutSourceFrame(Handle h, int64_t frame) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return frame;
    std::lock_guard lock(ch->mutex);
    if (!ch->cutter || frame < ch->cutBase) return frame;
    return frame + ch->cutter->droppedBefore(frame - ch->cutBase);
}

// On success the channel can produce again even after its end, and its End sync can be posted
// again. Caller holds the channel's mutex.
bool seekProducer(Channel& ch, int64_t frame) {
    if (ch.kind == ChannelKind::User) {
        // Nothing to reposition: the count of produced frames restarts at
        // `frame` and the procedure is asked again, even after its end.
        ch.producedPos = frame;
        ch.ended = false;
        ch.endSyncSent = false;
        // Reverb and echo tails from before the jump must not sound over what follows. DSP
        // procedures have no such reset.
        for (auto& stage : ch.chain)
            if (stage.effect) stage.effect->reset();
        return true;
    }
    if (!ch.source) {
        setLastError(Error::NotFile);
        return false;
    }
    // Tried before anything else changes, so a refused seek leaves position, cutter, end state and
    // effects as they were.
    if (!ch.source->seek(frame)) {
        setLastError(Error::Position);
        return false;
    }
    if (ch.kind == ChannelKind::Tempo) tempoFlush(*ch.source);
    ch.producedPos = frame;
    // The cutter starts over at the target, and its frame count with it, so channelCutSourceFrame
    // stays right after the jump.
    if (ch.cutter) {
        ch.cutter->reset();
        ch.cutBase = frame;
        ch.cutInputEnded = false;
    }
    ch.ended = false;
    ch.endSyncSent = false;
    for (auto& stage : ch.chain)
        if (stage.effect) stage.effect->reset();
    return true;
}

// Pulls decoded frames on the caller's thread. Returns the bytes delivered, or DataError for an
// unknown handle or a played stream.
uint32_t channelGetData(Handle h, float* buffer, uint32_t bytes) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return DataError;
    if (!ch->isDecode()) {
        setLastError(Error::NotAvailable);
        return DataError;
    }
    std::lock_guard lock(ch->mutex);
    size_t frameBytes = size_t(ch->channels) * kBytesPerSample;
    // A request is rounded down to whole frames: 100 bytes of stereo ask for 12 frames, 96 bytes.
    size_t want = bytes / frameBytes, done = 0;
    // A producer may hand out short reads (network stalls); keep going until
    // the request is met or the stream ends.
    while (done < want && !ch->ended) {
        size_t n = produce(*ch, buffer + done * size_t(ch->channels), want - done);
        // The producer has stalled without ending; what there is goes back to the caller instead
        // of looping with the lock held.
        if (n == 0 && !ch->ended) break;
        done += n;
    }
    // The End sync goes out once, when a request could not be filled. A read that ends exactly on
    // the last frame leaves it to the next call. Posting only queues, so it is fine under the
    // lock.
    if (ch->ended && !ch->endSyncSent && done < want) {
        ch->endSyncSent = true;
        postSync(h, SyncType::End);
    }
    // Zero bytes with Ended means the end, while zero bytes with Ok means a stall, so callers
    // should look at the last error.
    if (done == 0 && ch->ended) {
        setLastError(Error::Ended);
        return 0;
    }
    setLastError(Error::Ok);
    return uint32_t(done * frameBytes);
}

// ---------------------------------------------------------------- transport ---

bool channelPlay(Handle h, bool restart) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    if (ch->isDecode()) {
        setLastError(Error::Decode);
        return false;
    }
    if (!outputStarted()) {
        setLastError(Error::Init);
        return false;
    }
    if (restart) {
        std::lock_guard lock(ch->mutex);
        // The result is ignored on purpose of the next line: a source that cannot seek goes on
        // from where it is, and the buffer restarts at `producedPos`, whichever frame that is.
        if (ch->kind != ChannelKind::User) seekProducer(*ch, 0);
        resetPlayBuffer(*ch, double(ch->producedPos));
    } else if (ch->state == Active::Stopped) {
        // A stream that played to its end starts again only from a seek.
        std::lock_guard lock(ch->mutex);
        // Both tests are needed: a producer can be done while its last frames still wait in the
        // ring, and those may still be played.
        if (ch->ended && bufferedFrames(*ch) == 0) {
            setLastError(Error::Ended);
            return false;
        }
    }
    // Cleared before the new start time is stored, so channelFirstBufferDelay measures this play
    // and not an earlier one.
    ch->firstHeardNs = 0;
    ch->playStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
    ch->state = Active::Playing;
    // Done before addPlaying, so a stream just starting has frames ready when the device callback
    // first sees it.
    fillPlayBuffer(ch, kFirstFillFrames);
    addPlaying(ch);
    setLastError(Error::Ok);
    return true;
}

// Only the state changes. Ring and producer stay as they are, so channelPlay without restart goes
// on from the same place. A stalled stream can be paused too.
bool channelPause(Handle h) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    if (ch->isDecode()) {
        setLastError(Error::Decode);
        return false;
    }
    Active s = ch->state;
    if (s != Active::Playing && s != Active::Stalled) {
        setLastError(s == Active::Paused ? Error::Already : Error::NoPlay);
        return false;
    }
    ch->state = Active::Paused;
    setLastError(Error::Ok);
    return true;
}

// Nothing is rewound or dropped here, unlike a play with `restart`.
bool channelStop(Handle h) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    if (ch->isDecode()) {
        setLastError(Error::Decode);
        return false;
    }
    ch->state = Active::Stopped;
    removePlaying(h);
    setLastError(Error::Ok);
    return true;
}

Active channelIsActive(Handle h) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return Active::Stopped;
    setLastError(Error::Ok);
    // Decoding channels have no transport, so they count as playing until their end is reached.
    if (ch->isDecode()) {
        std::lock_guard lock(ch->mutex);
        return ch->ended ? Active::Stopped : Active::Playing;
    }
    return ch->state;
}

// Read without the mutex: these fields are set before the channel is registered and are not
// changed here afterwards.
bool channelGetInfo(Handle h, ChannelInfo& info) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    info.freq = ch->rate;
    info.channels = ch->channels;
    info.flags = ch->flags;
    info.filename = ch->filename;
    setLastError(Error::Ok);
    return true;
}

// Milliseconds from play to the first audible frame: 12,000,000 ns gives 12. It is -1 while
// nothing has been heard since the last play.
double channelFirstBufferDelay(Handle h) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return -1;
    int64_t heard = ch->firstHeardNs, start = ch->playStartNs;
    setLastError(Error::Ok);
    return heard && start ? double(heard - start) / 1e6 : -1;
}

// ---------------------------------------------------------------- positions ---

uint64_t channelGetLength(Handle h) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return LengthUnknown;
    std::lock_guard lock(ch->mutex);
    // User streams have no source and a source may not know its length; both show up as a negative
    // count.
    int64_t frames = ch->source ? ch->source->lengthFrames() : -1;
    if (frames < 0) {
        setLastError(Error::NotAvailable);
        return LengthUnknown;
    }
    setLastError(Error::Ok);
    return framesToBytes(*ch, frames);
}

uint64_t channelGetPosition(Handle h) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return LengthUnknown;
    setLastError(Error::Ok);
    if (ch->isDecode()) {
        std::lock_guard lock(ch->mutex);
        return framesToBytes(*ch, ch->producedPos);
    }
    // A played stream reports what is heard, which lags `producedPos` by what is still buffered.
    return framesToBytes(*ch, int64_t(std::max(0.0, heardPosition(*ch))));
}

bool channelSetPosition(Handle h, uint64_t bytes, uint32_t /*flags*/) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    // Held across the seek, the buffer reset and the refill, so the update thread cannot slip
    // frames from the old position in between.
    std::lock_guard lock(ch->mutex);
    int64_t frame = int64_t(bytes / (uint64_t(ch->channels) * kBytesPerSample));
    int64_t len = ch->source ? ch->source->lengthFrames() : -1;
    // Seeking exactly to the end is allowed. When the length is unknown, the source alone decides.
    if (len >= 0 && frame > len) {
        setLastError(Error::Position);
        return false;
    }
    if (!seekProducer(*ch, frame)) return false;
    // Played streams always drop what was buffered: the new position must be
    // what is heard next.
    if (!ch->isDecode()) {
        resetPlayBuffer(*ch, double(frame));
        Active s = ch->state;
        // Only a running stream is refilled here; a paused or stopped one gets its frames from the
        // next channelPlay. The kick has the update thread make the rest of the buffer.
        if (s == Active::Playing || s == Active::Stalled) {
            fillPlayBuffer(ch, kFirstFillFrames);
            kickUpdater();
        }
    }
    setLastError(Error::Ok);
    return true;
}

double channelBytes2Seconds(Handle h, uint64_t bytes) {
    ChannelPtr ch = findChannel(h);
    if (!ch || bytes == LengthUnknown) {
        if (ch) setLastError(Error::Position);
        return -1;
    }
    setLastError(Error::Ok);
    // 352800 bytes of 44100 Hz stereo are 352800 / 8 / 44100 = 1 second.
    return double(bytes) / (double(ch->channels) * kBytesPerSample) / ch->rate;
}

uint64_t channelSeconds2Bytes(Handle h, double seconds) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return LengthUnknown;
    setLastError(Error::Ok);
    // Written this way round so that NaN also gives 0, along with zero and negative times.
    if (!(seconds > 0)) return 0;
    // The cast truncates, so a product that lands a hair under a whole frame, such as 2.9999999996
    // for 3, would lose one. The small addition prevents that.
    return framesToBytes(*ch, int64_t(seconds * ch->rate + 1e-6));
}

// ---------------------------------------------------------------- attributes ---

bool channelSetAttribute(Handle h, Attrib a, float value) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    // NaN would slip through the range comparisons below, so it is refused up front, as is
    // infinity.
    if (!std::isfinite(value)) {
        setLastError(Error::IllegalParam);
        return false;
    }
    switch (a) {
        // Negative volumes become 0; there is no upper limit, so values above 1 are kept. Volume,
        // frequency and buffer are atomics and need no lock.
        case Attrib::Vol: ch->volume = std::max(0.0f, value); break;
        case Attrib::Freq:
            // Zero is let through because it means the stream's own rate.
            if (value != 0 && (value < 100 || value > 768000)) {
                setLastError(Error::IllegalParam);
                return false;
            }
            ch->playFreq = value;
            break;
        // Out-of-range lengths are clamped to 0 to 5 seconds instead of refused, and 0 selects the
        // global setting.
        case Attrib::Buffer: ch->bufferSeconds = std::clamp(value, 0.0f, 5.0f); break;
        case Attrib::Bitrate:
        case Attrib::Vbr: setLastError(Error::NotAvailable); return false;
        default: {
            // Everything else belongs to the tempo source, which production may be using, hence
            // the lock.
            std::lock_guard lock(ch->mutex);
            if (ch->kind != ChannelKind::Tempo || !ch->source || !tempoSetAttribute(*ch->source, a, value)) {
                setLastError(ch->kind == ChannelKind::Tempo ? Error::IllegalParam : Error::IllegalType);
                return false;
            }
        }
    }
    setLastError(Error::Ok);
    return true;
}

bool channelGetAttribute(Handle h, Attrib a, float& value) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    setLastError(Error::Ok);
    switch (a) {
        case Attrib::Vol: value = ch->volume; return true;
        // A stored 0 is reported as the real rate, so the caller always gets a usable frequency.
        case Attrib::Freq: value = ch->playFreq > 0 ? ch->playFreq.load() : float(ch->rate); return true;
        case Attrib::Buffer: value = ch->bufferSeconds; return true;
        case Attrib::Bitrate:
        case Attrib::Vbr: {
            std::lock_guard lock(ch->mutex);
            if (!ch->source || ch->kind == ChannelKind::Tempo) break;
            value = a == Attrib::Bitrate ? ch->source->bitrateKbps() : (ch->source->variableBitrate() ? 1.f : 0.f);
            return true;
        }
        default: {
            std::lock_guard lock(ch->mutex);
            if (ch->kind == ChannelKind::Tempo && ch->source && tempoGetAttribute(*ch->source, a, value)) return true;
        }
    }
    setLastError(Error::NotAvailable);
    return false;
}

// ---------------------------------------------------------------- tags ---

bool channelGetTags(Handle h, TagType type, std::vector<std::string>& out) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    out.clear();
    // Tags may be asked for while the mixer decodes; sources guard their
    // live tags themselves, so only the pointer needs the channel lock.
    std::lock_guard lock(ch->mutex);
    if (!ch->source || !ch->source->tags(type, out)) {
        setLastError(Error::NotAvailable);
        return false;
    }
    setLastError(Error::Ok);
    return true;
}

bool channelGetChapters(Handle h, std::vector<ChapterMark>& out) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    out.clear();
    std::lock_guard lock(ch->mutex);
    // A source that answers yes but lists nothing counts as having no chapters.
    if (!ch->source || !ch->source->chapters(out) || out.empty()) {
        out.clear();
        setLastError(Error::NotAvailable);
        return false;
    }
    setLastError(Error::Ok);
    return true;
}

// ---------------------------------------------------------------- effects and DSP ---

static Handle addStage(Handle h, ChainStage stage) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return 0;
    Handle sh = newHandle();
    stage.handle = sh;
    {
        std::lock_guard lock(ch->mutex);
        // Same rule as for encoders: descending priority, with a new stage after older ones of
        // equal priority. produceRaw relies on this order.
        auto pos = std::find_if(ch->chain.begin(), ch->chain.end(),
                                [&](const ChainStage& s) { return s.priority < stage.priority; });
        ch->chain.insert(pos, std::move(stage));
    }
    // Registered once the stage is in the chain, so whoever finds the owner through this handle
    // also finds the stage.
    registerOwned(sh, h);
    setLastError(Error::Ok);
    return sh;
}

static bool removeStage(Handle h, Handle stage, bool wantEffect) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    std::lock_guard lock(ch->mutex);
    for (auto it = ch->chain.begin(); it != ch->chain.end(); ++it) {
        // The kind must match as well, so channelRemoveDsp cannot take out an effect nor
        // channelRemoveFx a DSP procedure.
        if (it->handle == stage && bool(it->effect) == wantEffect) {
            ch->chain.erase(it);
            unregisterOwned(stage);
            setLastError(Error::Ok);
            return true;
        }
    }
    setLastError(Error::Handle);
    return false;
}

Handle channelSetDsp(Handle h, DspProc proc, int priority) {
    if (!proc) {
        setLastError(Error::IllegalParam);
        return 0;
    }
    ChainStage s;
    s.priority = priority;
    s.dsp = std::move(proc);
    return addStage(h, std::move(s));
}

bool channelRemoveDsp(Handle h, Handle dsp) { return removeStage(h, dsp, false); }

Handle channelSetFx(Handle h, FxType type, int priority) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return 0;
    ChainStage s;
    s.priority = priority;
    // The effect is built for this rate and channel count. addStage looks the channel up again, so
    // if it was freed meanwhile the effect is dropped and 0 returned.
    s.effect = createEffect(type, ch->rate, ch->channels);
    if (!s.effect) {
        setLastError(Error::NoFx);
        return 0;
    }
    return addStage(h, std::move(s));
}

bool channelRemoveFx(Handle h, Handle fx) { return removeStage(h, fx, true); }

template <class P>
static bool fxParams(Handle fx, P& p, FxType type, bool set) {
    ChannelPtr ch = findOwner(fx);
    if (!ch) return false;
    // Production holds the same mutex, so parameters never change in the middle of a block.
    std::lock_guard lock(ch->mutex);
    for (auto& s : ch->chain) {
        if (s.handle != fx || !s.effect) continue;
        // The effect gets the struct's address along with its type, so it can refuse a struct
        // meant for another kind; that comes back as IllegalType.
        bool ok = set ? s.effect->set(&p, type) : s.effect->get(&p, type);
        setLastError(ok ? Error::Ok : Error::IllegalType);
        return ok;
    }
    setLastError(Error::Handle);
    return false;
}

// Makes the public setter and getter for one struct. The setter works on a copy because fxParams
// serves both directions and so takes a non-const reference.
#define AL_FX_PARAMS(Struct, Type)                                                                  \
    bool fxSetParameters(Handle fx, const Struct& p) {                                              \
        Struct copy = p;                                                                             \
        return fxParams(fx, copy, Type, true);                                                       \
    }                                                                                                \
    bool fxGetParameters(Handle fx, Struct& p) { return fxParams(fx, p, Type, false); }

AL_FX_PARAMS(FreeverbParams, FxType::Freeverb)
AL_FX_PARAMS(Dx8ReverbParams, FxType::Dx8Reverb)
AL_FX_PARAMS(I3dl2ReverbParams, FxType::Dx8I3dl2Reverb)
AL_FX_PARAMS(EchoParams, FxType::Echo4)
AL_FX_PARAMS(PeakEqParams, FxType::PeakEq)
AL_FX_PARAMS(VolumeParams, FxType::Volume)
AL_FX_PARAMS(CompressorParams, FxType::Compressor2)
#undef AL_FX_PARAMS

// ---------------------------------------------------------------- encoders ---

Handle encodeStart(Handle h, EncoderKind kind, const std::string& path, int bitrate, int priority,
                   uint32_t flags) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return 0;
    Error err = Error::Ok;
    auto sink = openEncoder(kind, path, ch->rate, ch->channels, bitrate, err);
    if (!sink) {
        setLastError(err == Error::Ok ? Error::Create : err);
        return 0;
    }
    auto feed = std::make_shared<EncoderFeed>(std::move(sink), ch->rate, ch->channels, (flags & EncodeKeep) != 0);
    Handle eh = newHandle();
    {
        std::lock_guard lock(encodersMutex);
        // Entered in the table before the feed is attached, so if the channel is freed right after
        // attaching, finishEncoders finds the record.
        encoderTable[eh] = {feed, h};
    }
    attachEncoder(*ch, eh, priority, feed);
    setLastError(Error::Ok);
    return eh;
}

// Moves an encoder to another channel, or parks it when `h` is 0. The target is looked up before
// anything is detached, so a bad handle leaves the encoder where it was.
bool encodeSetChannel(Handle encoder, Handle h, int priority) {
    EncoderRecord rec;
    if (!findEncoder(encoder, rec)) return false;
    ChannelPtr ch;
    if (h && !(ch = findChannel(h))) return false;
    // Naming the current channel again succeeds without changing anything, the priority included.
    if (rec.channel == h) {
        setLastError(Error::Ok);
        return true;
    }
    detachEncoder(encoder, rec.channel);
    {
        std::lock_guard lock(encodersMutex);
        auto it = encoderTable.find(encoder);
        if (it == encoderTable.end()) {  // stopped meanwhile
            setLastError(Error::Handle);
            return false;
        }
        it->second.channel = h;
    }
    if (ch) {
        // Done while no channel feeds the encoder, so it is complete before the new channel's
        // first write.
        rec.feed->restart();
        attachEncoder(*ch, encoder, priority, rec.feed);
    }
    setLastError(Error::Ok);
    return true;
}

// Taking the record out of the table first means that of two stops at once only one gets the feed;
// the other reports Handle. The feed is detached before it is finished, so no block arrives after
// the end.
bool encodeStop(Handle encoder) {
    EncoderRecord rec;
    {
        std::lock_guard lock(encodersMutex);
        auto it = encoderTable.find(encoder);
        if (it != encoderTable.end()) {
            rec = it->second;
            encoderTable.erase(it);
        }
    }
    if (!rec.feed) {
        setLastError(Error::Handle);
        return false;
    }
    detachEncoder(encoder, rec.channel);
    bool ok = rec.feed->finish();
    setLastError(ok ? Error::Ok : Error::Create);
    return ok;
}

// Tells whether the encoder still works, not whether it gets data: a parked one counts as active
// until it fails.
bool encodeIsActive(Handle encoder) {
    EncoderRecord rec;
    if (!findEncoder(encoder, rec)) return false;
    setLastError(Error::Ok);
    return !rec.feed->failed();
}

double encodeGetSeconds(Handle encoder) {
    EncoderRecord rec;
    if (!findEncoder(encoder, rec)) return 0;
    setLastError(Error::Ok);
    return rec.feed->seconds();
}

bool encodeSetNotify(Handle encoder, EncodeNotifyProc proc) {
    EncoderRecord rec;
    if (!findEncoder(encoder, rec)) return false;
    // The feed does not know its handle, so the wrapper adds it. An empty procedure is accepted
    // and turns notification off.
    rec.feed->setNotify([encoder, proc = std::move(proc)](int systemError) {
        if (proc) proc(encoder, systemError);
    });
    setLastError(Error::Ok);
    return true;
}

}  // namespace al
