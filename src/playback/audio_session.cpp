// The audio engine's playing side as a session: the engine's output stream,
// its source and the current tempo processor.
#include "playback/media_session.h"

#include "audio/tempo_processor.h"
#include "persistence/app_settings.h"
#include "playback/engine.h"
#include "playback/track_info.h"

#include <algorithm>
#include <initializer_list>

namespace playback {

namespace {

// Holds no fields of its own, so nothing has to be reset when the track changes: each call asks
// the engine again. The private helpers at the end decide what there is to ask. output() gives the
// stream the user hears, activeProcessor() the tempo processor behind position and length, and
// tags() the channel that tags are read from. Any of them may come back as 0 or null, and the
// methods turn that into a neutral answer such as 0, false or an empty string.
class AudioSession final : public MediaSession {
public:
    bool isOpen() const override { return output() != 0; }
    bool busy() const override { return engine().opening() || engine().loading(); }
    bool live() const override { return engine().live(); }

    PlayState playState() const override {
        const al::Handle out = output();
        if (!out) return PlayState::None;
        switch (al::channelIsActive(out)) {
            case al::Active::Playing: return PlayState::Playing;
            case al::Active::Paused: return PlayState::Paused;
            case al::Active::Stopped: return PlayState::Stopped;
            // Any state other than the three above reads the same as having no stream.
            default: return PlayState::None;
        }
    }

    bool showsPicture() const override { return false; }
    void holdPaused() override {
        if (const al::Handle out = output()) al::channelPause(out);
    }

    // 0 means either the very start or no active processor; hasTimeline() tells the two apart.
    double position() const override {
        TempoProcessor* p = activeProcessor();
        return p ? p->getPosition() : 0;
    }
    double length() const override {
        TempoProcessor* p = activeProcessor();
        return p ? p->getLength() : 0;
    }
    bool hasTimeline() const override { return activeProcessor() != nullptr; }

    bool seekBy(double seconds) override {
        // The freed-output check comes before the processor is looked up, so when it reports true
        // the seek ends without touching a processor.
        if (!output() || forgetFreedOutput()) return false;
        TempoProcessor* p = seekableProcessor();
        if (!p) return false;
        const double len = p->getLength();
        // Keeps the target between 0 and the length. In a 180 s track at 10 s, -15 gives max(0,
        // -5) = 0 and +200 gives min(180, 210) = 180.
        p->setPosition(std::min(len, std::max(0.0, p->getPosition() + seconds)));
        return true;
    }
    bool seekTo(double seconds) override {
        TempoProcessor* p = seekableProcessor();
        if (!p) return false;
        p->setPosition(std::min(p->getLength(), std::max(0.0, seconds)));
        return true;
    }

    void applyVolume(float volume, bool muted) override {
        // Outside legacy mode the gain stage on the stream reads the volume
        // itself on every buffer.
        const al::Handle out = output();
        // The volume is squared, so 0.5 is sent as 0.25; muting sends 0 and leaves the caller's
        // volume value alone.
        if (appSettings().legacyVolume && out)
            al::channelSetAttribute(out, al::Attrib::Vol, muted ? 0.0f : volume * volume);
    }
    void applyTempo(float percent) override {
        TempoProcessor* p = activeProcessor();
        // A live stream arrives no faster than real time, so its tempo is left as it is; pitch
        // does not change the speed and is allowed there.
        if (p && !live()) p->setTempo(percent);
    }
    void applyPitch(float semitones) override {
        if (TempoProcessor* p = activeProcessor()) p->setPitch(semitones);
    }
    void applyRate(float multiplier) override {
        // Rate is the played stream's frequency, not the processor's.
        const al::Handle out = output();
        // With sampleRate() at 44100, a multiplier of 1.5 sets 66150 Hz, which raises speed and
        // pitch together.
        if (out && !live()) al::channelSetAttribute(out, al::Attrib::Freq, multiplier * engine().sampleRate());
    }

