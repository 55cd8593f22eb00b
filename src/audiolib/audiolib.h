// The audio library layer: output devices, decoding and played streams,
// tempo streams, built-in effects, DSP callbacks, syncs, tags and encoders.
//
// Conventions that hold for every call below:
//  - Handles are 32-bit; 0 means failure and lastError() tells why.  A call
//    that succeeds sets the last error to Error::Ok.
//  - Samples are always interleaved 32-bit floats.  Lengths and positions
//    are in bytes of the channel's own format (frames x channels x 4) and are
//    converted with channelBytes2Seconds / channelSeconds2Bytes.
//  - Every function is safe to call from any thread.  Apart from
//    streamCreateUrl, none waits on the network or on a lock held across a
//    network wait: queries, transport, seeks, streamFree, freeOutput and
//    device changes answer at once whatever a server does.  A stream that
//    starves plays silence in the Stalled state and plays on when data
//    comes.
//  - Sync procedures and
//    stream procedures run on library threads; DSP procedures run on the
//    mixer thread (or on the thread calling channelGetData for a decoding
//    channel).  None of them may free the channel they were called for.
//  - A decoding channel (StreamFlag::Decode) is never played: it is pulled
//    with channelGetData, by a tempo stream or by a user stream.
//  - No wx, no UI: results are plain values.
#pragma once

#include "audiolib/errors.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace al {

using Handle = uint32_t;

// ---------------------------------------------------------------- output ---

enum DeviceFlag : uint32_t {
    DeviceEnabled = 1,
    DeviceDefault = 2,
    DeviceInit = 4,
};

struct DeviceInfo {
    std::string name;   // UTF-8
    std::string driver; // e.g. "sdl:pulseaudio", "nosound"
    uint32_t flags = 0; // DeviceFlag bits
};

// Device 0 is "No sound": it advances positions in real time without a
// sound card.  Devices 1.. are the system's output devices.  Returns false
// (Error::Device) past the last device.
bool getDeviceInfo(int device, DeviceInfo& info);

// Starts output on `device` (-1 = the system default, 0 = no sound) at
// `freq` Hz stereo.  Error::Already when already started, Error::Device for
// an unknown device, Error::Driver/Init when the device cannot be opened.
bool init(int device, int freq = 44100);
// Stops output and frees every stream, effect, sync and encoder.
bool freeOutput();
// The device number given to a successful init (-1 = default); -2 when not
// initialised.
int currentDevice();

enum class Config : int {
    Buffer = 0,          // playback buffer length, ms (100..5000; default 500)
    UpdatePeriod = 1,    // mixer update period, ms (5..500; default 100)
    CurveVol = 7,        // non-zero: volume attributes use a logarithmic curve
    NetTimeout = 11,     // network timeout, ms (default 30000); see streamCreateUrl
    NetBuffer = 12,      // network buffer length, ms (default 10000)
    NetPrebuf = 15,      // pre-buffer before a URL stream starts, % (default 50)
    MidiVoices = 0x10401 // FluidSynth polyphony for new MIDI streams (default 256)
};
bool setConfig(Config option, int value);
int getConfig(Config option);
// User agent sent with URL requests.
void setUserAgent(const std::string& agent);

// Tests and offline tools: the no-sound device runs `factor` times faster
// than real time (0 = as fast as the streams allow).  Default 1.
void setNoSoundSpeed(double factor);

// ---------------------------------------------------------------- streams ---

enum StreamFlag : uint32_t {
    SampleFloat = 0x100,     // accepted for compatibility; samples are always float
    FxFreeSource = 0x10000,  // tempo streams: free the source with the stream
    StreamDecode = 0x200000, // decoding channel: pulled, never played
    // streamCreateFile, for offline callers only (rendering to a file or to
    // nothing as fast as it goes): the decoder runs FFmpeg's frame threads,
    // one per core, for the codecs that have them (FLAC, ALAC, WavPack,
    // APE...).  The wall time of a decode drops; the CPU time grows a little,
    // the threads stay for the stream's life and a seek waits for them to
    // drain.  Real-time playback leaves it out: one decoding thread, which
    // keeps up with any file and leaves the cores to the rest.  Ignored by
    // URL and MIDI streams and by codecs without frame threads.
    DecodeThreads = 0x400000,
    MidiSincInterp = 0x800000,
};

