// libFuzzer entry for what the station directories answer a search (Radio
// Browser and iHeartRadio JSON, TuneIn OPML, the country list) and for the
// cleaning every text from a server passes before it is shown, spoken or
// stored, with the address checks beside it.  Build with clang
// -fsanitize=fuzzer,address,undefined and link against voxcore.
#include "net/text_scan.h"
#include "platform/path_name.h"
#include "platform/url_text.h"
#include "playback/track_info.h"
#include "radio/station_search.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// What every cleaned text must be, whatever came in.  (An iHeartRadio
// location joins two cleaned texts.)
void checkServerText(const std::string& text, size_t maxBytes = kMaxServerTextBytes) {
    if (text.size() > maxBytes || !isValidUtf8(text)) std::abort();
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F || c == 0x1B) std::abort();
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) std::abort();
}

void checkStation(const StationResult& r) {
    checkServerText(r.name);
    checkServerText(r.location, 2 * kMaxServerTextBytes + 2);
    if (!r.url.empty() && !isWebUrl(r.url)) std::abort();
    stationLabel(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const StationResult& r : parseRadioBrowserStations(bytes)) checkStation(r);
    for (const StationResult& r : parseTuneInOutlines(bytes)) checkStation(r);
    for (const StationResult& r : parseIHeartStations(bytes)) checkStation(r);
    for (const std::string& country : parseCountryList(bytes)) checkServerText(country);

    checkServerText(cleanServerText(bytes));
    const std::string url = cleanUrl(bytes);
    if (!url.empty() && !isWebUrl(url)) std::abort();
    const std::string wire = sendableUrl(bytes);
    for (unsigned char c : wire)
        if (c <= 0x20 || c >= 0x7F) std::abort();
    if (!isValidUtf8(displayFileName(bytes))) std::abort();
    urlWithoutCredentials(bytes);
    return 0;
}
