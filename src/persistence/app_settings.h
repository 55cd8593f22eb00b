// The player's settings: one field per INI key, initialised to the value a
// fresh installation uses (these initialisers are the defaults; nothing
// else states them).  How each field is stored, checked, shown in the
// Options dialog and put into effect is its row in settings_schema.h.
//
// Text is UTF-8 throughout (paths included).  Values the file stores as whole
// percentages (Volume, VolumeStep) are kept here as fractions.
#pragma once

#include <array>
#include <string>
#include <vector>

struct AppSettings {
    // ---- [Playback] -------------------------------------------------------
    std::string deviceName;        // DeviceName; "" = system default device
    int rewindOnPauseMs = 0;       // RewindOnPauseMs
    bool allowAmplify = false;     // AllowAmplify: volume may go above 100 %
    bool rememberState = false;    // RememberState
    int rememberPosMinutes = 0;    // RememberPosMinutes
    bool bringToFront = true;      // BringToFront
    bool minimizeToTray = true;    // MinimizeToTray
    bool loadFolder = false;       // LoadFolder
    bool registerFileTypes = false; // RegisterFileTypes
    float volumeStep = 0.02f;      // VolumeStep (file: 2 = 2 %)
    bool showTitleInWindow = true; // ShowTitleInWindow
    float volume = 1.0f;           // Volume (file: 100 = 100 %)
    float pitch = 0.0f;            // Pitch, semitones
    float tempo = 0.0f;            // Tempo, percent change
    float rate = 1.0f;             // Rate, playback-rate multiplier
    bool shuffle = false;          // Shuffle
    bool autoAdvance = true;       // AutoAdvance
    int repeatMode = 0;            // RepeatMode: 0 off, 1 one track, 2 all
    bool playlistFollow = true;    // PlaylistFollow
    bool checkForUpdates = true;   // CheckForUpdates
    bool allowMultipleInstances = false; // AllowMultipleInstances

    // ---- [Advanced] -------------------------------------------------------
    int bufferSize = 500;          // BufferSize, ms
    int updatePeriod = 100;        // UpdatePeriod, ms
    int tempoAlgorithm = 0;        // TempoAlgorithm: 0 SoundTouch, 1 Speedy, 2 Signalsmith
    bool legacyVolume = false;     // LegacyVolume
    bool disableBatchDelay = false; // DisableBatchDelay
    double eqBassFreq = 50.0;      // EQBassFreq, Hz
    double eqMidFreq = 1000.0;     // EQMidFreq, Hz
    double eqTrebleFreq = 12000.0; // EQTrebleFreq, Hz

    // ---- [SoundTouch] -----------------------------------------------------
    bool stAntiAliasFilter = true; // AntiAliasFilter
    int stAaFilterLength = 32;     // AAFilterLength, taps
    bool stQuickAlgorithm = false; // QuickAlgorithm
    int stSequenceMs = 82;         // SequenceMs (0 = automatic)
    int stSeekWindowMs = 28;       // SeekWindowMs (0 = automatic)
    int stOverlapMs = 8;           // OverlapMs
    bool stPreventClick = false;   // PreventClick
    int stAlgorithm = 1;           // Algorithm: interpolation, 0 linear, 1 cubic, 2 Shannon

    // ---- [Speedy] ---------------------------------------------------------
    bool speedyNonlinear = true;   // NonlinearSpeedup

    // ---- [Signalsmith] ----------------------------------------------------
    int ssPreset = 0;              // Preset
    int ssTonalityLimit = 0;       // TonalityLimit, Hz (0 = none)

    // ---- [Effects] --------------------------------------------------------
    int reverbAlgorithm = 0;       // ReverbAlgorithm
    // Which adjustments the effect keys cycle through.
    bool effectVolume = true;      // Volume
    bool effectPitch = false;      // Pitch
    bool effectTempo = false;      // Tempo
    bool effectRate = false;       // Rate
    int currentEffect = 0;         // CurrentEffect
    int rateStepMode = 0;          // RateStepMode

    // ---- [MIDI] -----------------------------------------------------------
    std::string soundFont;         // SoundFont; "" = the system's GM font
    int midiMaxVoices = 128;       // MaxVoices
    bool midiSincInterp = false;   // SincInterp

    // ---- [YouTube] --------------------------------------------------------
    std::string ytdlpPath;         // YtdlpPath; "" = look it up on PATH
    std::string youtubeApiKey;     // ApiKey: a credential, never write it to a log
    bool youtubeVideoMode = false; // VideoMode
    std::string ytdlpVersion;      // YtdlpVersion: release tag of the private yt-dlp copy

    // ---- [Downloads] ------------------------------------------------------
    std::string downloadPath;      // Path
    bool organizeByFeed = false;   // OrganizeByFeed

