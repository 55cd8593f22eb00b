/*
 * Looks up English texts in a sorted catalogue and returns them in the current language, or the
 * English itself when there is no translation. An entry's position in the key table is also its
 * index into each language's texts, so the tables must keep the same order. The language is one
 * atomic pointer, read without a lock, while the record of texts not found is shared under a
 * mutex.
 */
#include "shell/translate.h"

#include "shell/translate_catalogue.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

namespace {

std::atomic<const CatalogueLanguage*> current{&kCatalogueLanguages[0]};

const CatalogueEntry* findEntry(std::string_view key) {
    const CatalogueEntry* end = kCatalogueEntries + kCatalogueEntryCount;
    // The binary search needs the entries sorted by `english` in string_view order. It yields the
    // first key not less than the one sought, hence the equality test below.
    const CatalogueEntry* it =
        std::lower_bound(kCatalogueEntries, end, key, [](const CatalogueEntry& e, std::string_view k) { return e.english < k; });
    return it != end && it->english == key ? it : nullptr;
}

const CatalogueLanguage* findLanguage(std::string_view code) {
    for (size_t i = 0; i < kCatalogueLanguageCount; ++i)
        if (kCatalogueLanguages[i].code == code) return &kCatalogueLanguages[i];
    return nullptr;
}

// `seen` drops repeats, while `pending` keeps the texts in the order they were first missed until
// takeMissingTexts() collects them.
struct MissingTexts {
    std::mutex lock;
    bool on = false;
    std::string file;
    std::set<std::string> seen;
    std::vector<std::string> pending;
};

MissingTexts& missing() {
    static MissingTexts* m = [] {
        auto* made = new MissingTexts;  // never freed: lookups may come during exit
        if (const char* file = std::getenv("VOX_MISSING_TEXTS"); file && *file) {
            made->on = true;
            made->file = file;
        }
        return made;
    }();
    return *m;
}

// Escapes line breaks so that one key stays one line of the file.
std::string oneLine(const std::string& key) {
    std::string out;
    for (char c : key) {
        // The backslash is doubled too, so a real line break can be told from a backslash followed
        // by "n" in the text.
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

void noteMissing(const std::string& key) {
    MissingTexts& m = missing();
    std::lock_guard<std::mutex> hold(m.lock);
    // `on` is tested first, so a text missed while recording is off is not marked as seen and can
    // still be recorded later.
    if (!m.on || !m.seen.insert(key).second) return;
    m.pending.push_back(key);
    if (m.file.empty()) return;
    if (std::FILE* f = std::fopen(m.file.c_str(), "a")) {
        std::fprintf(f, "%s\n", oneLine(key).c_str());
        std::fclose(f);
    }
}

// The i-th of the '\0'-separated forms; empty when there are fewer.
std::string_view form(std::string_view forms, unsigned long i) {
    // With forms "a\0b", index 1 drops "a" and its separator and gives "b"; index 2 finds no
    // further separator and gives an empty view.
    for (; i > 0; --i) {
        size_t zero = forms.find('\0');
        if (zero == std::string_view::npos) return {};
        forms.remove_prefix(zero + 1);
    }
    return forms.substr(0, forms.find('\0'));
}

}  // namespace

std::string translate(const std::string& english) {
    const CatalogueEntry* e = findEntry(english);
    if (!e) {
        if (!english.empty()) noteMissing(english);
        return english;
    }
    const CatalogueLanguage* lang = current.load(std::memory_order_acquire);
    if (lang->texts) {
        std::string_view text = lang->texts[e - kCatalogueEntries];
        // An empty text counts as untranslated and falls through to the English. An entry with a
        // plural packs several forms into one text, of which the first is used here.
        if (!text.empty()) return std::string(e->englishPlural.empty() ? text : form(text, 0));
    }
    return english;
}

std::string translatePlural(const std::string& singular, const std::string& plural, long long n) {
    // Negated as unsigned, because negating the lowest long long would overflow; -3 counts as 3.
    const unsigned long count = n < 0 ? 0ul - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    const CatalogueEntry* e = findEntry(singular);
    // An entry with the same singular but another plural counts as missing, since its forms belong
    // to a different pair.
    if (!e || e->englishPlural != plural) {
        noteMissing(singular);
        return count == 1 ? singular : plural;
    }
    const CatalogueLanguage* lang = current.load(std::memory_order_acquire);
    if (lang->texts) {
        std::string_view forms = lang->texts[e - kCatalogueEntries];
        const unsigned long index = lang->pluralForm(count);
        std::string_view text = index < lang->pluralForms ? form(forms, index) : std::string_view();
        if (!text.empty()) return std::string(text);
    }
    return count == 1 ? singular : plural;
}

std::vector<std::string> catalogueLanguages() {
    std::vector<std::string> codes;
    for (size_t i = 0; i < kCatalogueLanguageCount; ++i) codes.emplace_back(kCatalogueLanguages[i].code);
    return codes;
}

void setLanguage(const std::string& code) {
    const CatalogueLanguage* lang = findLanguage(code);
    // An unknown code selects the first language rather than keeping the current one.
    current.store(lang ? lang : &kCatalogueLanguages[0], std::memory_order_release);
}

std::string currentLanguage() { return std::string(current.load(std::memory_order_acquire)->code); }

void recordMissingTexts(bool on) {
    MissingTexts& m = missing();
    std::lock_guard<std::mutex> hold(m.lock);
    // Recording stays on while a file is set, even when the caller switches it off.
    m.on = on || !m.file.empty();
}

std::vector<std::string> takeMissingTexts() {
    MissingTexts& m = missing();
    std::lock_guard<std::mutex> hold(m.lock);
    std::vector<std::string> out;
    out.swap(m.pending);
    // Forgetting what was seen lets a text that is missed again be reported again, and written to
    // the file once more.
    m.seen.clear();
    return out;
}
