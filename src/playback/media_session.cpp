/*
 * Holds the one unowned pointer that redirects session queries; null means the audio engine
 * answers.
 */
#include "playback/media_session.h"

namespace playback {

namespace {

MediaSession* installed = nullptr;  // GUI thread

}  // namespace

MediaSession& currentSession() { return installed ? *installed : audioSession(); }

void useSession(MediaSession* session) { installed = session; }

}  // namespace playback
