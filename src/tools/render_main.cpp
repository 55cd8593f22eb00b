// vox-render: plays a file or URL through the audio layer, or renders it
// offline as fast as possible, with tempo, pitch, rate and built-in effects.
// Tests and benchmarks drive the layer through it.
#include "audiolib/audiolib.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The defaults play the input on the default device at its own speed and pitch. main compares rate
// with 1 and start and seconds with 0 to tell whether they were asked for.
struct Options {
    std::string input, out;
    std::string record;  // while playing: also record to this file (.wav .mp3 .ogg .flac)
    bool offline = false, listDevices = false, midi = false, quiet = false;
    bool decodeOnly = false;  // offline: pull the decoder itself, no tempo stream
    bool latency = false;     // print the play-to-first-buffer delay
    int device = -1;
    float tempo = 0, pitch = 0, rate = 1;
    double seconds = 0;  // play at most this long (0 = to the end)
    double start = 0;
    std::vector<std::string> effects;
    std::string soundFont;
};

void usage() {
    std::fprintf(stderr,
                 "usage: vox-render [options] FILE|URL\n"
                 "  --out FILE.wav   render offline to a 16-bit WAV file\n"
                 "  --null           render offline to nothing\n"
                 "  --device N       play on device N (-1 default, 0 no sound)\n"
                 "  --list-devices   print the output devices\n"
                 "  --tempo PCT --pitch SEMITONES --rate MULT\n"
                 "  --fx NAME        add an effect: freeverb dx8reverb i3dl2 echo eq compressor volume\n"
                 "  --start SECONDS  seek before playing\n"
                 "  --seconds N      stop after N seconds\n"
                 "  --record FILE    while playing, record what plays (.wav .mp3 .ogg .flac)\n"
                 "  --midi           open as MIDI; --soundfont FILE\n"
                 "  --decode-only    with --null/--out: decode without the tempo stream\n"
                 "  --latency        print the delay from play to the first device buffer\n"
                 "  --quiet          print only errors\n");
}

// False makes main print the usage and exit with 2, which is also how --help ends. An option
// lacking its value does not come back here: `next` exits the process itself. When several inputs
// are named, the last one wins.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances the loop's own index, so the value is not read again as an option. A value that
        // starts with '-' is taken as it is, which is what lets "--pitch -3" work.
        auto next = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--out") o.out = next("--out"), o.offline = true;
        else if (a == "--null") o.offline = true;
        else if (a == "--device") o.device = std::atoi(next("--device"));
        else if (a == "--list-devices") o.listDevices = true;
        else if (a == "--tempo") o.tempo = std::strtof(next("--tempo"), nullptr);
        else if (a == "--pitch") o.pitch = std::strtof(next("--pitch"), nullptr);
        else if (a == "--rate") o.rate = std::strtof(next("--rate"), nullptr);
        else if (a == "--fx") o.effects.push_back(next("--fx"));
        else if (a == "--record") o.record = next("--record");
        else if (a == "--seconds") o.seconds = std::strtod(next("--seconds"), nullptr);
        else if (a == "--start") o.start = std::strtod(next("--start"), nullptr);
        else if (a == "--midi") o.midi = true;
        else if (a == "--soundfont") o.soundFont = next("--soundfont");
        else if (a == "--quiet") o.quiet = true;
        else if (a == "--decode-only") o.decodeOnly = true;
        else if (a == "--latency") o.latency = true;
        else if (a == "-h" || a == "--help") return false;
        else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
        } else o.input = a;
    }
    // Listing the devices is the one job that needs no input.
    return o.listDevices || !o.input.empty();
}

// A template because each effect has a parameter struct of its own; the type passed in `type` has
// to be the one that struct belongs to. False when either the effect or its parameters are
// refused.
template <class Params>
bool installEffect(al::Handle ch, al::FxType type, const Params& params) {
    al::Handle fx = al::channelSetFx(ch, type, 0);
    return fx && al::fxSetParameters(fx, params);
}

// Each effect with audible settings, so a listener can tell it is there.
bool addEffect(al::Handle ch, const std::string& name) {
    using al::FxType;
    if (name == "freeverb") {
        al::FreeverbParams p;
        p.dryMix = 0.7f, p.wetMix = 0.9f, p.roomSize = 0.6f;
        return installEffect(ch, FxType::Freeverb, p);
    }
    if (name == "dx8reverb") {
        al::Dx8ReverbParams p;
        p.reverbMix = -6, p.reverbTime = 1500;
        return installEffect(ch, FxType::Dx8Reverb, p);
    }
    if (name == "i3dl2") return installEffect(ch, FxType::Dx8I3dl2Reverb, al::I3dl2ReverbParams{});
    if (name == "echo") {
        al::EchoParams p;
        p.dryMix = 1, p.wetMix = 0.4f, p.feedback = 0.3f, p.delay = 0.25f;
        return installEffect(ch, FxType::Echo4, p);
    }
    if (name == "eq") {
        al::PeakEqParams p;
        p.center = 1000, p.bandwidth = 2.5f, p.gain = 6;
        return installEffect(ch, FxType::PeakEq, p);
    }
    if (name == "compressor") return installEffect(ch, FxType::Compressor2, al::CompressorParams{});
    if (name == "volume") {
        al::VolumeParams p;
        p.volume = 0.5f;
        return installEffect(ch, FxType::Volume, p);
    }
    std::fprintf(stderr, "unknown effect %s\n", name.c_str());
    return false;
}

