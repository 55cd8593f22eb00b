// User-visible texts are written in English where they are used, and that
// English text is the key under which each language's catalogue (po/*.po,
// compiled into the program) holds its translation.
//
// Marking: a literal passed straight to translate(), tr() or
// translatePlural() is found by the extractor (scripts/update-pot.sh); a
// text held in a table or a variable is marked where it is written with
// N_("..."); a text that stays English in every language (effect
// parameter names and formats, the download summaries, the scheduler's
// list words ...) is marked kept_("...") and never looked up.
#pragma once

#include <string>
#include <vector>

// The text of `english` in the current language: `english` itself in
// English, or when the language has no translation for it.  Any thread;
// the result is a copy.  A key missing from the catalogue is recorded
// (see recordMissingTexts) and returned as it is.
std::string translate(const std::string& english);

// The form of a text that depends on a count `n` ("%d episode" / "%d
// episodes"), in the current language's plural rule; English takes
// `singular` for 1 and `plural` otherwise.  The caller still fills the
// conversions (formatText).  Negative counts take the form of their
// magnitude.  Any thread.
std::string translatePlural(const std::string& singular, const std::string& plural, long long n);

// Marks a text for the catalogue where it is written but not yet looked up:
// texts held in tables and variables, translated where they are used.
// (wx defines the same marker when it comes first.)
#undef N_
#define N_(text) text

// Marks a text that is shown or spoken but deliberately never translated.
#define kept_(text) text

// Languages: "en" is always there; every po/LANG.po adds LANG.
std::vector<std::string> catalogueLanguages();

// Selects the catalogue `code` (the settings' language, which they take
// from the locale when the file names none); a code without a catalogue
// selects English.  Texts
// fetched afterwards are in that language; texts already shown keep theirs.
// Any thread.
void setLanguage(const std::string& code);
// "en" or the code of the catalogue in use: what the settings file keeps.
std::string currentLanguage();

// Texts looked up but missing from the catalogue are how a text that was
// never marked shows itself.  While recording is on (also switched on by a
// non-empty VOX_MISSING_TEXTS, which names a file each new one is appended
// to, one per line, for the GUI tests) every missing key is kept once.
void recordMissingTexts(bool on);
// The keys recorded since the last call, in the order first seen; clears them.
std::vector<std::string> takeMissingTexts();
