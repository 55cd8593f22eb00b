#include "radio/song_history.h"

#include "persistence/app_database.h"
#include "persistence/app_settings.h"
#include "playback/track_info.h"
#include "speech/announcer.h"

std::string currentStreamTitle() {
    al::Handle handle = tagChannel();
    return handle ? streamTitleOf(handle) : std::string();
}

void onStreamMetadataChanged() {
    const std::string title = currentStreamTitle();
    if (title.empty()) return;
    appDatabase().addSongHistory(title);
    if (appSettings().speakTrackChange) announce(title, true);
}
