// Times the two things the player does most often while a track plays:
// building the status bar texts (every 250 ms) and reading tags (every
// information key and every track change).  The tag is the hard case: a
// 1 MB ID3v2 tag whose cover picture comes before the text frames.
//
// usage: bench_info [runs]      prints median and worst per operation.
#include "audiolib/audiolib.h"
#include "playback/engine.h"
#include "playback/status_text.h"
#include "playback/track_info.h"
#include "bench_timing.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Prepends a hand-built tag to a short MP3, opens the result in the playback engine on a no-sound
// device, and times status and tag calls against that open track. The audio layer has to be up
// before the file is opened, and the tag channel is fetched only after the open succeeds. Result
// sizes add up in one sum that is tested at the end, so the timed results are used. Exit status
// reflects failures to set up or read, not a missed time goal.
extern char** environ;

using bench::Stats;
using bench::timeRuns;

using bench::run;

namespace {

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// Seven bits per byte with the top bit clear, so a tag size can't resemble an MPEG sync word:
// 1048576 becomes 0, 64, 0, 0.
std::string synchsafe(uint32_t v) {
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}
// The size counts the body alone, without the ten-byte frame header; the two zero bytes are the
// flags.
std::string frame(const std::string& id, const std::string& body) { return id + be32(uint32_t(body.size())) + std::string(2, '\0') + body; }
// The leading zero selects Latin-1, so "A Title" makes an 8-byte body.
std::string text(const std::string& id, const std::string& value) { return frame(id, std::string(1, '\0') + value); }

// An ID3v2.3 tag of about 1 MB: a picture first, the text frames after it.
std::string bigTag() {
    std::string picture = std::string(1, '\0') + "image/jpeg" + '\0' + '\x03' + "cover" + '\0';
    // The 19 bytes of picture fields count towards the 1 MiB, so 1048557 filler bytes follow them.
    picture.resize(1 << 20, '\x5a');
    // COMM needs its explicit length of 14, since the literal would otherwise end at its first
    // zero byte.
    std::string frames = frame("APIC", picture) + text("TIT2", "A Title") + text("TPE1", "An Artist") +
                         text("TALB", "An Album") + text("TYER", "2024") + text("TRCK", "3/12") + text("TCON", "(17)") +
                         frame("COMM", std::string("\0eng\0A comment", 14));
    // Unlike the frame sizes, the tag size is synchsafe, and it leaves out this ten-byte header.
    return "ID3\x03" + std::string(2, '\0') + synchsafe(uint32_t(frames.size())) + frames;
}

void report(const char* what, Stats s, double goalMs, int runs) {
    std::printf("%-44s median %8.4f ms  worst %8.4f ms  (%d runs, goal < %g ms) %s\n", what, s.median, s.worst, runs,
                goalMs, s.median < goalMs ? "ok" : "SLOW");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    // A writable array, because mkdtemp replaces the X's in place.
    char dirTemplate[] = "/tmp/vox-bench-info.XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate, bare = dir + "/bare.mp3", tagged = dir + "/tagged.mp3";
    // Version 0 stops ffmpeg writing its own ID3v2 tag.
    if (!run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=30", "-ac",
              "2", "-b:a", "128k", "-id3v2_version", "0", bare})) {
        std::fprintf(stderr, "ffmpeg could not make the test file\n");
        return 1;
    }
    {
        std::ifstream in(bare, std::ios::binary);
        std::stringstream mp3;
        mp3 << in.rdbuf();
        std::ofstream(tagged, std::ios::binary) << bigTag() << mp3.str();
    }

    if (!al::init(0)) {
        std::fprintf(stderr, "no-sound device failed to start\n");
        return 1;
    }
    int status = 0;
    bool opened = false;
    playback::openLocation(tagged, [&opened](bool ok) { opened = ok; });  // a file opens before the return
    if (!opened) {
        std::fprintf(stderr, "could not open %s\n", tagged.c_str());
        status = 1;
    } else {
        size_t sink = 0;
        const auto texts = statusTexts();
        std::printf("status bar: \"%s\" \"%s\" \"%s\"\n", texts[0].c_str(), texts[1].c_str(), texts[2].c_str());
        report("status bar texts (statusTexts, playing MP3)", timeRuns(runs, [&] { sink += statusTexts()[2].size(); }), 0.2,
               runs);
        const al::Handle ch = tagChannel();
        // Checked before timing, so a quick but failed read is reported.
        if (readTag(ch, "TITLE") != "A Title") {
            std::fprintf(stderr, "the title was not read\n");
            status = 1;
        }
        report("readTag TITLE (1 MB ID3v2, picture first)", timeRuns(runs, [&] { sink += readTag(ch, "TITLE").size(); }),
               5, runs);
        // One sample covers all seven reads; 2000 runs give 201 samples, and the added 1 keeps at
        // least one.
        report("readTag of 7 fields (same tag)", timeRuns(runs / 10 + 1, [&] {
                   for (const char* f : {"TITLE", "ARTIST", "ALBUM", "YEAR", "TRACK", "GENRE", "COMMENT"})
                       sink += readTag(ch, f).size();
               }),
               5, runs / 10 + 1);
        if (sink == 0) std::printf("\n");
    }
    playback::shutdownAudio();
    std::remove(bare.c_str());
    std::remove(tagged.c_str());
    rmdir(dir.c_str());
    return status;
}
