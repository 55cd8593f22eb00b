#include "audio/tempo_processor.h"
#include "persistence/app_settings.h"

#include <algorithm>

namespace {

uint32_t interpolationFlag(int algorithm) {
    // Clamping comes first, so a setting of 7 selects Shannon like 2, and -3 selects linear like
    // 0; only 1 reaches the default.
    switch (clampInt(algorithm, 0, 2)) {
        case 0: return al::TempoAlgoLinear;
        case 2: return al::TempoAlgoShannon;
        default: return al::TempoAlgoCubic;
    }
}

float flag(bool on) {
    return on ? 1.0f : 0.0f;
}

// Seconds for a byte count from the layer, with "unknown" mapped to 0 so
// callers never show a bogus duration.
double seconds(al::Handle ch, uint64_t bytes) {
    if (bytes == al::LengthUnknown) return 0.0;
    double s = al::channelBytes2Seconds(ch, bytes);
    // The comparison is false for NaN as well as for negative results, so both come back as 0.
    return s > 0.0 ? s : 0.0;
}

}  // namespace

SoundTouchProcessor::~SoundTouchProcessor() {
    detach();
}

al::Handle SoundTouchProcessor::attach(al::Handle source, float sampleRate) {
    // A second attach replaces the first, and its source goes with it.
    detach();
    sampleRate_ = sampleRate;

    const AppSettings& cfg = appSettings();
    al::Handle out = al::tempoCreate(
        source, al::SampleFloat | al::FxFreeSource | interpolationFlag(cfg.stAlgorithm));
    if (!out) return 0;  // the source stays the caller's
    sourceChannel_ = source;
    outputStream_ = out;

    // The record may hold values from a hand-edited file; SoundTouch
    // misbehaves outside these ranges, so clamp here as well.
    al::channelSetAttribute(out, al::Attrib::TempoUseAaFilter, flag(cfg.stAntiAliasFilter));
    al::channelSetAttribute(out, al::Attrib::TempoAaFilterLength,
                            float(clampInt(cfg.stAaFilterLength, 8, 128)));
    al::channelSetAttribute(out, al::Attrib::TempoUseQuickAlgo, flag(cfg.stQuickAlgorithm));
    al::channelSetAttribute(out, al::Attrib::TempoSequenceMs,
                            float(clampInt(cfg.stSequenceMs, 0, 200)));
    al::channelSetAttribute(out, al::Attrib::TempoSeekWindowMs,
                            float(clampInt(cfg.stSeekWindowMs, 0, 100)));
    al::channelSetAttribute(out, al::Attrib::TempoOverlapMs, float(clampInt(cfg.stOverlapMs, 0, 50)));
    al::channelSetAttribute(out, al::Attrib::TempoPreventClick, flag(cfg.stPreventClick));

    al::channelSetAttribute(out, al::Attrib::Tempo, tempo_);
    al::channelSetAttribute(out, al::Attrib::TempoPitch, pitch_);
    al::channelSetAttribute(out, al::Attrib::TempoFreq, rate_ * sampleRate_);
    return out;
}

void SoundTouchProcessor::detach() {
    // FxFreeSource: freeing the tempo stream frees the source with it.
    if (outputStream_) al::streamFree(outputStream_);
    // Clearing the handle makes a repeated detach harmless, such as the destructor's after an
    // explicit one.
    outputStream_ = 0;
    sourceChannel_ = 0;
}

void SoundTouchProcessor::setTempo(float percent) {
    tempo_ = percent;
    if (outputStream_) al::channelSetAttribute(outputStream_, al::Attrib::Tempo, percent);
}

void SoundTouchProcessor::setPitch(float semitones) {
    pitch_ = semitones;
    if (outputStream_) al::channelSetAttribute(outputStream_, al::Attrib::TempoPitch, semitones);
}

void SoundTouchProcessor::setRate(float multiplier) {
    rate_ = multiplier;
    if (outputStream_)
        al::channelSetAttribute(outputStream_, al::Attrib::TempoFreq, multiplier * sampleRate_);
}

double SoundTouchProcessor::getLength() const {
    if (!outputStream_) return 0.0;
    return seconds(outputStream_, al::channelGetLength(outputStream_));
}

double SoundTouchProcessor::getPosition() const {
    if (!outputStream_) return 0.0;
    // The tempo stream counts in its source's frames, which skip silence
    // may have thinned out: the recording's frame comes from the source.
    al::ChannelInfo info;
    const uint64_t bytes = al::channelGetPosition(outputStream_);
    if (bytes == al::LengthUnknown || !al::channelGetInfo(outputStream_, info) || info.channels < 1)
        return seconds(outputStream_, bytes);
    const uint64_t frameBytes = uint64_t(info.channels) * sizeof(float);
    const int64_t frame = al::channelCutSourceFrame(sourceChannel_, int64_t(bytes / frameBytes));
    return seconds(outputStream_, uint64_t(std::max<int64_t>(0, frame)) * frameBytes);
}

void SoundTouchProcessor::setPosition(double seconds) {
    if (!outputStream_) return;
    if (!(seconds > 0.0)) seconds = 0.0;  // also catches NaN
    // The flush drops audio already buffered from the old place, which would otherwise be heard
    // before the new one.
    al::channelSetPosition(outputStream_, al::channelSeconds2Bytes(outputStream_, seconds),
                           al::PosFlush);
}
