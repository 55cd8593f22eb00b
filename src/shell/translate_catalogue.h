// The compiled text catalogue, generated at build time from
// po/voxtrellian.pot and po/*.po by scripts/catalogue_table.py.  Read
// through translate(); tests walk it directly.
#pragma once

#include <cstddef>
#include <string_view>

struct CatalogueEntry {
    std::string_view english;        // the key
    std::string_view englishPlural;  // empty unless the text depends on a count
    bool cFormat;                    // a printf format: translations keep its conversions
};

struct CatalogueLanguage {
    std::string_view code;  // "en", "fr", ...
    // One text per entry of kCatalogueEntries, in its order; an empty text
    // is not translated.  Texts of plural entries hold their forms joined
    // by '\0'.  Null for English, whose texts are the keys.
    const std::string_view* texts;
    // Index of the form for a count (the Plural-Forms rule of the .po).
    unsigned long (*pluralForm)(unsigned long n);
    unsigned long pluralForms;
};

// Sorted by `english` (byte order), so lookups can bisect.
extern const CatalogueEntry kCatalogueEntries[];
extern const std::size_t kCatalogueEntryCount;
// English first.
extern const CatalogueLanguage kCatalogueLanguages[];
extern const std::size_t kCatalogueLanguageCount;
