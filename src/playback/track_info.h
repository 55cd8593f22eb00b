// Reading a track's tags, and the text spoken when a new track starts.
//
// Tags come from the channel's tag blocks in a fixed order of sources:
// key=value lists (Vorbis comments, APE, MP4, WMA, RIFF INFO), then the raw
// ID3v2 tag, then an internet stream's ICY and HTTP headers.  Every value is
// UTF-8; empty means absent.  The byte parsers are exposed for tests and are
// bounded by the bytes they are given: a frame or field that claims more
// than is there ends the parse instead of being read.
#pragma once

#include "audiolib/audiolib.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace playback {
class MediaSession;
}

// The first non-empty value of `field` ("TITLE", "ARTIST", "ALBUM", "YEAR",
// "DATE", "TRACK", "TRACKNUMBER", "GENRE", "COMMENT", "DESCRIPTION") over
// all tag sources of `channel`.  No ID3v1 fallback: callers that want it
// use readId3v1 themselves, since what they fall back to differs.
std::string readTag(al::Handle channel, const std::string& field);

// al::channelGetTags, read once per open file: a file's tags do not change
// while it is open, yet the title, the status bar and the chapter list ask
// for them many times, and each answer would read the file again.  Stream
// tags (HTTP, ICY, in-band metadata, anything of a URL channel) are always
// asked afresh.  Any thread.
bool channelTags(al::Handle channel, al::TagType type, std::vector<std::string>& out);

// The channel tags are read from: the engine's source while it still holds
// it, else the played output stream (which hands on its source's tags).
al::Handle tagChannel();

// ---- key=value lists ----

// Value of the first entry whose key equals `field` (letter case ignored)
// and is followed by "="; empty when none.
std::string tagFromKeyValues(const std::vector<std::string>& entries, const std::string& field);

// ---- ID3v2 ----

// Calls `visit(id, body)` for each frame of a raw ID3v2.3 or 2.4 tag (header
// included), in tag order, until it returns false.  Bodies are handed on
// with unsynchronisation undone and group/length prefixes removed;
// compressed or encrypted frames are passed over.  The walk stops at
// padding, at a frame of size 0 and at the first frame that would end
// beyond the tag.  False when `tag` is not an ID3v2.3/2.4 tag.
using Id3v2FrameVisitor = std::function<bool(std::string_view id, std::string_view body)>;
bool forEachId3v2Frame(std::string_view tag, const Id3v2FrameVisitor& visit);
// The same walk over a run of frames with no tag header (the frames
// embedded in a CHAP frame, for instance).
void walkId3v2Frames(std::string_view frames, int majorVersion, const Id3v2FrameVisitor& visit);

// A text payload as stored after the encoding byte: 0 ISO-8859-1, 1 UTF-16
// with byte-order mark, 2 UTF-16 big-endian, 3 UTF-8.  Text ends at the
// first NUL (unit).  Empty for an unknown encoding.
std::string decodeId3Text(int encoding, std::string_view bytes);

// The text of the first frame `frameId` ("TIT2", "COMM", ...) in the tag.
// COMM gives only its text, without language and description; a comment
// with an empty description is preferred over ones labelled for programs
// ("iTunNORM" and the like).
std::string id3v2FrameText(std::string_view tag, std::string_view frameId);
// `field` mapped to its frame: TITLE TIT2, ARTIST TPE1, ALBUM TALB, YEAR
// TYER, DATE TDRC, TRACK and TRACKNUMBER TRCK, GENRE TCON, COMMENT COMM.
// Other fields give nothing.  Genre references to the ID3v1 list ("(17)",
// "17") are given by name.
std::string id3v2Field(std::string_view tag, const std::string& field);

// ---- ID3v1 ----

struct Id3v1Tag {
    std::string title, artist, album, year;
    std::string comment;  // the 28 bytes that are a comment in both layouts
    int track = 0;        // ID3v1.1 track number; 0 when not stored
    int genre = 255;      // genre byte
};
// Parses the 128-byte block that begins with "TAG".  Text fields end at the
// first NUL and lose trailing blanks.
bool parseId3v1(std::string_view block, Id3v1Tag& out);
bool readId3v1(al::Handle channel, Id3v1Tag& out);
// Name of an entry of the standard ID3v1 genre list (0 "Blues" .. 79 "Hard
// Rock"); empty for anything else.
std::string id3v1GenreName(int genre);

// ---- internet stream metadata ----

// Text from a server made fit to show, speak and store: control
// characters (C0, DEL, C1) become spaces, runs of blanks one space, no
// blanks at either end, bytes that are not UTF-8 become U+FFFD, and at most
// kMaxServerTextBytes bytes (cut on a character boundary).
inline constexpr size_t kMaxServerTextBytes = 512;
std::string cleanServerText(std::string_view raw);

// The display title of a URL stream's in-band metadata ("StreamTitle"):
// artist " - " title when both can be told apart, else the title, else the
// raw value; cleaned with cleanServerText.  Empty when there is none.
std::string streamTitleOf(al::Handle channel);
// The station's name ("icy-name") and announced bitrate in kbps ("icy-br")
// from an internet stream's ICY or HTTP headers; empty / 0 when absent.
// The name is cleaned with cleanServerText.
std::string stationName(al::Handle channel);
int icyBitrate(al::Handle channel);

// ---- announcement ----

// The track's title as spoken and shown: "artist - title" or the title
// alone, from the tags with an ID3v1 block filling in a missing title or
// artist.  With `streamTitleFirst`, a radio stream's current stream title
// wins over both.  Empty when no title is known (an artist alone is not a
// title).
std::string titleText(al::Handle channel, bool streamTitleFirst);
// The same from what a session says of its media (empty with nothing open).
std::string titleText(const playback::MediaSession& session, bool streamTitleFirst);

// The source title of playlist entry `entry` in the same form: "artist -
// title" or the title alone; empty when its source gave none.
std::string sourceTitleText(const std::string& entry);

// What is spoken when a new track starts: the stream title of a radio
// stream; else "artist - title" or the title alone from the tags, with an
// ID3v1 block filling in a missing title (and artist); else the title the
// entry's source gave (sourceTitleText); else the file name of `entry`.
std::string trackAnnouncementFor(al::Handle channel, const std::string& entry);
// The same for the current session and playlist entry.
std::string trackAnnouncement();