    std::string tag(TagField field) const override {
        const al::Handle ch = tags();
        if (!ch) return {};
        Id3v1Tag v1;
        // The ID3v1 block fills in only what the richer tags leave empty.
        auto first = [&](std::initializer_list<const char*> keys, auto fromV1) -> std::string {
            // The order of the keys is their priority: the first one with text wins, so DATE is
            // preferred to YEAR.
            for (const char* k : keys) {
                std::string v = readTag(ch, k);
                if (!v.empty()) return v;
            }
            // fromV1 holds v1 by reference and runs only after readId3v1 has succeeded, so the
            // block is read no earlier than it is filled.
            return readId3v1(ch, v1) ? std::string(fromV1()) : std::string();
        };
        switch (field) {
            case TagField::Title: return first({"TITLE"}, [&] { return v1.title; });
            case TagField::Artist: return first({"ARTIST"}, [&] { return v1.artist; });
            case TagField::Album: return first({"ALBUM"}, [&] { return v1.album; });
            case TagField::Year: return first({"DATE", "YEAR"}, [&] { return v1.year; });
            case TagField::Track:
                // Track 0 means the block has no number, and gives an empty text instead of "0".
                return first({"TRACKNUMBER", "TRACK"}, [&] { return v1.track > 0 ? std::to_string(v1.track) : ""; });
            case TagField::Genre: return first({"GENRE"}, [&] { return id3v1GenreName(v1.genre); });
            case TagField::Comment: return first({"COMMENT", "DESCRIPTION"}, [&] { return v1.comment; });
        }
        return {};
    }
    std::string streamTitle() const override { return streamTitleOf(tags()); }
    // The leading :: picks the free function; without it the name would find this member, which
    // takes no argument.
    std::string stationName() const override { return ::stationName(tags()); }

    bool playedFormat(MediaFormat& out) const override { return formatOf(output(), out); }
    bool decodedFormat(MediaFormat& out) const override {
        // A failed formatOf leaves `out` untouched, so the fallback starts from the caller's
        // values, and they also survive when both fail.
        return formatOf(engine().infoChannel(), out) || formatOf(output(), out);
    }
    float bitrate(bool decoderOnly) const override {
        // The tempo stream over the decoder reports none of its own.
        float kbps = 0;
        const al::Handle info = engine().infoChannel();
        if (info && al::channelGetAttribute(info, al::Attrib::Bitrate, kbps) && kbps > 0) return kbps;
        const al::Handle out = output();
        if (!decoderOnly && out && al::channelGetAttribute(out, al::Attrib::Bitrate, kbps) && kbps > 0) return kbps;
        return 0;
    }
    bool variableBitrate() const override {
        float vbr = 0;
        const al::Handle info = engine().infoChannel();
        return info && al::channelGetAttribute(info, al::Attrib::Vbr, vbr) && vbr > 0;
    }
    int bitrateAtOpen() const override { return engine().bitrateAtOpen(); }
    int announcedBitrate() const override { return icyBitrate(tags()); }
    double statedLength() const override {
        const al::Handle info = engine().infoChannel();
        // A missing info channel is treated as an unknown length, so the conversion below never
        // runs on a 0 handle.
        const uint64_t bytes = info ? al::channelGetLength(info) : al::LengthUnknown;
        return bytes != al::LengthUnknown && bytes > 0 ? al::channelBytes2Seconds(info, bytes) : 0;
    }

    al::Handle heardStream() const override { return output(); }

private:
    // While a video owns playback the engine's stream, should one linger,
    // is not what the user hears.
    static al::Handle output() { return engine().mode() == EngineMode::Video ? 0 : engine().output(); }
    // Goes through output() so that no tags are reported while a video owns playback.
    static al::Handle tags() { return output() ? tagChannel() : 0; }

    static TempoProcessor* activeProcessor() {
        if (!output()) return nullptr;
        TempoProcessor* p = currentTempoProcessor();
        // A processor may exist without being active, so both are checked before anyone reads or
        // changes it.
        return p && p->isActive() ? p : nullptr;
    }
    // Attached and of known length: endless radio streams cannot be seeked.
    static TempoProcessor* seekableProcessor() {
        TempoProcessor* p = activeProcessor();
        return p && p->getLength() > 0 ? p : nullptr;
    }

    static bool formatOf(al::Handle ch, MediaFormat& out) {
        al::ChannelInfo info;
        if (!ch || !al::channelGetInfo(ch, info)) return false;
        out.sampleRate = info.freq;
        out.channels = info.channels;
        return true;
    }
};

}  // namespace

MediaSession& audioSession() {
    // Made on the first call and kept until the program ends, so the returned reference can be
    // held.
    static AudioSession session;
    return session;
}

}  // namespace playback
