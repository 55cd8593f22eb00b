// Turning a station found in a directory into a URL the player can open:
// following playlist links (.pls, .m3u, .m3u8) to the streams they name and
// looking up iHeartRadio stations by their id.  A station may offer several
// streams; the list functions return them all, labelled, for the user to
// pick from with chooseStream.
//
// Every failure (no network, an error page, a document that is no playlist)
// ends in an empty URL or an empty list; nothing is reported here.
//
// The functions that fetch block for up to three requests each (see
// http_fetch.h for their limits) and belong on a worker thread; `control`
// bounds each request and its abort flag ends the whole chain.  The parsers
// are pure and accept any bytes.
#pragma once

#include "net/http_fetch.h"

#include <string>
#include <string_view>
#include <vector>

// Which directory a station came from.
enum class StationSource { RadioBrowser = 0, TuneIn = 1, IHeartRadio = 2 };

struct StreamChoice {
    std::string url;
    std::string label;  // shown to the user
    bool operator==(const StreamChoice&) const = default;
};

// True when the URL, without its query and regardless of letter case,
// ends in ".pls", ".m3u" or ".m3u8".
bool isPlaylistUrl(std::string_view url);

// Playlist bodies (UTF-8, a leading byte-order mark ignored; lines may end
// in LF, CR LF or CR alone).  Only absolute http(s) lines are streams in an
// M3U: relative entries such as the variants of an HLS playlist are not
// resolved, so the player opens such a playlist itself.
//
// The first stream: a PLS body's File1 value, otherwise the first line
// beginning with "http".  Empty when there is none.
std::string firstStreamInPlaylist(std::string_view body);
// Every stream, in order: File1..File20 of a PLS body labelled by their
// TitleN (else "Stream N"), otherwise the http lines of an M3U labelled by
// the #EXTINF title before them (else "Stream N").
std::vector<StreamChoice> parsePlaylistEntries(std::string_view body);

// The first stream of the playlist at `url`, following playlist links for
// at most three fetches (after the third the link found is returned as it
// is).  Empty when a fetch or the parse finds nothing.
std::string resolvePlaylistUrl(const std::string& url, const FetchControl& control = {});
// Every stream of the playlist at `url` that is not itself a playlist link,
// without repeats; a playlist of one link to another playlist is followed
// once.
std::vector<StreamChoice> listPlaylistStreams(const std::string& url, const FetchControl& control = {});

// The station's preferred stream from the iHeartRadio API: Shoutcast, then
// secure Shoutcast, then PLS, then HLS.  Empty when none.
std::string getIHeartStreamUrl(const std::string& stationId, const FetchControl& control = {});
// Every distinct stream the station offers, labelled by its kind.
std::vector<StreamChoice> listIHeartStreams(const std::string& stationId, const FetchControl& control = {});

// One playable URL for a search result: a TuneIn link resolved as a
// playlist, an iHeartRadio id looked up, a Radio Browser URL as it is; a
// playlist link among the results is resolved once more (kept when that
// finds nothing).  Only an http(s) address comes back (cleanUrl): a
// server naming a local path or another scheme gives an empty URL.
std::string resolveStationUrl(StationSource source, const std::string& url, const std::string& stationId,
                              const FetchControl& control = {});
// The streams of a search result to choose from, playlist links resolved;
// only http(s) addresses, as for resolveStationUrl.
std::vector<StreamChoice> listStationStreams(StationSource source, const std::string& url,
                                             const std::string& stationId, const FetchControl& control = {});

// The URL of the one choice, or of the one the user picks from a pop-up
// menu of the labels; empty when the menu is dismissed or the list is
// empty.  GUI thread only.
std::string chooseStream(const std::vector<StreamChoice>& choices);
