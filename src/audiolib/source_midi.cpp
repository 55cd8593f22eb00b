// MIDI files rendered with FluidSynth.
//
// The stream is exactly as long as the song: from the start to the last
// End-of-Track event, converted through the file's tempo map.  Notes still
// ringing at that point are cut, which keeps the length known before
// playback and lets positions map one-to-one onto song time.
#include "audiolib/source.h"

#include <dlfcn.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace al {

namespace {

// Larger files are not MIDI files anyone composed.
constexpr size_t kMaxMidiFile = 64u << 20;
constexpr double kMaxSongSeconds = 24 * 3600;

// FluidSynth and the thirty-odd libraries behind it are loaded when the
// first MIDI stream opens: most listeners never play one, and every start
// of the player would map them.  These pointers take the names of the
// library's functions, so the code below reads as plain FluidSynth calls.
#define VOX_FLUID_FUNCTIONS(X)                                                                          \
    X(fluid_set_log_function) X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setnum)   \
    X(fluid_settings_setint) X(fluid_settings_setstr) X(fluid_settings_getnum) X(new_fluid_synth)       \
    X(delete_fluid_synth) X(fluid_synth_set_interp_method) X(fluid_synth_sfload) X(fluid_synth_write_float) \
    X(fluid_synth_system_reset) X(new_fluid_player) X(delete_fluid_player) X(fluid_player_add_mem)      \
    X(fluid_player_seek) X(fluid_player_play)
#define VOX_FLUID_POINTER(name) decltype(&::name) name = nullptr;
VOX_FLUID_FUNCTIONS(VOX_FLUID_POINTER)
#undef VOX_FLUID_POINTER

// Loads the library once (any thread); false when it or one of its
// functions is missing.  Its log goes nowhere.
bool loadFluidSynth() {
    static bool loaded = [] {
        void* lib = dlopen("libfluidsynth.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        bool all = true;
#define VOX_FLUID_LOOKUP(name) all = all && (name = reinterpret_cast<decltype(name)>(dlsym(lib, #name)));
        VOX_FLUID_FUNCTIONS(VOX_FLUID_LOOKUP)
#undef VOX_FLUID_LOOKUP
        if (!all) return false;
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, nullptr, nullptr);
        return true;
    }();
    return loaded;
}

bool readWholeFile(const std::string& path, std::string& data, bool& tooBig) {
    tooBig = false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (data.size() + n > kMaxMidiFile) {
            tooBig = true;
            break;
        }
        data.append(buf, n);
    }
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The Standard MIDI File inside an RMID (RIFF) wrapper; the data itself
// otherwise.  Empty when neither.
std::string smfBytes(const std::string& file) {
    if (file.size() >= 14 && file.compare(0, 4, "MThd") == 0) return file;
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "RMID") != 0) return {};
    const auto* p = reinterpret_cast<const uint8_t*>(file.data());
    size_t off = 12;
    while (off + 8 <= file.size()) {
        uint32_t len = le32(p + off + 4);
        size_t body = off + 8;
        size_t avail = file.size() - body;
        if (file.compare(off, 4, "data") == 0) {
            std::string smf = file.substr(body, std::min<size_t>(len, avail));
            return smf.size() >= 14 && smf.compare(0, 4, "MThd") == 0 ? smf : std::string();
        }
        if (len > avail) break;
        off = body + len + (len & 1);
    }
    return {};
}

// SF2/SF3 ("sfbk") or DLS.  Checked before FluidSynth sees the file: its
// loaders complain on stderr about anything else.
bool isSoundFontFile(const std::string& path) {
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char h[12] = {};
    size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    return n == 12 && std::memcmp(h, "RIFF", 4) == 0 &&
           (std::memcmp(h + 8, "sfbk", 4) == 0 || std::memcmp(h + 8, "DLS ", 4) == 0);
}

struct TempoChange {
    int64_t tick;
    uint32_t usPerQuarter;
};

// What the song's timeline needs from the file: its resolution, tempo
// changes and the tick at which the last track ends.
struct SongMap {
    int division = 480;  // ticks per quarter note, or SMPTE when negative high byte
    std::vector<TempoChange> tempo;
    int64_t endTick = 0;

    bool smpte() const { return (division & 0x8000) != 0; }
    double ticksPerSecondSmpte() const {
        int fps = -int(int8_t(division >> 8));
        return (fps == 29 ? 29.97 : fps) * double(division & 0xff);
    }

