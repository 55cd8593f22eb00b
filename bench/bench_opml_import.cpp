// Times what an OPML import of 1,000 named feeds costs the GUI thread: the
// subscriptions written as one batch (what the import does), against the
// same rows written one statement (one transaction, one sync) at a time,
// measured in the same run on a fresh database in the same folder.  Also
// times 100 song titles queued for the writer thread, which is all the
// GUI thread pays for them.
//
// usage: bench_opml_import [folder] [runs]   the folder holds the test
// databases (default $TMPDIR); prints median and worst in ms.
#include "bench_timing.h"
#include "persistence/app_database.h"
#include "podcasts/subscriptions.h"
#include "shell/translate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using bench::Stats;
using bench::timeRuns;

namespace {

std::vector<OpmlFeed> feeds(int n) {
    std::vector<OpmlFeed> out;
    for (int i = 0; i < n; ++i)
        out.push_back({"Podcast " + std::to_string(i), "https://feeds.example.org/show-" + std::to_string(i) + ".xml"});
    return out;
}

// A fresh database file in `folder` for each run.
std::string freshPath(const std::string& folder, const char* tag) {
    static int n = 0;
    std::string path = folder + "/bench-opml-" + std::to_string(getpid()) + "-" + tag + std::to_string(n++) + ".db";
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
    return path;
}

void removeDb(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = argc > 1 ? argv[1] : tmp && *tmp ? tmp : "/tmp";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::vector<OpmlFeed> list = feeds(1000);

    // Only the writes are timed: the open and close of the fresh file are not.
    std::vector<double> batchMs, rowMs;
    for (int run = 0; run < std::max(1, runs); ++run) {
        std::string path = freshPath(folder, "batch");
        appDatabase().open(path);
        auto t0 = bench::Clock::now();
        subscribeToOpmlFeeds(list);
        batchMs.push_back(bench::msSince(t0));
        appDatabase().close();
        removeDb(path);

        path = freshPath(folder, "rows");
        AppDatabase db;
        db.open(path);
        t0 = bench::Clock::now();
        for (const OpmlFeed& f : list) db.addPodcastSubscription(f.name, f.url, "");
        rowMs.push_back(bench::msSince(t0));
        db.close();
        removeDb(path);
    }
    const Stats batched{bench::median(batchMs), *std::max_element(batchMs.begin(), batchMs.end())};
    const Stats oneByOne{bench::median(rowMs), *std::max_element(rowMs.begin(), rowMs.end())};
    Stats titles = timeRuns(runs, [&] {
        const std::string path = freshPath(folder, "songs");
        AppDatabase db;
        db.open(path);
        const auto t0 = bench::Clock::now();
        for (int i = 0; i < 100; ++i) db.addSongHistory("Artist - Title " + std::to_string(i));
        const double queued = bench::msSince(t0);
        db.close();  // the writer finishes here, off the measured part
        removeDb(path);
        std::printf("  100 song titles queued in %.2f ms\n", queued);
    });
    (void)titles;
    std::printf("1000 feeds in one batch:    median %.1f ms, worst %.1f ms\n", batched.median, batched.worst);
    std::printf("1000 feeds one at a time:   median %.1f ms, worst %.1f ms  (ratio %.1fx)\n", oneByOne.median,
                oneByOne.worst, batched.median > 0 ? oneByOne.median / batched.median : 0.0);
    return 0;
}