// Local file through FFmpeg.  Errors: FileOpen (missing/unreadable),
// FileForm (not an audio file we know), Codec (known container, no decoder),
// NotAudio (no audio track), Memory.
Handle streamCreateFile(const std::string& path, uint32_t flags);

// The length of a local file in seconds as its container states it (the
// header's duration, or FFmpeg's estimate from the bit rate where the
// header has none), read without decoding: quick, and close to what
// playing the file measures rather than exact to the sample.  -1 with
// FileOpen (missing, unreadable), FileForm (a format we do not play, or no
// length stated) or Cancelled (`cancel` became true, from any thread).
double probeFileLength(const std::string& path, const std::atomic<bool>* cancel = nullptr);

// http/https URL through FFmpeg.  Uses the user agent, NetTimeout,
// NetBuffer and NetPrebuf.  Errors: FileOpen (refused, HTTP error, a
// response head too large: over 8 KiB in a line or 256 lines), NoNet (host
// not found), Timeout, Ssl, FileForm (no HTTP/ICY answer, or audio we do
// not know), Codec, Cancelled.
// Blocks while it connects and pre-buffers, so callers that must stay
// responsive run it on a worker thread.  Time limits, with T = NetTimeout:
// connecting plus the whole response head (redirects included) must be done
// within T, however slowly the server trickles it (else Timeout); each wait
// for data is limited to T; probing the first bytes of the body is limited
// to another T; pre-buffering waits at most T and then plays what it has.
// So an open ends within about 3 T (name resolution excepted).
// When `cancel` is given and becomes true (from any thread), the open gives
// up within about 50 ms and returns 0 with Error::Cancelled; freeOutput()
// cancels every open in progress the same way.
Handle streamCreateUrl(const std::string& url, uint32_t flags, const std::atomic<bool>* cancel = nullptr);

// MIDI file through FluidSynth with the default SoundFont (see
// midiSetDefaultFont) or the one given later with midiStreamSetFont.
Handle midiStreamCreateFile(const std::string& path, uint32_t flags);

// SoundFonts: 0 = failure (FileOpen/FileForm).
Handle midiFontInit(const std::string& path);
bool midiFontFree(Handle font);
// stream 0 sets the default SoundFont of every later MIDI stream.
bool midiStreamSetFont(Handle stream, Handle font);
// The system GM SoundFont, or "" when none is installed.
std::string systemSoundFontPath();

// User stream: `proc` is called on a library thread to fill `buffer` with up
// to `bytes` bytes; it returns the bytes written, OR-ed with StreamProcEnd
// when the stream has no more data (the bytes written with it still play).
constexpr uint32_t StreamProcEnd = 0x80000000u;
using StreamProc = std::function<uint32_t(Handle stream, float* buffer, uint32_t bytes)>;
Handle streamCreate(int freq, int channels, uint32_t flags, StreamProc proc);

// Tempo stream (SoundTouch) over a decoding `source`.  The source must not
// be used directly afterwards.  With FxFreeSource the source is freed with
// the tempo stream.  Interpolation: flags TempoAlgoLinear/Cubic/Shannon.
// The source is decoded ahead on a thread of the stream's own, up to 32768
// frames.  At rate 1.0 (TempoFreq the source's rate) and pitch 0 only the
// time stretch runs, so the sound is the source's at the chosen tempo;
// setting another rate or pitch, or coming back, restarts SoundTouch at the
// frame heard next (no audio skipped or repeated, the join not cross-faded).
enum TempoFlag : uint32_t {
    TempoAlgoLinear = 0x200,
    TempoAlgoCubic = 0x400,
    TempoAlgoShannon = 0x800,
};
Handle tempoCreate(Handle source, uint32_t flags);

