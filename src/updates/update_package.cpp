/*
 * Takes a chosen release from download to the script that installs it. downloadUpdate stores the
 * archive and holds it against the published SHA-256 digest, and unpackUpdate reads it twice with
 * TarReader, first to judge every entry and then to write. replaceScriptText only composes the
 * shell script that swaps the files after the player has exited. Each step needs the result of the
 * one before: archivePath, then sourceDir. A step that fails removes what it had written and
 * reports one text.
 */
#include "updates/update_package.h"

#include "net/text_scan.h"
#include "shell/text_format.h"
#include "shell/translate.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

namespace fs = std::filesystem;

namespace updates {

// A total of 0 means the size is not known (yet) and gives 0 instead of a division by zero. The
// cap holds when more arrives than was announced. 1 MB of 4 MB gives 25.
int progressPercent(uint64_t received, uint64_t total) {
    if (total == 0) return 0;
    return int(std::min<uint64_t>(100, received * 100 / total));
}

// A MB is 1048576 bytes here, so 1572864 bytes show as 1.5.
std::string progressText(uint64_t received, uint64_t total) {
    return formatText(translate("Downloading: %.1f MB / %.1f MB (%d%%)"), double(received) / 1048576.0,
                      double(total) / 1048576.0, progressPercent(received, total));
}

// Returns 64 lower-case digits, or "" when the file cannot be opened or read to its end.
// downloadUpdate relies on "" never matching, having made sure that the expected digest is not
// empty.
std::string sha256OfFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    std::vector<unsigned char> buffer(65536);
    bool failed = false;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is repeated; it is no failure of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        g_checksum_update(sum, buffer.data(), n);
    }
    ::close(fd);
    // The digits belong to the checksum object, so they are copied into the string before it is
    // freed.
    std::string hex = failed ? "" : g_checksum_get_string(sum);
    g_checksum_free(sum);
    return hex;
}

// Finds the digest for `name` in a list of lines made of a digest, blanks and a file name. Returns
// it in lower case, as sha256OfFile writes it, or "" when no line fits.
std::string checksumFor(std::string_view list, std::string_view name) {
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view line = list.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        size_t space = line.find(' ');
        // A SHA-256 digest has 64 digits, so the first blank has to stand at index 64. Headings,
        // blank lines and digests of other lengths are passed over.
        if (space != 64) continue;
        std::string_view hex = line.substr(0, 64);
        std::string_view listed = line.substr(space);
        while (!listed.empty() && listed.front() == ' ') listed.remove_prefix(1);
        // sha256sum puts '*' before the name of a file it read in binary mode.
        if (!listed.empty() && listed.front() == '*') listed.remove_prefix(1);
        // The list may have been made in another folder: "dist/p.tar.gz" still matches "p.tar.gz".
        if (size_t slash = listed.rfind('/'); slash != std::string_view::npos) listed.remove_prefix(slash + 1);
        if (listed != name) continue;
        std::string out;
        for (char c : hex) {
            if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
            // The right name with a malformed digest ends the search; a later line for the same
            // name is not tried.
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
            out += c;
        }
        return out;
    }
    return "";
}

namespace {

// Clock ticks and process id make the name differ between attempts and between players.
std::string downloadId() {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return formatText("%llx%x", (unsigned long long)ticks, unsigned(::getpid()));
}

bool aborted(const std::atomic<bool>* flag) { return flag && flag->load(); }

}  // namespace

