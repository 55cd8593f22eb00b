// Raw tag extraction straight from the file bytes, for the tag types whose
// exact stored form FFmpeg does not hand back (it rewrites keys, drops the
// CHAPTERnn comments into its chapter list and never exposes raw blocks).
//
// Every reader is bounded by the bytes actually present: a declared length
// that points past the data ends the parse instead of reading on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace al::tags {

// The ID3v2 tag at the start of the file, header (and footer) included,
// capped at the file size.  False when the file does not start with one.
bool readId3v2(const std::string& path, std::string& raw);
// The last 128 bytes when they start with "TAG".
bool readId3v1(const std::string& path, std::string& raw);
// Vorbis comments "key=value" exactly as stored: from the comment header of
// the first Vorbis, Opus, Speex or FLAC stream of an Ogg file, or from the
// VORBIS_COMMENT block of a native FLAC file.
bool readVorbisComments(const std::string& path, std::vector<std::string>& out);
// Text items of an APEv1/APEv2 tag at the end of the file (before an ID3v1
// block), "key=value"; values holding several NUL-separated strings give
// one entry each.
bool readApeTag(const std::string& path, std::vector<std::string>& out);

// The buffer parsers behind the above, exposed for direct testing.
// A Vorbis comment block: vendor length + vendor + count + entries.
bool parseVorbisCommentBlock(const uint8_t* p, size_t n, std::vector<std::string>& out);

// Size of the ID3v2 tag starting at `p` (header + body + footer), 0 when `p`
// does not hold a plausible ID3v2 header.
size_t id3v2Size(const uint8_t* p, size_t n);

// MPEG audio stream facts from the first frame's Xing/Info/VBRI header.
struct MpegInfo {
    bool found = false;       // a Xing/Info/VBRI header was found
    bool vbr = false;         // "Xing" or "VBRI" (not "Info")
    int64_t frames = -1;      // frame count, -1 when not stored
    int samplesPerFrame = 0;
    int sampleRate = 0;
    bool encoderPadding = false;  // an encoder tag with delay/padding was present
    int startPad = 0, endPad = 0;
};
// Looks at the first MPEG audio frame after `offset` (the end of an ID3v2
// tag) within the first few kilobytes of `head`.
MpegInfo parseMpegHeader(const uint8_t* head, size_t n, size_t offset);

// Offset of the first MPEG audio frame in `head` that is followed by two
// more frames where its header says they begin; `n` when there is none.  A
// listener that joins a radio stream gets it from wherever the server's
// buffer stood, often in the middle of a frame.
size_t firstMpegFrame(const uint8_t* head, size_t n);

}  // namespace al::tags
