/*
 * Records the playing stream's title, when it has one, in the database and may announce it, and
 * formats stored rows for display.
 */
#include "radio/song_history.h"

#include "persistence/app_database.h"
#include "persistence/app_settings.h"
#include "playback/track_info.h"
#include "speech/announcer.h"

#include <ctime>

std::string currentStreamTitle() {
    al::Handle handle = tagChannel();
    return handle ? streamTitleOf(handle) : std::string();
}

void onStreamMetadataChanged(bool speak) {
    const std::string title = currentStreamTitle();
    if (title.empty()) return;
    appDatabase().addSongHistory(title);
    // News from the station: it waits for the speech in progress.
    if (speak) announce({title, SpeechCategory::StreamTitle, SpeechPriority::Polite});
}

std::string songHistoryLine(const SongHistoryEntry& song) {
    std::time_t t = std::time_t(song.timestamp);
    std::tm local{};
    char when[32] = "";
    // If the conversion fails, the time stays empty and the line ends with its tab.
    if (localtime_r(&t, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    return song.title + "\t" + when;
}