// Blocks until the archive is stored and checked. On success the file at archivePath is left for
// the caller; on failure nothing stays in `folder`.
DownloadOutcome downloadUpdate(const ReleaseFiles& files, const std::string& folder, DownloadProgress& progress,
                               const FetchControl& control) {
    DownloadOutcome out;
    // Every early return goes through here. A set abort flag wins over the reason given, so a user
    // who cancelled gets `cancelled` and no error text.
    auto stop = [&](const char* why) {
        out.cancelled = aborted(control.abort);
        if (!out.cancelled) out.error = why;
        return out;
    };
    progress.received = 0;
    progress.total = 0;
    // The list first: without a digest to hold the archive against there is
    // nothing worth downloading.
    const std::string list = internetGetText(files.checksumsUrl, {}, control);
    if (list.empty()) return stop(kDownloadFailedText);
    const std::string expected = checksumFor(list, files.archiveName);
    if (expected.empty()) return stop(kNoChecksumText);

    const std::string path = folder + "/Voxtrellian-update-" + downloadId() + ".tar.gz";
    // O_EXCL makes the open fail if the name exists, even as a symbolic link, so no other file is
    // overwritten. Mode 0600 keeps the archive to this user.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return stop(kDownloadFailedText);
    // A big archive gets the limits meant for downloads, not those the caller passed for the short
    // list; only the abort flag is carried over.
    FetchControl limits = downloadFetchControl();
    limits.abort = control.abort;
    FetchDiagnostics diag;
    bool ok = httpDownloadToFile(files.archiveUrl, fd, &progress.received, &progress.total, &diag, limits);
    // Some file systems report a failed write only at close, so its result counts as part of the
    // download.
    if (::close(fd) != 0) ok = false;
    // Catches a cancel that came just as the last bytes arrived.
    if (ok && aborted(control.abort)) ok = false;
    if (!ok) {
        ::unlink(path.c_str());
        return stop(kDownloadFailedText);
    }
    // Reads the file back from disk, so the digest covers what was stored, not just what was
    // received.
    if (sha256OfFile(path) != expected) {
        ::unlink(path.c_str());
        return stop(kChecksumMismatchText);
    }
    out.ok = true;
    out.archivePath = path;
    return out;
}

namespace {

// One member of a tar archive, as its header (and any GNU or pax header
// before it) describes it.
struct TarEntry {
    std::string name, linkName;
    char type = '0';
    uint64_t size = 0;
    unsigned mode = 0644;
};

// Reads a gzip-compressed tar archive entry by entry (ustar, GNU long
// names, pax extended headers).
class TarReader {
public:
    // A file that cannot be opened leaves stream_ null; the first next() then fails and sets
    // bad(). The converter stream holds its own references, so the local ones are dropped here.
    explicit TarReader(const std::string& path) {
        GFile* file = g_file_new_for_path(path.c_str());
        GFileInputStream* raw = g_file_read(file, nullptr, nullptr);
        g_object_unref(file);
        if (!raw) return;
        GZlibDecompressor* gunzip = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
        stream_ = g_converter_input_stream_new(G_INPUT_STREAM(raw), G_CONVERTER(gunzip));
        g_object_unref(gunzip);
        g_object_unref(raw);
    }
    ~TarReader() {
        if (stream_) g_object_unref(stream_);
    }
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;

    // The next entry; false at the end (`bad` says whether the archive
    // ended properly).
    bool next(TarEntry& entry) {
        // These outlive the turns of the loop because a long-name or pax header stands before the
        // entry it describes. They are local, so they cannot leak into the entry after that.
        std::string longName, longLink, paxPath, paxLink;
        uint64_t paxSize = 0;
        bool havePaxSize = false;
        for (;;) {
            unsigned char h[512];
            if (!readExactly(h, 512)) return fail();
            // One block of zeros is taken as the end. An archive cut off before it runs into the
            // failing read above and counts as bad.
            if (std::all_of(h, h + 512, [](unsigned char c) { return c == 0; })) return false;  // end marker
            if (!checksumOk(h)) return fail();
            TarEntry e;
            e.type = char(h[156]);
            if (!number(h + 124, 12, e.size) ) return fail();
            uint64_t mode = 0;
            // An unreadable mode is tolerated and leaves 0644, while an unreadable size is fatal:
            // the next header could not be found.
            if (number(h + 100, 8, mode)) e.mode = unsigned(mode & 07777);
            e.name = field(h, 100);
            e.linkName = field(h + 157, 100);
            // ustar splits long paths in two: prefix "rel/lib" and name "a.so" give
            // "rel/lib/a.so".
            if (std::memcmp(h + 257, "ustar", 5) == 0) {
                std::string prefix = field(h + 345, 155);
                if (!prefix.empty()) e.name = prefix + "/" + e.name;
            }
            if (e.type == 'L' || e.type == 'K' || e.type == 'x' || e.type == 'g') {
                if (e.size > (1u << 20)) return fail();  // no honest header is this big
                std::string data;
                // The data has to be read even for a 'g' header, whose records are not used, to
                // reach the next header.
                if (!readData(e.size, [&](const char* p, size_t n) { data.append(p, n); return true; })) return fail();
                if (e.type == 'L') longName = cString(data);
                if (e.type == 'K') longLink = cString(data);
                if (e.type == 'x' && !readPax(data, paxPath, paxLink, paxSize, havePaxSize)) return fail();
                continue;
            }
            // The order sets the precedence: pax over GNU long name over the header's own field.
            if (!longName.empty()) e.name = longName;
            if (!longLink.empty()) e.linkName = longLink;
            if (!paxPath.empty()) e.name = paxPath;
            if (!paxLink.empty()) e.linkName = paxLink;
            if (havePaxSize) e.size = paxSize;
            entry = std::move(e);
            // The caller has to read or skip this much before the next call, which expects a
            // header where the stream stands.
            pending_ = entry.size;
            return true;
        }
    }