// Frees a stream, its effects, DSPs, syncs and encoders.  A network read in
// progress is broken off first, so this returns promptly.  Once it returns
// no sync procedure of the stream runs any more (see channelRemoveSync).
bool streamFree(Handle stream);

// ---------------------------------------------------------------- channels ---

enum class Active : int { Stopped = 0, Playing = 1, Stalled = 2, Paused = 3 };

bool channelPlay(Handle ch, bool restart);
bool channelPause(Handle ch);
bool channelStop(Handle ch);
// Stopped for an invalid handle, with lastError() = Handle.
Active channelIsActive(Handle ch);

struct ChannelInfo {
    int freq = 0;
    int channels = 0;
    uint32_t flags = 0;    // StreamFlag bits of the channel
    std::string filename;  // path or URL; "" for user and tempo streams
};
bool channelGetInfo(Handle ch, ChannelInfo& info);

// Byte length; -1 (as uint64) with Error::NotAvailable when unknown, e.g. an
// endless URL stream.
constexpr uint64_t LengthUnknown = ~uint64_t(0);
uint64_t channelGetLength(Handle ch);
// For a played stream: the position being heard.  For a decoding channel:
// the position of the next byte channelGetData returns.
uint64_t channelGetPosition(Handle ch);
constexpr uint32_t PosFlush = 0x1000000;
// Seek.  PosFlush discards buffered (and tempo-processing) audio so the new
// position is heard at once.  Error::Position past the end, NotFile for
// streams that cannot seek.  A user stream (streamCreate) drops what it has
// buffered, restarts its position count at `bytes` and calls its procedure
// again even after StreamProcEnd: its owner seeks whatever feeds it first.
bool channelSetPosition(Handle ch, uint64_t bytes, uint32_t flags = 0);
double channelBytes2Seconds(Handle ch, uint64_t bytes);
uint64_t channelSeconds2Bytes(Handle ch, double seconds);

// Decoding channels: fills `buffer` with up to `bytes` bytes of float data
// (after the channel's effects and DSP).  Returns the bytes written; 0 at
// the end (Error::Ended); -1 (as uint32) on error.  It never waits on the
// network: a URL stream with nothing buffered returns what it has, possibly
// 0 with Error::Ok (call again later).
constexpr uint32_t DataError = ~uint32_t(0);
uint32_t channelGetData(Handle ch, float* buffer, uint32_t bytes);

enum class Attrib : int {
    Freq = 1,        // playback sample rate, Hz (played streams)
    Vol = 2,         // 0..1 (more amplifies)
    Buffer = 13,     // playback buffer of this stream, seconds (0 = global)
    Bitrate = 12,    // read only, kbps
    Vbr = 14,        // read only, 1 when the bitrate varies
    Tempo = 0x10000, // tempo streams: percent, -95..5000
    TempoPitch = 0x10001,          // semitones, -60..60
    TempoFreq = 0x10002,           // Hz: rate x source rate
    TempoUseAaFilter = 0x10010,    // 0/1
    TempoAaFilterLength = 0x10011, // taps 8..128
    TempoUseQuickAlgo = 0x10012,   // 0/1
    TempoSequenceMs = 0x10013,     // 0 = automatic
    TempoSeekWindowMs = 0x10014,   // 0 = automatic
    TempoOverlapMs = 0x10015,
    TempoPreventClick = 0x10016,   // 0/1
};
bool channelSetAttribute(Handle ch, Attrib a, float value);
bool channelGetAttribute(Handle ch, Attrib a, float& value);

// ---------------------------------------------------------------- cutters ---

