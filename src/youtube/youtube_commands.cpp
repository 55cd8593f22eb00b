/*
 * Ties together the play target, the player that uses it, and the update and report tasks; the
 * commands here only start those tasks or ask before emptying the cache.
 */
#include "youtube/youtube_commands.h"

#include "shell/text_format.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "youtube/youtube_cache.h"
#include "youtube/ytdlp_report.h"
#include "youtube/ytdlp_update.h"

namespace youtube {

namespace {

std::unique_ptr<YouTubePlayTarget> orEngine(std::unique_ptr<YouTubePlayTarget> target) {
    return target ? std::move(target) : std::make_unique<EnginePlayTarget>();
}

}  // namespace

// target_ must be set before player_, which keeps a reference to the object; the class's member
// order ensures this, so keep it.
YouTubeServices::YouTubeServices(std::unique_ptr<YouTubePlayTarget> target)
    : target_(orEngine(std::move(target))), player_(*target_) {}

void YouTubeServices::startUpdate() { startYtdlpUpdate(update_); }

void YouTubeServices::testPlayback() { showYtdlpReport(report_, update_, target_->videoEngineAvailable()); }

void YouTubeServices::clearCache() {
    const std::string caption = translate("Clear YouTube cache");
    // Bytes to units of 1048576: 5242880 becomes 5.0.
    const double megabytes = double(youtubeCacheSize()) / 1048576.0;
    const std::string question =
        formatText(kept_("%s\n\n%.1f MB"), translate("Clear all cached YouTube audio?").c_str(), megabytes);
    if (!showMessage(question, MessageKind::Question, caption)) return;
    const int removed = clearYouTubeCache();
    showMessage(formatText(translate("Removed %d cached files."), removed), MessageKind::Info, caption);
}

}  // namespace youtube