    // Hands the current entry's data to `sink` (which may refuse it).
    bool readData(const std::function<bool(const char*, size_t)>& sink) {
        // Cleared first, so a second call for the same entry reads nothing instead of running into
        // the next header.
        uint64_t size = pending_;
        pending_ = 0;
        return readData(size, sink);
    }
    bool skipData() {
        return readData([](const char*, size_t) { return true; });
    }
    bool bad() const { return bad_; }

private:
    bool fail() {
        bad_ = true;
        return false;
    }
    bool readExactly(void* into, size_t n) {
        if (!stream_) return false;
        gsize got = 0;
        // At the end of the stream this call succeeds with fewer bytes, so the count is compared
        // as well.
        if (!g_input_stream_read_all(stream_, into, n, &got, nullptr, nullptr)) return false;
        return got == n;
    }
    bool readData(uint64_t size, const std::function<bool(const char*, size_t)>& sink) {
        // Data fills whole 512-byte blocks: 700 bytes take up 1024, of which the sink sees 700 and
        // the other 324 are read and dropped.
        const uint64_t padded = (size + 511) / 512 * 512;
        char buffer[65536];
        uint64_t left = padded, useful = size;
        while (left > 0) {
            const size_t n = size_t(std::min<uint64_t>(left, sizeof buffer));
            if (!readExactly(buffer, n)) return fail();
            const size_t keep = size_t(std::min<uint64_t>(useful, n));
            // A refusal by the sink returns false without setting bad(), since the archive is not
            // at fault. Callers must therefore check the result itself.
            if (keep > 0 && !sink(buffer, keep)) return false;
            useful -= keep;
            left -= n;
        }
        return true;
    }
    // A field that fills its whole width has no closing zero byte, hence the bound.
    static std::string field(const unsigned char* p, size_t n) {
        size_t len = 0;
        while (len < n && p[len]) ++len;
        return std::string(reinterpret_cast<const char*>(p), len);
    }
    static std::string cString(const std::string& s) { return s.substr(0, s.find('\0')); }
    // Octal, or GNU's base-256 for large sizes.
    static bool number(const unsigned char* p, size_t n, uint64_t& value) {
        value = 0;
        if (p[0] & 0x80) {
            for (size_t i = 1; i < n; ++i) {
                // Tested before the shift, which would otherwise push the top byte out and turn a
                // huge number into a small one.
                if (value >> 56) return false;
                value = (value << 8) | p[i];
            }
            return true;
        }
        size_t i = 0;
        while (i < n && p[i] == ' ') ++i;
        bool any = false;
        for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
            // Stops before the multiplication by 8 could overflow. "0000644" gives 420.
            if (value >> 60) return false;
            value = value * 8 + (p[i] - '0');
            any = true;
        }
        // A field that starts with a zero byte reads as 0; one with only blanks, or with some
        // other character first, is an error.
        return any || p[0] == 0;
    }
    static bool checksumOk(const unsigned char* h) {
        uint64_t stored = 0;
        if (!number(h + 148, 8, stored)) return false;
        uint64_t sum = 0;
        // The sum is defined with the checksum's own eight bytes counted as blanks.
        for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
        return sum == stored;
    }
    // Each record is "LENGTH KEY=VALUE" and a line feed, and LENGTH counts itself. For "12
    // path=a/b" the blank is at 2, the record is the 8 characters from index 3, and the next one
    // starts at 12. Later records override earlier ones.
    static bool readPax(const std::string& data, std::string& path, std::string& link, uint64_t& size,
                        bool& haveSize) {
        size_t at = 0;
        while (at < data.size()) {
            size_t space = data.find(' ', at);
            if (space == std::string::npos) return false;
            size_t len = 0;
            for (size_t i = at; i < space; ++i) {
                if (data[i] < '0' || data[i] > '9') return false;
                len = len * 10 + size_t(data[i] - '0');
                // Checked at each digit, so a long row of digits cannot overflow `len`.
                if (len > data.size()) return false;
            }
            // Leaves room for the line feed at least, so the length computed below cannot go
            // negative, and keeps the record inside the data.
            if (len <= space - at + 1 || at + len > data.size()) return false;
            std::string record = data.substr(space + 1, at + len - space - 2);  // without the line feed
            at += len;
            size_t eq = record.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = record.substr(0, eq), value = record.substr(eq + 1);
            if (key == "path") path = value;
            if (key == "linkpath") link = value;
            if (key == "size") {
                size = std::strtoull(value.c_str(), nullptr, 10);
                haveSize = true;
            }
        }
        return true;
    }