// A cutter on a decoding channel takes the decoded frames as they leave the
// channel's effects and DSP procedures and hands them on later (a delay
// line) or never (skip silence drops long gaps).  Every call but the
// constructor and destructor is made under the channel's lock: on the
// thread pulling the channel, droppedBefore also from a thread asking for
// a position.  None may block, lock or allocate.
//
// Positions: with a cutter, channelGetPosition of the channel counts the
// frames handed out (from the frame of the last seek on), so what a tempo
// processor counts stays true; channelCutSourceFrame turns such a count back
// into the frame of the recording.
class FrameCutter {
public:
    virtual ~FrameCutter() = default;
    // Where the next input frames go, so the channel decodes straight into
    // the delay line: sets `frames` to how many fit there one after the
    // other (at least one once pull() has emptied the cutter and until
    // finish()).
    virtual float* writeArea(size_t& frames) = 0;
    // The first `frames` interleaved frames of the area are written.
    virtual void commit(size_t frames) = 0;
    // The input has ended: what is held back is handed out.
    virtual void finish() = 0;
    // Copies up to `frames` ready frames to `out`; returns how many.
    virtual size_t pull(float* out, size_t frames) = 0;
    // The channel moved (a seek): everything held is dropped.
    virtual void reset() = 0;
    // Input frames left out before output frame `outFrame` (counted from
    // the last reset).  Cuts further back than the cutter remembers (a few
    // hundred) count as before every frame asked about.
    virtual int64_t droppedBefore(int64_t outFrame) const = 0;
};
// Puts `cutter` on decoding file, URL or MIDI channel `ch` (null takes it
// off; frames it held are lost).  It must have been made for the channel's
// rate and channel count.  The position count goes on from the current
// position.  Errors: Handle, NotAvailable (not a decoding source channel).
bool channelSetCutter(Handle ch, std::shared_ptr<FrameCutter> cutter);
// The frame of the recording for position-count frame `frame` of decoding
// channel `ch` (see FrameCutter); `frame` itself when the channel has no
// cutter or is unknown.
int64_t channelCutSourceFrame(Handle ch, int64_t frame);

// ---------------------------------------------------------------- tags ---

enum class TagType : int {
    Id3 = 0,        // raw 128-byte ID3v1 block
    Id3v2 = 1,      // raw ID3v2 tag, header included
    Ogg = 2,        // Vorbis comments "key=value", as stored (CHAPTERnn kept)
    Http = 3,       // HTTP response header lines
    Icy = 4,        // ICY header lines ("icy-name:...")
    Meta = 5,       // the current in-band metadata, "StreamTitle='...';"
    Ape = 6,        // "key=value"
    Mp4 = 7,        // "key=value"
    Wma = 8,        // "key=value"
    RiffInfo = 0x100, // "key=value"
};
// Lists come back one entry per element; raw blocks (Id3, Id3v2) as one
// element holding the bytes.  False with Error::NotAvailable when the
// channel has no tags of that type.
bool channelGetTags(Handle ch, TagType type, std::vector<std::string>& out);

// A chapter of the container's own chapter list (MP4/M4B, Matroska, and
// whatever else FFmpeg reads chapters from): where it starts, in seconds
// from the start of the stream (never negative), and its title as stored
// (UTF-8; "" when it has none).
struct ChapterMark {
    double start = 0;
    std::string title;
};
// At most this many chapters of a container are kept; the rest are dropped.
constexpr unsigned kMaxChapterMarks = 10000;
// The chapters of a file or URL stream (or of the source of a tempo
// stream), read when the stream was opened: `out` gets them in ascending
// start order.  False with Error::NotAvailable when the container has none,
// and for MIDI and user streams.  Answers from memory, so any thread.
bool channelGetChapters(Handle ch, std::vector<ChapterMark>& out);

// ---------------------------------------------------------------- syncs ---

enum class SyncType : int { End = 2, Meta = 4 };
// Sync procedures run on the library's sync thread, once per event.  End
// fires when the last sample of a played stream has been heard, or when a
// decoding channel has been read to its end; the procedure's `channel` is
// the stream that ended.  Meta fires when a URL stream's in-band metadata
// changes.  Once channelRemoveSync or streamFree has returned, the
// procedure never runs again: an event already queued is dropped, and a run
// in progress on the sync thread is waited for (so a procedure must not
// wait for the thread that removes it; removing from within a procedure
// is fine).
using SyncProc = std::function<void(Handle sync, Handle channel)>;
Handle channelSetSync(Handle ch, SyncType type, SyncProc proc);
bool channelRemoveSync(Handle ch, Handle sync);