    // ---- [Podcasts] -------------------------------------------------------
    bool podcastRefreshOnStart = false; // RefreshOnStart: refresh every feed at start-up
    int podcastRefreshHours = 0;        // RefreshHours: refresh every N hours while running; 0 = never

    // ---- [Recording] ------------------------------------------------------
    std::string recordingPath;     // Path
    std::string recordingTemplate = "%Y-%m-%d_%H-%M-%S"; // Template (strftime)
    int recordingFormat = 0;       // Format: 0 WAV, 1 MP3, 2 Ogg, 3 FLAC
    int recordingBitrate = 192;    // Bitrate, kbps

    // ---- [Speech] ---------------------------------------------------------
    bool speakTrackChange = false; // TrackChange
    bool speakVolume = true;       // Volume
    bool speakEffect = true;       // Effect
    int speechVerbosity = 0;       // Verbosity: 0 Full, 1 Brief, 2 On demand
    bool speakStreamTitle = false; // StreamTitle
    bool speakSeek = true;         // Seek
    bool speakDownload = true;     // Download

    // ---- [Movement] -------------------------------------------------------
    // Which seek amounts the seek-size keys cycle through, in the order of
    // kSeekAmountKeys.
    static constexpr int kSeekAmountCount = 12;
    std::array<bool, kSeekAmountCount> seekEnabled{false, true, false, false, false, false,
                                                   false, false, false, false, false, false};
    bool chapterSeek = true;       // ChapterSeek
    int currentSeek = 1;           // CurrentSeek: index into seekEnabled

    // ---- [Video] ----------------------------------------------------------
    bool hardwareDecoding = true;  // HardwareDecoding
    std::string videoOutput = "gpu,x11"; // VideoOutput: mpv's vo list, drawn in software when no GPU takes it

    // ---- [SleepTimer] -----------------------------------------------------
    int sleepWarningSeconds = 60;  // Warning: spoken this long before the pause
    int sleepFadeSeconds = 30;     // Fade: the sound fades out over the last this long

    // ---- [Loudness] -------------------------------------------------------
    int loudnessMode = 0;              // Mode: 0 Off, 1 Track, 2 Album, 3 Automatic
    float loudnessPreAmp = 0.0f;       // PreAmp: dB added to ReplayGain tag gains
    float loudnessTarget = -18.0f;     // Target: LUFS that measured items are brought to
    bool loudnessPreventClipping = true; // PreventClipping: tag peaks kept, limiter at -0.1 dBFS
    // ---- [SkipSilence] ----------------------------------------------------
    int skipSilenceLevel = 0;             // Level: 0 Off, 1 Mild, 2 Medium, 3 Strong
    double skipSilenceSavedSeconds = 0;   // SavedSeconds: gaps left out, in all

    // ---- [General] --------------------------------------------------------
    std::string language;          // Language; "" = follow the system

    // ---- [DSPEffects] -----------------------------------------------------
    // Indexed by DspEffect.
    static constexpr int kDspEffectCount = 8;
    std::array<bool, kDspEffectCount> dspEnabled{};
    std::string convolutionIR;     // ConvolutionIR: impulse-response file

    // ---- [RecentFiles] ----------------------------------------------------
    std::vector<std::string> recentFiles; // newest first

    bool operator==(const AppSettings&) const = default;
};

// Key names of the array-valued sections, index for index.
inline constexpr const char* kSeekAmountKeys[AppSettings::kSeekAmountCount] = {
    "Seek1s", "Seek5s", "Seek10s", "Seek30s", "Seek1m", "Seek5m",
    "Seek10m", "Seek30m", "Seek1h", "Seek1t", "Seek5t", "Seek10t"};

enum DspEffect : int {
    DspReverb = 0,
    DspEcho,
    DspEq,
    DspCompressor,
    DspStereoWidth,
    DspCenterCancel,
    DspConvolution,
    DspSpatialAudio,
};
inline constexpr const char* kDspEffectKeys[AppSettings::kDspEffectCount] = {
    "Reverb", "Echo", "EQ", "Compressor", "StereoWidth", "CenterCancel", "Convolution",
    "SpatialAudio"};

// The one process-wide record.  GUI thread only.
AppSettings& appSettings();

// For the audio code that reads the record: `v` brought into lo..hi.
int clampInt(int v, int lo, int hi);

// Brings every field into its range as its row of the settings schema says
// (settings_schema.h), then applies the rules that tie fields together: the
// volume limit without amplification, the current seek unit and stream
// effect among the enabled ones, the reverb flag following the algorithm.
// Idempotent; a record with all values in range is left unchanged.  A NaN
// or infinite decimal falls back to that field's default rather than to
// the bottom of its range.
void normaliseSettings(AppSettings& s);