    GInputStream* stream_ = nullptr;
    uint64_t pending_ = 0;
    bool bad_ = false;
};

// The entry's name as a path below the unpacking folder ("" when it
// would leave it).  "./" in front and trailing '/' are allowed.
std::string safeRelativeName(const std::string& name) {
    // "./rel//bin/" becomes "rel/bin", while "rel/../x" and "/x" become "". A bare "./" also gives
    // "", so callers look at that case themselves.
    if (name.empty() || name[0] == '/') return "";
    std::string out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return "";
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// A zero byte is how old archives mark a plain file, and '7' is a contiguous file, which is
// treated as one.
bool regularType(char type) { return type == '0' || type == '\0' || type == '7'; }

// Unsafe gets an error text of its own. Unreadable covers damaged and empty archives and also an
// abort.
enum class Judgement { Safe, Unsafe, Unreadable };

// Reads the whole archive once and judges every entry.
Judgement judgeArchive(const std::string& archive, const std::atomic<bool>* abort) {
    // This pass writes nothing, so a bad entry at the very end still keeps the earlier ones off
    // the disk.
    TarReader reader(archive);
    TarEntry e;
    int entries = 0;
    while (reader.next(e)) {
        if (aborted(abort)) return Judgement::Unreadable;
        if (!regularType(e.type) && e.type != '5') return Judgement::Unsafe;  // links, devices, fifos
        if (safeRelativeName(e.name).empty()) {
            // The archive's own top folder ("./") is harmless; anything
            // else without a place of its own is not.
            if (e.type == '5' && (e.name == "./" || e.name == ".")) continue;
            return Judgement::Unsafe;
        }
        if (!reader.skipData()) return Judgement::Unreadable;
        ++entries;
    }
    // next() returns false both at the end and on damage; bad() tells them apart. An archive
    // holding no more than its top folder is refused too.
    return reader.bad() || entries == 0 ? Judgement::Unreadable : Judgement::Safe;
}

// Writes one entry, creating its folders first because an archive need not list them before their
// files. The mask turns mode 0777 into 0755 and 0444 into 0644. The mode is set again after
// writing because open applies the umask and ignores the mode of an existing file.
bool writeEntry(TarReader& reader, const fs::path& target, unsigned mode) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return false;
    // Owner can always read and write what it unpacked; the rest of the
    // mode (the programs' execute bits) comes from the archive.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, (mode & 0755) | 0600);
    if (fd < 0) return false;
    bool ok = reader.readData([fd](const char* p, size_t n) {
        while (n > 0) {
            // write may take only part of the data, so the loop goes on with the rest.
            ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    });
    ::fchmod(fd, (mode & 0755) | 0600);
    // close stands first so that the file is closed even when writing failed.
    return ::close(fd) == 0 && ok;
}

}  // namespace