// ---------------------------------------------------------------- DSP ---

// DSP procedures modify `frames` frames of `channels` interleaved floats in
// place.  Higher priority runs first.
using DspProc = std::function<void(Handle dsp, Handle channel, float* buffer,
                                   uint32_t frames, int channels)>;
Handle channelSetDsp(Handle ch, DspProc proc, int priority);
bool channelRemoveDsp(Handle ch, Handle dsp);

// ---------------------------------------------------------------- effects ---

enum class FxType : int {
    Dx8I3dl2Reverb = 6,
    Dx8Reverb = 8,
    Volume = 0x10003,
    PeakEq = 0x10004,
    Compressor2 = 0x10011,
    Echo4 = 0x10014,
    Freeverb = 0x10016,
};

constexpr int ChanAll = -1;

struct FreeverbParams {
    float dryMix = 0, wetMix = 1, roomSize = 0.5f, damp = 0.5f, width = 1;
    int mode = 0;           // 1 = freeze
    int channel = ChanAll;
};
struct Dx8ReverbParams {
    float inGain = 0;            // dB, -96..0
    float reverbMix = 0;         // dB, -96..0
    float reverbTime = 1000;     // ms, 0.001..3000
    float highFreqRtRatio = 0.001f; // 0.001..0.999
};
struct I3dl2ReverbParams {
    int room = -1000, roomHf = -100;   // mB
    float roomRolloffFactor = 0;
    float decayTime = 1.49f, decayHfRatio = 0.83f; // s, ratio
    int reflections = -2602;           // mB
    float reflectionsDelay = 0.007f;   // s
    int reverb = 200;                  // mB
    float reverbDelay = 0.011f;        // s
    float diffusion = 100, density = 100; // %
    float hfReference = 5000;          // Hz
};
struct EchoParams {
    float dryMix = 1, wetMix = 0.5f, feedback = 0.5f, delay = 0.3f; // delay in s
    bool stereo = true;
    int channel = ChanAll;
};
struct PeakEqParams {
    int band = 0;
    float bandwidth = 1;  // octaves (used when q == 0)
    float q = 0;
    float center = 1000;  // Hz
    float gain = 0;       // dB
    int channel = ChanAll;
};
struct VolumeParams {
    int channel = ChanAll;
    float volume = 1;     // linear factor
};
struct CompressorParams {
    float gain = 0, threshold = -15, ratio = 3, attack = 10, release = 200; // dB, dB, :1, ms, ms
    int channel = ChanAll;
};

// Effects run on the channel's data before the DSP procedures of priority
// below their own.  0 = failure (NoFx for an unknown type).
Handle channelSetFx(Handle ch, FxType type, int priority);
bool channelRemoveFx(Handle ch, Handle fx);
// The parameter struct must match the effect's type (Error::IllegalType).
bool fxSetParameters(Handle fx, const FreeverbParams& p);
bool fxSetParameters(Handle fx, const Dx8ReverbParams& p);
bool fxSetParameters(Handle fx, const I3dl2ReverbParams& p);
bool fxSetParameters(Handle fx, const EchoParams& p);
bool fxSetParameters(Handle fx, const PeakEqParams& p);
bool fxSetParameters(Handle fx, const VolumeParams& p);
bool fxSetParameters(Handle fx, const CompressorParams& p);
bool fxGetParameters(Handle fx, FreeverbParams& p);
bool fxGetParameters(Handle fx, Dx8ReverbParams& p);
bool fxGetParameters(Handle fx, I3dl2ReverbParams& p);
bool fxGetParameters(Handle fx, EchoParams& p);
bool fxGetParameters(Handle fx, PeakEqParams& p);
bool fxGetParameters(Handle fx, VolumeParams& p);
bool fxGetParameters(Handle fx, CompressorParams& p);

