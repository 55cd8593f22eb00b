// What the commands talk to about the thing that plays.
//
// Seeking, volume and mute, the tempo keys, track information, chapter
// moves, recording and the status texts ask the current session, never the
// audio handles behind it.  The audio engine's playing side is one session
// (audioSession(): the engine's stream and its tempo processor); a video
// player is another, with a timeline, a volume and tags of its own but no
// layer stream to record or put effects on.  Opening, the transport
// commands, the playlist and the output device stay with the engine: a
// session answers for what the last open gave it.
//
// Threads: every call is made on the GUI thread, and none of them waits on
// the network, a child process or a lock a network read holds (a session
// answers from what it already knows).  Units: seconds of the media's own
// timeline whatever the tempo, volume 0..4 with 1 = 100 %, bitrates in
// kbps, rates in Hz.  Errors: a session never fails loudly; what it cannot
// answer reads as "not known" (0, empty, false) and what it cannot do is
// left undone with false, so that each command says what the user hears.
//
// Chapters: the chapter list (chapters.h) belongs to the open media; a
// session fills it as its media opens and empties it when another opens.
// Moving between chapters then only needs position() and seekTo().
#pragma once

#include "audiolib/audiolib.h"

#include <string>

namespace playback {

// How the open media stands.  None covers "nothing open" and a stream that
// waits for data it has not got (a stalled network stream).
enum class PlayState { None, Playing, Paused, Stopped };

// The tags a track can answer with.  Each comes with the media's own
// fallbacks already applied (for audio: the key=value lists and the ID3v2
// tag, then the ID3v1 block).
enum class TagField { Title, Artist, Album, Year, Track, Genre, Comment };

// Sample format: rate in Hz and channel count; 0 when not known.
struct MediaFormat {
    int sampleRate = 0;
    int channels = 0;
};

class MediaSession {
public:
    virtual ~MediaSession() = default;

    // ---- what is open ----

    // Something is open: playing, paused, or stopped at its start.  False
    // after a failed open, after a live stream was stopped, and before the
    // first open.  Every other question answers "not known" then.
    virtual bool isOpen() const = 0;
    // An open is under way, or the playlist is still settling on an entry:
    // relative seeks wait, and the status bar keeps its last text.
    virtual bool busy() const = 0;
    // An endless stream (internet radio): no length, no seeking, no tempo.
    virtual bool live() const = 0;
    virtual PlayState playState() const = 0;
    // A picture is shown (video): the status bar says so after the state.
    virtual bool showsPicture() const = 0;
    // Pauses where it is, without what the Pause command adds (rewind on
    // pause, the refusal for live streams): for a track opened to wait.
    // Nothing with nothing open.
    virtual void holdPaused() = 0;

    // ---- timeline ----

    // Where the listener is and how long the media is, in seconds of the
    // media (a track played at +50 % tempo is still 3:00 long).  Both 0
    // when nothing is open; length() also 0 when it is not known (live).
    virtual double position() const = 0;
    virtual double length() const = 0;
    // True when position() and length() mean something: the media is open
    // and its timeline can be read (both may still be 0 at the start of a
    // track, or of a stream of unknown length).
    virtual bool hasTimeline() const = 0;
    // Moves by `seconds` from position(), or to `seconds`, clamped to
    // 0..length().  False, and nothing moves, when there is nothing to move
    // in: nothing open, no known length (live), or the played stream was
    // found gone (the session then forgets it; seekBy only).  Callers check
    // busy() and that `seconds` is finite.
    virtual bool seekBy(double seconds) = 0;
    virtual bool seekTo(double seconds) = 0;

    // ---- how it sounds ----

    // The player volume (0..4, the gain being its square) and mute, as the
    // volume module has settled them.  A session applies them the way its
    // media takes a volume; the audio session leaves it to the gain stage
    // on its stream unless the legacy setting asks for the stream's volume
    // attribute.  Also called with nothing open (then it only remembers).
    virtual void applyVolume(float volume, bool muted) = 0;
    // Tempo (percent change), pitch (semitones) and rate (multiplier) of
    // what plays now.  Ignored with nothing open; tempo and rate are
    // ignored for a live stream.  New media gets the settings' values when
    // it opens, whatever was applied here.
    virtual void applyTempo(float percent) = 0;
    virtual void applyPitch(float semitones) = 0;
    virtual void applyRate(float multiplier) = 0;

    // ---- what it is ----

    // A tag as the media states it; empty when absent or nothing is open.
    virtual std::string tag(TagField field) const = 0;
    // An internet stream's current song ("artist - title" when they can be
    // told apart) and the station's name, cleaned for speech; empty when
    // there are none.
    virtual std::string streamTitle() const = 0;
    virtual std::string stationName() const = 0;
    // The format of what is heard, and of the media as decoded (which may
    // differ: the played stream can be resampled).  False when not known.
    virtual bool playedFormat(MediaFormat& out) const = 0;
    virtual bool decodedFormat(MediaFormat& out) const = 0;
    // The decoder's bitrate now (kbps; a variable bitrate changes as it
    // plays), 0 when unknown.  `decoderOnly` leaves out what the played
    // stream reports when the decoder says nothing.
    virtual float bitrate(bool decoderOnly) const = 0;
    virtual bool variableBitrate() const = 0;
    // The bitrate read as the media opened, and the one an internet
    // stream's server announced (icy-br); 0 when unknown.
    virtual int bitrateAtOpen() const = 0;
    virtual int announcedBitrate() const = 0;
    // The length the container states, for when the timeline has none
    // (seconds; 0 when unknown).
    virtual double statedLength() const = 0;

    // ---- recording and effects ----

    // The layer stream that carries what is heard, after tempo and effects
    // but before the player's volume: effects go on it, recordings are
    // taken from it.  0 with nothing open, and for media the layer does not
    // play (video): then there is nothing to record.  Valid until the next
    // open, stop of a live stream or device change; never free it.
    virtual al::Handle heardStream() const = 0;
};

// The session the commands talk to: the one installed by useSession, else
// the audio engine's.
MediaSession& currentSession();
// Makes `session` the current one (nullptr: back to the audio engine's).
// The caller keeps it alive while it is current.  A video hand-off installs
// the video session here; tests install stand-ins.
void useSession(MediaSession* session);
// The audio engine's playing side.
MediaSession& audioSession();

}  // namespace playback
