// A release as the update server publishes it, for the update tests.
#pragma once

#include "support/fixtures.h"
#include "support/icy_server.h"
#include "updates/update_package.h"

#include <filesystem>
#include <string>

namespace updatetest {

// A gzip-compressed tar of a release folder holding `launcher` (a script
// that prints "new") and a readme, made with GNU tar in `dir`.
inline std::string releaseArchive(const std::string& dir, const std::string& launcher = "voxtrellian") {
    namespace fs = std::filesystem;
    const std::string top = dir + "/stage/Voxtrellian-2.0-linux-x86_64";
    fs::create_directories(top + "/docs");
    testsupport::writeFile(top + "/" + launcher, "#!/bin/sh\necho new\n");
    fs::permissions(top + "/" + launcher, fs::perms(0755));
    testsupport::writeFile(top + "/docs/readme.txt", "the new readme");
    const std::string archive = dir + "/release.tar.gz";
    testsupport::runCommand({"tar", "-czf", archive, "-C", dir + "/stage", "Voxtrellian-2.0-linux-x86_64"});
    return archive;
}

// The SHA-256 list line for `archive` under `name`.
inline std::string sumsFor(const std::string& archive, const std::string& name) {
    return updates::sha256OfFile(archive) + "  " + name + "\n";
}

inline testsupport::HttpReply ok(std::string body) {
    testsupport::HttpReply r;
    r.statusLine = "HTTP/1.1 200 OK";
    r.headers = {"Connection: close"};
    r.contentLength = true;
    r.body = std::move(body);
    return r;
}

}  // namespace updatetest