// Unpacks into `into` and reports where the release's files start. The archive itself is left
// alone whatever the outcome.
UnpackOutcome unpackUpdate(const std::string& archive, const std::string& into, const std::string& launcherName,
                           const std::atomic<bool>* abort) {
    UnpackOutcome out;
    std::error_code ec;
    // `into` is emptied without asking, so it must be a folder used for nothing else.
    fs::remove_all(into, ec);
    const Judgement judged = judgeArchive(archive, abort);
    if (judged != Judgement::Safe) {
        out.error = judged == Judgement::Unsafe ? kUnsafeArchiveText : kBadArchiveText;
        return out;
    }
    auto failed = [&](const char* why) {
        fs::remove_all(into, ec);
        out.error = why;
        return out;
    };
    // False also when the folder still exists, so new files are never mixed with leftovers that
    // could not be removed.
    if (!fs::create_directories(into, ec)) return failed(kBadArchiveText);
    TarReader reader(archive);
    TarEntry e;
    while (reader.next(e)) {
        if (aborted(abort)) return failed(kBadArchiveText);
        const std::string rel = safeRelativeName(e.name);
        // Judged above; read again, so held against the same rules.
        if (rel.empty()) {
            if (e.type == '5' && (e.name == "./" || e.name == ".")) continue;
            return failed(kUnsafeArchiveText);
        }
        const fs::path target = fs::path(into) / rel;
        if (e.type == '5') {
            fs::create_directories(target, ec);
            if (ec || !reader.skipData()) return failed(kBadArchiveText);
        } else if (regularType(e.type)) {
            if (!writeEntry(reader, target, e.mode)) return failed(kBadArchiveText);
        } else {
            return failed(kUnsafeArchiveText);
        }
    }
    // The loop also ends on damage, and then the files written so far are removed.
    if (reader.bad()) return failed(kBadArchiveText);
    // A release archive usually holds one folder named after the release.
    fs::path source = into;
    int count = 0;
    fs::path only;
    for (const auto& item : fs::directory_iterator(into, ec)) {
        ++count;
        only = item.path();
    }
    // With only "rel/" inside, the source is into/rel; with several items it is `into` itself.
    // symlink_status looks at the item, not at what a link points to.
    if (count == 1 && fs::is_directory(fs::symlink_status(only))) source = only;
    // An archive with the right digest may still lack the player; this finds out before anything
    // is replaced.
    if (!fs::is_regular_file(fs::symlink_status(source / launcherName))) return failed(kNoPlayerInArchiveText);
    out.ok = true;
    out.sourceDir = source.string();
    return out;
}

namespace {

// 'text' for sh: every byte as it stands.
std::string shellQuoted(const std::string& text) {
    // Inside single quotes sh leaves everything alone but the quote, which has to be closed,
    // escaped and reopened: it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : text) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

}  // namespace

// Only returns the text; the caller stores and starts it. Paths go in through shellQuoted and are
// used in double quotes, so blanks and special characters in them survive.
std::string replaceScriptText(const ReplacePlan& plan, int waitSeconds) {
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Puts the downloaded release in place of the player once the player has\n";
    s += "# exited, then starts it again.  Written by the player; removes itself.\n";
    s += "pid=" + std::to_string(plan.playerPid) + "\n";
    s += "source=" + shellQuoted(plan.sourceDir) + "\n";
    s += "program=" + shellQuoted(plan.programDir) + "\n";
    s += "unpacked=" + shellQuoted(plan.unpackDir) + "\n";
    s += "archive=" + shellQuoted(plan.archive) + "\n";
    s += "restart=" + shellQuoted(plan.restart) + "\n";
    // $0 is the script itself, removed along with the archive and the unpacked files.
    s += "cleanup() {\n";
    s += "  rm -rf -- \"$unpacked\"\n";
    s += "  rm -f -- \"$archive\" \"$0\"\n";
    s += "}\n";
    // Counts turns of a tenth of a second: waitSeconds 30 gives up after 300. kill -0 sends no
    // signal; it only asks whether the process exists.
    s += "waited=0\n";
    s += "while kill -0 \"$pid\" 2>/dev/null; do\n";
    // A player that does not close is left alone, as it is.
    s += "  if [ \"$waited\" -ge " + std::to_string(waitSeconds * 10) + " ]; then cleanup; exit 1; fi\n";
    s += "  sleep 0.1 2>/dev/null || sleep 1\n";
    s += "  waited=$((waited + 1))\n";
    s += "done\n";
    // -p: the new files keep their modes (a program stays executable).
    // Whether or not every file could be copied, the player comes back:
    // the user is never left without it.
    s += "cp -R -p -f -- \"$source\"/. \"$program\"/\n";
    // Has to follow the copy, whose source lies below the unpacking folder, and precede exec,
    // which does not return to the script once the player starts.
    s += "cleanup\n";
    s += "exec \"$restart\"\n";
    return s;
}

}  // namespace updates