// ---------------------------------------------------------------- encoders ---

enum class EncoderKind : int { Wav16 = 0, Mp3 = 1, Ogg = 2, Flac16 = 3 };
enum EncodeFlag : uint32_t {
    // Not tied to the channel: when the channel is freed the encoder keeps
    // its file open and waits, taking nothing, until encodeSetChannel gives
    // it another channel or encodeStop finishes it.  freeOutput leaves a
    // waiting encoder alone too.
    EncodeKeep = 1,
};
// Writes what `ch` plays to `path`: the data as it leaves the effects and
// DSP procedures of priority `priority` and above, before those of lower
// priority run (the default, the lowest priority, takes the data after every
// stage), at the speed it is heard: a stream played at another rate
// (Attrib::Freq) is recorded as it sounds.  The file keeps the channel's
// rate and channel count; later channels (encodeSetChannel) are converted
// to them.  `bitrate` in kbps for Mp3 (CBR) and Ogg.  Unless `flags` holds
// EncodeKeep, the encoder is tied to the channel: it is finished (the file
// closed and valid) when the channel is freed.  What is encoded reaches the
// file system every two seconds, so a crash loses at most that much.
// Errors: Create (file), Codec (encoder unavailable), Format (the encoder
// cannot take the channel's rate or channel count), Handle.
Handle encodeStart(Handle ch, EncoderKind kind, const std::string& path, int bitrate,
                   int priority = INT32_MIN, uint32_t flags = 0);
// Moves the encoder to `ch` at `priority` (0 = no channel: it waits as an
// EncodeKeep encoder does).  Handle for an unknown encoder or channel.
bool encodeSetChannel(Handle encoder, Handle ch, int priority = INT32_MIN);
// Finishes the file.  False with Error::Handle when the encoder already
// ended together with its channel, and with Error::Create when the file is
// not whole (a write failed, e.g. on a full disk).
bool encodeStop(Handle encoder);
// False once the encoder ended, and after a write failed.
bool encodeIsActive(Handle encoder);
// Seconds of audio in the file so far (0 with Error::Handle).
double encodeGetSeconds(Handle encoder);
// Called once when a write fails (a full disk, a removed drive): the
// encoder takes nothing more, the file keeps what was written, and
// encodeStop still finishes it.  `systemError` is the errno (ENOSPC for a
// full disk; EIO when unknown).  Runs on the thread that was producing the
// channel's data, under its lock: it must only post.
using EncodeNotifyProc = std::function<void(Handle encoder, int systemError)>;
bool encodeSetNotify(Handle encoder, EncodeNotifyProc proc);

// ---------------------------------------------------------------- resampling ---

// Converts `frames` frames of `channels` interleaved floats from `fromRate`
// to `toRate` Hz with swresample and puts the result in `out`, resized to
// the frames made: round(frames x toRate / fromRate), the resampler's tail
// included and its delay taken out, so input frame k lands at
// k x toRate / fromRate.  Equal rates copy.  Meant for sounds held whole in
// memory (an impulse response); it allocates, so never call it on the
// mixer thread.  Any other thread; nothing is shared between calls.
// False with IllegalParam for a channel count outside 1..64 or a rate
// outside 1..1000000, Memory when swresample cannot be set up.
bool resampleAudio(const float* in, size_t frames, int channels, int fromRate, int toRate,
                   std::vector<float>& out);

// ---------------------------------------------------------------- diagnostics ---

// Milliseconds from the last channelPlay of a played stream to the first
// device period that carried its audio; -1 when not heard yet.
double channelFirstBufferDelay(Handle ch);

// ---------------------------------------------------------------- modules ---

// Optional decoding modules actually available in this build, for the
// "Loaded plug-ins" report: e.g. "FFmpeg 5.1", "FluidSynth 2.3".
struct ModuleReport {
    std::vector<std::string> loaded;
    std::vector<std::string> failed;
};
ModuleReport availableModules();

}  // namespace al