    double secondsAt(int64_t tick) const {
        if (smpte()) return double(tick) / std::max(1.0, ticksPerSecondSmpte());
        double s = 0, tpq = std::max(1, division);
        int64_t last = 0;
        uint32_t us = 500000;
        for (const auto& t : tempo) {
            if (t.tick >= tick) break;
            s += double(t.tick - last) * us / (tpq * 1e6);
            last = t.tick;
            us = t.usPerQuarter;
        }
        return s + double(tick - last) * us / (tpq * 1e6);
    }

    int64_t tickAt(double seconds) const {
        if (smpte()) return int64_t(seconds * ticksPerSecondSmpte());
        double s = 0, tpq = std::max(1, division);
        int64_t last = 0;
        uint32_t us = 500000;
        for (const auto& t : tempo) {
            double span = double(t.tick - last) * us / (tpq * 1e6);
            if (s + span > seconds) break;
            s += span;
            last = t.tick;
            us = t.usPerQuarter;
        }
        return last + int64_t((seconds - s) * tpq * 1e6 / std::max<uint32_t>(1, us));
    }
};

bool readVlq(const uint8_t* p, size_t n, size_t& off, uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
        if (off >= n) return false;
        uint8_t b = p[off++];
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) return true;
    }
    return false;
}

// Walks one track for tempo changes and its end.  A damaged track ends the
// walk where the damage starts; what came before still counts.
void scanTrack(const uint8_t* p, size_t n, SongMap& map) {
    size_t off = 0;
    int64_t tick = 0;
    uint8_t running = 0;
    while (off < n) {
        uint32_t delta;
        if (!readVlq(p, n, off, delta) || off >= n) break;
        tick += delta;
        uint8_t status = p[off];
        if (status & 0x80) {
            ++off;
        } else if (running) {
            status = running;
        } else {
            break;
        }
        if (status == 0xff) {
            if (off >= n) break;
            uint8_t type = p[off++];
            uint32_t len;
            if (!readVlq(p, n, off, len) || len > n - off) break;
            if (type == 0x51 && len >= 3) map.tempo.push_back({tick, uint32_t(p[off]) << 16 | uint32_t(p[off + 1]) << 8 | p[off + 2]});
            off += len;
            map.endTick = std::max(map.endTick, tick);
            if (type == 0x2f) return;
            running = 0;
            continue;
        }
        if (status == 0xf0 || status == 0xf7) {
            uint32_t len;
            if (!readVlq(p, n, off, len) || len > n - off) break;
            off += len;
            running = 0;
        } else if (status >= 0xf0) {
            static const uint8_t kCommon[16] = {0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            off += kCommon[status & 0x0f];
            if (off > n) break;
        } else {
            size_t data = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 1 : 2;
            if (data > n - off) break;
            off += data;
            running = status;
        }
        map.endTick = std::max(map.endTick, tick);
    }
}

bool parseSong(const std::string& smf, SongMap& map) {
    const auto* p = reinterpret_cast<const uint8_t*>(smf.data());
    size_t n = smf.size();
    if (n < 14 || std::memcmp(p, "MThd", 4) != 0) return false;
    uint32_t hlen = be32(p + 4);
    if (hlen < 6 || hlen > n - 8) return false;
    map.division = int(uint32_t(p[12]) << 8 | p[13]);
    if (map.division == 0) return false;
    size_t off = 8 + hlen;
    int tracks = 0;
    while (off + 8 <= n) {
        uint32_t len = be32(p + off + 4);
        size_t body = off + 8;
        size_t avail = std::min<size_t>(len, n - body);
        if (std::memcmp(p + off, "MTrk", 4) == 0) {
            scanTrack(p + body, avail, map);
            ++tracks;
        }
        if (len > n - body) break;
        off = body + len;
    }
    std::stable_sort(map.tempo.begin(), map.tempo.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    return tracks > 0;
}

class MidiSource : public Source {
public:
    MidiSource(std::string path, std::string smf, SongMap map)
        : path_(std::move(path)), smf_(std::move(smf)), map_(std::move(map)) {}

    ~MidiSource() override {
        if (player_) delete_fluid_player(player_);
        if (synth_) delete_fluid_synth(synth_);
        if (settings_) delete_fluid_settings(settings_);
    }

    Error open(const MidiOptions& opt) {
        settings_ = new_fluid_settings();
        if (!settings_) return Error::Memory;
        fluid_settings_setnum(settings_, "synth.sample-rate", double(opt.rate));
        fluid_settings_setint(settings_, "synth.polyphony", std::clamp(opt.voices, 1, 65535));
        // Render time, not wall-clock time, drives the sequencer: we render
        // faster (or slower) than real time.
        fluid_settings_setstr(settings_, "player.timing-source", "sample");
        fluid_settings_setint(settings_, "synth.lock-memory", 0);
        // Only the samples of the programs actually used are loaded: a
        // General MIDI bank is well over 100 MB otherwise, per stream.
        fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
        double actual = 44100;
        fluid_settings_getnum(settings_, "synth.sample-rate", &actual);
        rate_ = int(std::lround(actual));
        synth_ = new_fluid_synth(settings_);
        if (!synth_) return Error::Memory;
        fluid_synth_set_interp_method(synth_, -1, opt.sincInterp ? FLUID_INTERP_HIGHEST : FLUID_INTERP_DEFAULT);
        // A SoundFont that does not load leaves the stream silent rather than
        // failing it: the caller decides whether to warn.
        if (isSoundFontFile(opt.soundFont)) fluid_synth_sfload(synth_, opt.soundFont.c_str(), 1);
        // Damaged delta times can put the end days away; no song is that long.
        length_ = std::llround(std::min(map_.secondsAt(map_.endTick), kMaxSongSeconds) * rate_);
        return restartAt(0) ? Error::Ok : Error::FileForm;
    }

    int rate() const override { return rate_; }
    int channels() const override { return 2; }
    int64_t lengthFrames() const override { return length_; }
    std::string filename() const override { return path_; }

    size_t read(float* out, size_t frames) override {
        size_t done = 0;
        while (done < frames && pos_ < length_) {
            int n = int(std::min<int64_t>({int64_t(frames - done), length_ - pos_, 8192}));
            float* o = out + done * 2;
            if (fluid_synth_write_float(synth_, n, o, 0, 2, o, 1, 2) != FLUID_OK) std::fill(o, o + n * 2, 0.f);
            done += size_t(n);
            pos_ += n;
        }
        return done;
    }

    bool seek(int64_t frame) override {
        if (frame < 0) return false;
        if (frame >= length_) {
            pos_ = length_;
            return true;
        }
        if (!restartAt(frame)) return false;
        return true;
    }

private:
    // A fresh player positioned at `frame`.  Replaying from the start keeps
    // controller and program state right: the player applies everything but
    // notes on its way to the seek point.
    bool restartAt(int64_t frame) {
        if (player_) delete_fluid_player(player_);
        fluid_synth_system_reset(synth_);
        player_ = new_fluid_player(synth_);
        if (!player_ || fluid_player_add_mem(player_, smf_.data(), smf_.size()) != FLUID_OK) return false;
        int64_t tick = frame > 0 ? map_.tickAt(double(frame) / rate_) : 0;
        if (tick > 0) fluid_player_seek(player_, int(std::min<int64_t>(tick, INT32_MAX)));
        if (fluid_player_play(player_) != FLUID_OK) return false;
        pos_ = frame;
        return true;
    }

    std::string path_, smf_;
    SongMap map_;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    fluid_player_t* player_ = nullptr;
    int rate_ = 44100;
    int64_t length_ = 0, pos_ = 0;
};

}  // namespace

bool looksLikeMidi(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char h[12] = {};
    size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    if (n >= 4 && std::memcmp(h, "MThd", 4) == 0) return true;
    return n == 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "RMID", 4) == 0;
}

std::unique_ptr<Source> openMidiSource(const std::string& path, const MidiOptions& opt, Error& err) {
    std::string file;
    bool tooBig = false;
    if (!readWholeFile(path, file, tooBig)) {
        err = Error::FileOpen;
        return nullptr;
    }
    std::string smf = smfBytes(file);
    SongMap map;
    if (tooBig || smf.empty() || !parseSong(smf, map)) {
        err = Error::FileForm;
        return nullptr;
    }
    if (!loadFluidSynth()) {
        err = Error::Codec;
        return nullptr;
    }
    auto s = std::make_unique<MidiSource>(path, std::move(smf), std::move(map));
    err = s->open(opt);
    if (err != Error::Ok) return nullptr;
    return s;
}

}  // namespace al
