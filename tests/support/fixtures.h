// Test fixtures made on the fly, and numbers that say what audio sounds like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A fresh, empty directory for one test, under $VOX_TEST_TMP or /tmp.  It
// is removed when the test program exits normally (not after a crash, so
// what a failed run left can be read).
std::string tempDir(const std::string& name);

// Runs a command given as an argument vector (no shell); returns its exit
// code, or -1 when it could not run.  Output is discarded unless `out` is set.
int runCommand(const std::vector<std::string>& argv, std::string* out = nullptr);

// Writes an audio file with the `ffmpeg` program: a sine of `freq` Hz at
// `amplitude` (0..1), `seconds` long, `rate` Hz, `channels` channels.  The
// format follows the extension: .wav .mp3 .ogg .opus .flac .m4a.  Extra
// ffmpeg output options go before the path.  Returns false on failure.
bool makeTone(const std::string& path, double seconds, double freq = 440, double amplitude = 0.5,
              int rate = 44100, int channels = 2, const std::vector<std::string>& extra = {});

// Writes a small Standard MIDI File (format 0, one note per half second,
// `notes` notes) byte by byte.
bool makeMidi(const std::string& path, int notes = 4);

void writeFile(const std::string& path, const std::string& bytes);

// The bytes of a WAV file of 32-bit float samples (`samples` interleaved,
// `channels` per frame).  The header is written as given, so a test may
// declare other channel counts or data sizes than the samples hold
// (`declaredChannels` / `declaredDataBytes` when not negative).
std::string floatWav(const std::vector<float>& samples, int channels, int rate, int declaredChannels = -1,
                     long long declaredDataBytes = -1);
std::string readFile(const std::string& path);

// Unix time of a local date and time (daylight saving as the system has it).
int64_t localTime(int year, int month, int day, int hour, int minute);

// Three seconds of a 440 Hz tone as radio servers send it: plain MPEG audio
// at 128 kbps (16000 bytes a second), no ID3 tag, no Xing header.  Made once.
const std::string& radioMp3();

// Writes interleaved float samples (clipped to -1..1) as a 16-bit PCM WAV.
bool writeWav(const std::string& path, const std::vector<float>& interleaved, int rate, int channels);

// Signal measures over interleaved float samples.
double rms(const std::vector<float>& interleaved, int channels, int channel = -1);
double peak(const std::vector<float>& interleaved);
// Frequency (Hz) of the strongest spectral peak of one channel (or the mix).
double peakFrequency(const std::vector<float>& interleaved, int channels, int rate);
// Energy (sum of squares) of one channel at `freq` Hz (Goertzel), normalised
// per sample.
double toneEnergy(const std::vector<float>& interleaved, int channels, int rate, double freq);

// Decodes a whole file with the ffmpeg program to float samples at `rate`
// with `channels`; empty on failure.  Independent of the layer under test.
std::vector<float> decodeWithFfmpeg(const std::string& path, int rate = 44100, int channels = 2);

// Like makeTone, but a sine sweeping linearly from `f0` to `f1` Hz: no two
// stretches of it look alike, so an offset into it can be recovered.
bool makeSweep(const std::string& path, double seconds, double f0 = 200, double f1 = 2000,
               double amplitude = 0.5, int rate = 44100, int channels = 2,
               const std::vector<std::string>& extra = {});

}  // namespace testsupport
