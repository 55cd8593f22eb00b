// libFuzzer entry for what a network server sends the audio layer: the
// status line and headers, chunked transfer coding and in-band ICY metadata
// blocks, read as a response that arrived whole.  Build with clang
// -fsanitize=fuzzer,address,undefined and link against voxcore.
#include "audiolib/http_client.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    al::net::parseStatusLine(bytes.substr(0, bytes.find('\n')));

    al::net::HttpStream::Options opt;
    size_t metaBytes = 0;
    al::Error err = al::Error::Ok;
    auto s = al::net::HttpStream::fromBytes(bytes, opt, [&](const std::string& m) { metaBytes += m.size(); }, err);
    if (!s) return 0;
    for (const char* name : {"content-length", "icy-metaint", "transfer-encoding", "content-range", "icy-name"})
        s->header(name);
    s->icyLines();
    uint8_t buf[4096];
    // Small reads too, so block and chunk boundaries fall inside a read.
    for (size_t i = 0; i < (size_t(1) << 20); ++i) {
        int r = s->read(buf, 1 + (i * 977) % sizeof buf);
        if (r <= 0) break;
    }
    return 0;
}
