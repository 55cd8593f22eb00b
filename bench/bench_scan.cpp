// Times reading a station directory's answer with the substring scanners:
// a 5 MB Radio Browser style JSON array (about 5,000 stations with every
// field the directory sends) walked object by object with the fields the
// search keeps, and the same stations as an iHeartRadio style answer whose
// array is cut out first.  The reference, measured in the same run, is one
// pass over the text counting braces: the least any reader can do.
//
// The search's own reader (parseRadioBrowserStations: escapes decoded,
// fields cleaned, results capped at 100) is timed on the same document.
//
// usage: bench_scan [runs]      prints median and worst per operation.
#include "net/text_scan.h"
#include "radio/station_search.h"
#include "bench_timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using bench::Stats;
using bench::timeRuns;

namespace {

struct Station {
    std::string name, url, country, codec;
    int bitrate = 0;
};

// One directory entry, about 1 KB, with escapes and nested values where
// real answers have them.
std::string stationJson(int i) {
    const std::string n = std::to_string(i);
    return R"({"changeuuid":"9f1c2d3e-)" + n + R"(","stationuuid":"5a6b7c8d-)" + n +
           R"(","serveruuid":null,"name":"Station \"No.\" )" + n +
           R"( - Caf\u00e9 Jazz & Blues {live}","url":"http://stream.example.org/)" + n +
           R"(.pls","url_resolved":"http://ice.example.org:8000/live)" + n +
           R"(","homepage":"https://www.example.org/radio/)" + n +
           R"(","favicon":"https://www.example.org/favicon.ico","tags":"jazz,blues,live,[nested],lounge",)"
           R"("country":"Germany","countrycode":"DE","iso_3166_2":null,"state":"Berlin","language":"german,english",)"
           R"("languagecodes":"de,en","votes":)" + n + R"(,"lastchangetime":"2024-05-01 10:00:00",)"
           R"("lastchangetime_iso8601":"2024-05-01T10:00:00Z","codec":"MP3","bitrate":128,"hls":0,"lastcheckok":1,)"
           R"("lastchecktime":"2024-05-02 11:00:00","lastchecktime_iso8601":"2024-05-02T11:00:00Z",)"
           R"("lastcheckoktime":"2024-05-02 11:00:00","lastcheckoktime_iso8601":"2024-05-02T11:00:00Z",)"
           R"("lastlocalchecktime":"2024-05-02 09:00:00","lastlocalchecktime_iso8601":"2024-05-02T09:00:00Z",)"
           R"("clicktimestamp":"2024-05-02 12:00:00","clicktimestamp_iso8601":"2024-05-02T12:00:00Z",)"
           R"("clickcount":)" + n + R"(,"clicktrend":-2,"ssl_error":0,"geo_lat":52.52,"geo_long":13.405,)"
           R"("has_extended_info":false,"extra":{"streams":[{"a":1},{"b":"}"}]}})";
}

std::string directoryJson(size_t minBytes) {
    std::string out = "[";
    for (int i = 0; out.size() < minBytes; ++i) {
        if (i) out += ',';
        out += stationJson(i);
    }
    return out + "]";
}

std::vector<Station> readStations(std::string_view json) {
    std::vector<Station> stations;
    forEachJsonObject(json, [&](std::string_view o) {
        Station s;
        s.name = jsonStringField(o, "name");
        s.url = jsonStringField(o, "url_resolved");
        if (s.url.empty()) s.url = jsonStringField(o, "url");
        s.country = jsonStringField(o, "country");
        s.codec = jsonStringField(o, "codec");
        s.bitrate = jsonIntField(o, "bitrate");
        if (!s.name.empty() && !s.url.empty()) stations.push_back(std::move(s));
    });
    return stations;
}

void report(const char* what, Stats s, Stats reference, double goalMs, int runs) {
    std::printf("%-46s median %8.3f ms  worst %8.3f ms  (%5.1f x reference, %d runs, goal < %g ms) %s\n", what,
                s.median, s.worst, s.median / reference.median, runs, goalMs, s.median < goalMs ? "ok" : "SLOW");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const std::string directory = directoryJson(5u << 20);
    const std::string iheart = R"({"total":5000,"hits":)" + directory + R"(,"cursor":"x"})";
    std::printf("document: %.2f MB, %zu stations\n", double(directory.size()) / (1 << 20), readStations(directory).size());

    size_t sink = 0;
    const Stats reference = timeRuns(runs, [&] { sink += size_t(std::count(directory.begin(), directory.end(), '{')); });
    std::printf("%-46s median %8.3f ms  worst %8.3f ms\n", "reference: one pass counting braces", reference.median,
                reference.worst);
    report("Radio Browser answer: objects + 6 fields", timeRuns(runs, [&] { sink += readStations(directory).size(); }),
           reference, 50, runs);
    report("parseRadioBrowserStations (cleaned, first 100)",
           timeRuns(runs, [&] { sink += parseRadioBrowserStations(directory).size(); }), reference, 50, runs);
    report("iHeartRadio answer: array cut out, then same", timeRuns(runs, [&] {
               sink += readStations(jsonArrayAfter(iheart, iheart.find("\"hits\""))).size();
           }),
           reference, 50, runs);
    return sink == 0;
}
