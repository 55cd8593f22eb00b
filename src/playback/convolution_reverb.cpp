/*
 * Feeds the one convolver with impulse responses and remembers the last failed load, so that the
 * reason can be told later. Files are read through load(), whether the path comes from a caller,
 * the user's pick or the settings. The stored path is read lazily, when a stream is prepared or a
 * problem is asked for.
 */
#include "playback/convolution_reverb.h"

#include "persistence/app_log.h"
#include "persistence/app_settings.h"
#include "platform/path_name.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"

namespace {

// The stored path last read (or tried), so a failing file is not read
// again every time a stream starts.
std::string triedStored;
// The last file that could not be used while no IR is in use.
IrError lastError = IrError::None;
std::string lastErrorPath;

bool load(const std::string& path) {
    const IrError e = getConvolver().loadImpulseResponse(path);
    if (e == IrError::None) {
        lastError = IrError::None;
        lastErrorPath.clear();
        return true;
    }
    writeLog("DSP", "impulse response not used: " + path);
    lastError = e;
    lastErrorPath = path;
    return false;
}

}  // namespace

Convolver& getConvolver() {
    // A function-local static is constructed once even if threads race to the first call; the
    // mixer thread comes through here too.
    static Convolver convolver;
    return convolver;
}

bool loadImpulseResponse(const std::string& path) { return load(path); }

bool chooseImpulseResponse(const std::string& path) {
    if (!load(path)) {
        showMessage(impulseResponseErrorText(lastError, path), MessageKind::Error);
        return false;
    }
    appSettings().convolutionIR = path;
    // Marks the new setting as already read, or the next stream start would load the same file
    // again.
    triedStored = path;
    announce(translate("Impulse response loaded:") + " " + fileNameOf(path), true);
    return true;
}

void forgetImpulseResponse() {
    getConvolver().unload();
    triedStored.clear();
    lastError = IrError::None;
    lastErrorPath.clear();
}

void loadStoredImpulseResponse() {
    const std::string& stored = appSettings().convolutionIR;
    if (stored.empty() || stored == triedStored) return;
    // Set before the load, so a failed path counts as tried too and waits for
    // forgetImpulseResponse() or a different setting.
    triedStored = stored;
    load(stored);
}

void prepareConvolver(int rate) {
    loadStoredImpulseResponse();
    getConvolver().prepareConvolver(rate);
}

std::string convolutionProblem() {
    loadStoredImpulseResponse();
    // Checked before lastError: after a failed pick the error is set although the earlier IR is
    // still in use.
    if (getConvolver().loaded()) return {};
    if (lastError != IrError::None) return impulseResponseErrorText(lastError, lastErrorPath);
    return translate("No impulse response file is chosen.");
}

std::string impulseResponseErrorText(IrError error, const std::string& path) {
    const char* reason = nullptr;
    switch (error) {
        case IrError::None: return {};
        case IrError::NotFound: reason = N_("The impulse response file was not found or cannot be read:"); break;
        case IrError::Undecodable: reason = N_("The impulse response file is not audio that can be decoded:"); break;
        case IrError::Empty: reason = N_("The impulse response file holds no sound:"); break;
        case IrError::TooLarge: reason = N_("The impulse response file holds more than 100 MiB of audio:"); break;
        case IrError::TooLong: reason = N_("The impulse response is longer than 30 seconds:"); break;
    }
    // The reasons are only marked with N_ above and translated here; each ends in a colon because
    // the file name follows.
    return translate(reason) + " " + fileNameOf(path);
}