// Reads the layer's last error, so call it straight after the call that failed, before another
// call into the layer. Returns the exit status for main to pass on: 1 here, against 2 for a bad
// command line.
int fail(const char* what) {
    std::fprintf(stderr, "%s: %s (code %d)\n", what, al::errorName(al::lastError()), int(al::lastError()));
    return 1;
}

bool isUrl(const std::string& s) { return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0; }

}  // namespace

// Builds a chain of source stream, optional tempo stream and effects, and then either pulls it as
// fast as it goes or plays it and waits. Both ways leave a frame count in `frames` for the closing
// line.
int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    // With an input as well, the list is printed first and the input is then played or rendered as
    // usual.
    if (o.listDevices) {
        al::DeviceInfo d;
        for (int i = 0; al::getDeviceInfo(i, d); ++i)
            std::printf("%d\t%s%s\t%s\n", i, d.name.c_str(), (d.flags & al::DeviceDefault) ? " (default)" : "",
                        d.driver.c_str());
        if (o.input.empty()) return 0;
    }

    // Offline rendering pulls decoding streams: no output device at all.
    int device = o.device;
    // Only the default device falls back to the no-sound one. A device chosen by number has to
    // start, or a test would go on without noticing that it runs on another.
    if (!o.offline && !al::init(device)) {
        if (device != -1) return fail("cannot start the output device");
        if (!o.quiet) std::fprintf(stderr, "no sound device: playing to the no-sound device\n");
        if (!al::init(0)) return fail("cannot start the no-sound device");
    }
    if (!o.soundFont.empty()) {
        al::Handle font = al::midiFontInit(o.soundFont);
        if (!font) return fail("cannot load the SoundFont");
        al::midiStreamSetFont(0, font);
    }

    // The source is a decoding stream even for playback: it makes no sound of its own but is
    // pulled, by the tempo stream or by the offline loop.
    const uint32_t decode = al::StreamDecode | al::SampleFloat;
    // Rendering offline races through the file: the decoder may use every
    // core.  Playing keeps to one decoding thread.
    const uint32_t fileDecode = decode | (o.offline ? uint32_t(al::DecodeThreads) : 0u);
    al::Handle src = o.midi ? al::midiStreamCreateFile(o.input, decode)
                   : isUrl(o.input) ? al::streamCreateUrl(o.input, decode)
                                    : al::streamCreateFile(o.input, fileDecode);
    if (!src) return fail("cannot open the input");
    al::ChannelInfo info;
    al::channelGetInfo(src, info);

    // Offline the tempo stream has to be a decoding stream too, so that channelGetData can pull
    // it. FxFreeSource ties the source to it, which is why the end of main frees only `out`.
    uint32_t tempoFlags = al::SampleFloat | al::FxFreeSource | (o.offline ? uint32_t(al::StreamDecode) : 0u);
    // --decode-only counts only together with offline rendering; playback goes through the tempo
    // stream regardless. When it applies, `out` and `src` are the same handle, and the tempo and
    // pitch settings are skipped.
    al::Handle out = o.offline && o.decodeOnly ? src : al::tempoCreate(src, tempoFlags);
    if (!out) return fail("cannot create the tempo stream");
    if (out != src) {
        al::channelSetAttribute(out, al::Attrib::Tempo, o.tempo);
        al::channelSetAttribute(out, al::Attrib::TempoPitch, o.pitch);
    }
    // The rate becomes a sample frequency: 1.5 on a 44100 Hz source sets 66150 Hz.
    if (o.rate != 1) {
        // Played: the device resamples; offline: SoundTouch applies the rate.
        if (o.offline) al::channelSetAttribute(out, al::Attrib::TempoFreq, o.rate * float(info.freq));
        else al::channelSetAttribute(out, al::Attrib::Freq, o.rate * float(info.freq));
    }
    // Effects go onto `out` in command-line order and before any data is pulled, so the first
    // block already passes through them.
    for (auto& e : o.effects)
        if (!addEffect(out, e)) return fail("cannot add the effect");
    if (o.start > 0 && !al::channelSetPosition(out, al::channelSeconds2Bytes(out, o.start), al::PosFlush))
        return fail("cannot seek");

    // The clock starts once the input is open and set up, so the closing time leaves that work
    // out. During playback the --seconds limit is measured from here as well.
    auto t0 = std::chrono::steady_clock::now();
    // A negative length is shown as "endless".
    double length = al::channelBytes2Seconds(out, al::channelGetLength(out));
    if (!o.quiet)
        std::printf("%s: %d Hz, %d channels, %s\n", o.input.c_str(), info.freq, info.channels,
                    length >= 0 ? (std::to_string(length) + " s").c_str() : "endless");

    uint64_t frames = 0;
    if (o.offline) {
        al::Handle enc = 0;
        if (!o.out.empty()) {
            // The encoder is attached to `out` itself. The loop below only counts what it pulls
            // and writes nothing, so --null runs the same loop without an encoder.
            enc = al::encodeStart(out, al::EncoderKind::Wav16, o.out, 0);
            if (!enc) return fail("cannot write the output file");
        }
        // 16384 floats are 65536 bytes, which makes 8192 frames of stereo per pull.
        std::vector<float> buf(16384);
        // The limit counts frames that come out, after any tempo change, and 0 means none. It is
        // tested after each block, so the result can run over: 1 s of 44100 Hz stereo in full
        // blocks stops at the sixth, with 49152 frames.
        double limit = o.seconds > 0 ? o.seconds * info.freq : 0;
        for (;;) {
            uint32_t got = al::channelGetData(out, buf.data(), uint32_t(buf.size() * sizeof(float)));
            if (got == 0 || got == al::DataError) break;
            // Bytes to floats to frames: 65536 bytes of stereo are 16384 floats, or 8192 frames.
            frames += got / sizeof(float) / uint32_t(info.channels);
            if (limit > 0 && double(frames) >= limit) break;
        }
        // Ended before the stream it is attached to is freed below.
        if (enc) al::encodeStop(enc);
    } else {
        // Atomic because the end callback sets it while the loop below polls it.
        std::atomic<bool> ended{false};
        al::channelSetSync(out, al::SyncType::End, [&](al::Handle, al::Handle) { ended = true; });
        al::channelSetSync(out, al::SyncType::Meta, [&](al::Handle, al::Handle ch) {
            std::vector<std::string> meta;
            if (al::channelGetTags(ch, al::TagType::Meta, meta) && !meta.empty() && !o.quiet)
                std::printf("meta: %s\n", meta[0].c_str());
        });
        al::Handle recorder = 0;
        if (!o.record.empty()) {
            // Without a dot find_last_of gives npos, and the minimum turns that into the name's
            // length, so substr returns "" instead of throwing. "take.mp3" gives ".mp3" and Mp3;
            // "take" gives "" and falls to WAV.
            const std::string ext = o.record.substr(std::min(o.record.size(), o.record.find_last_of('.')));
            al::EncoderKind kind = ext == ".mp3"    ? al::EncoderKind::Mp3
                                   : ext == ".ogg"  ? al::EncoderKind::Ogg
                                   : ext == ".flac" ? al::EncoderKind::Flac16
                                                    : al::EncoderKind::Wav16;
            // Started before channelPlay, so the recording does not miss the beginning.
            recorder = al::encodeStart(out, kind, o.record, 128);
            if (!recorder) return fail("cannot record");
        }
        if (!al::channelPlay(out, false)) return fail("cannot play");
        if (recorder && !o.quiet) std::printf("recording %s\n", o.record.c_str());
        // The loop may run for long; the flush lets a reader on a pipe see the lines so far.
        std::fflush(stdout);
        bool latencyShown = false;
        while (!ended) {
            // The shorter sleep lets the loop notice the first buffer, and the end, sooner when
            // latency is measured.
            std::this_thread::sleep_for(std::chrono::milliseconds(o.latency ? 1 : 50));
            // Stays at -1 until the device has taken a buffer, and again once the delay was
            // printed, so the line appears once.
            double delay = o.latency && !latencyShown ? al::channelFirstBufferDelay(out) : -1;
            if (delay >= 0) {
                std::printf("first buffer after %.2f ms\n", delay);
                latencyShown = true;
            }
            // Counts listening time, not track time: at tempo +100 %, five seconds cover about ten
            // seconds of the track.
            double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (o.seconds > 0 && elapsed >= o.seconds) break;
        }
        frames = al::channelGetPosition(out) / sizeof(float) / uint32_t(info.channels);
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!o.quiet)
        std::printf("rendered %.3f s of audio in %.3f s\n", double(frames) / info.freq, wall);
    // Playback shuts down the whole output; offline no output was started, so just the stream is
    // freed.
    if (!o.offline) al::freeOutput();
    else al::streamFree(out);
    return 0;
}
