// The compiled text catalogue and its lookups: translate() and
// translatePlural() in each compiled language, the record of texts missing
// from the catalogue, and the printf conversions every translation must keep.
#include "shell/translate.h"

#include "playback/seeking.h"
#include "shell/translate_catalogue.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The argument types a printf format consumes, in order: the length
// modifier and the conversion ("d" and "i" alike), flags and widths left out.
std::vector<std::string> conversions(std::string_view format) {
    std::vector<std::string> out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        size_t j = i + 1;
        if (j < format.size() && format[j] == '%') {
            i = j;
            continue;
        }
        while (j < format.size() && std::string_view("-+ #0123456789.*$").find(format[j]) != std::string_view::npos) {
            if (format[j] == '*') out.push_back("*");
            ++j;
        }
        std::string length;
        while (j < format.size() && std::string_view("hlLqjzt").find(format[j]) != std::string_view::npos)
            length += format[j++];
        if (j >= format.size()) {
            out.push_back("(unfinished)");
            break;
        }
        out.push_back(length + (format[j] == 'i' ? 'd' : format[j]));
        i = j;
    }
    return out;
}

std::vector<std::string_view> forms(std::string_view joined) {
    std::vector<std::string_view> out;
    for (size_t at; (at = joined.find('\0')) != std::string_view::npos; joined.remove_prefix(at + 1))
        out.push_back(joined.substr(0, at));
    out.push_back(joined);
    return out;
}

class Translate : public testing::Test {
protected:
    void SetUp() override {
        setLanguage("en");
        takeMissingTexts();
    }
    void TearDown() override { setLanguage("en"); }
};

TEST(TextCatalogue, KeysAreSortedUniqueAndNotEmpty) {
    ASSERT_GT(kCatalogueEntryCount, 100u);
    for (size_t i = 0; i < kCatalogueEntryCount; ++i) {
        EXPECT_FALSE(kCatalogueEntries[i].english.empty()) << i;
        if (i > 0) {
            EXPECT_LT(kCatalogueEntries[i - 1].english, kCatalogueEntries[i].english) << i;
        }
    }
    ASSERT_GE(kCatalogueLanguageCount, 1u);
    EXPECT_EQ(kCatalogueLanguages[0].code, "en");
    EXPECT_EQ(kCatalogueLanguages[0].texts, nullptr);
}

TEST(TextCatalogue, EveryFormKeepsTheConversionsOfItsKey) {
    // The parser itself, on the faults it must see.
    EXPECT_EQ(conversions("Volume %d%%"), (std::vector<std::string>{"d"}));
    EXPECT_EQ(conversions("%.0f kbps, %i Hz, %s"), (std::vector<std::string>{"f", "d", "s"}));
    EXPECT_NE(conversions("%d of %s"), conversions("%s of %d"));
    EXPECT_NE(conversions("%ld"), conversions("%d"));

    size_t formats = 0;
    for (size_t i = 0; i < kCatalogueEntryCount; ++i) {
        const CatalogueEntry& e = kCatalogueEntries[i];
        if (!e.cFormat) continue;
        ++formats;
        const std::vector<std::string> wanted = conversions(e.english);
        // English plural forms are the two keys themselves.
        if (!e.englishPlural.empty()) {
            EXPECT_EQ(conversions(e.englishPlural), wanted) << e.english;
        }
        for (size_t l = 1; l < kCatalogueLanguageCount; ++l) {
            const CatalogueLanguage& lang = kCatalogueLanguages[l];
            if (lang.texts[i].empty()) continue;
            for (std::string_view form : forms(lang.texts[i]))
                EXPECT_EQ(conversions(form), wanted) << lang.code << ": \"" << form << "\" for \"" << e.english << "\"";
        }
    }
    EXPECT_GT(formats, 10u);
}

TEST_F(Translate, EnglishKeysAreTheirOwnTextAndUnknownKeysAreRecordedOnce) {
    EXPECT_EQ(translate("Playing"), "Playing");
    EXPECT_EQ(translate("Volume %d%%"), "Volume %d%%");
    EXPECT_EQ(translate(""), "");
    EXPECT_TRUE(takeMissingTexts().empty());

    EXPECT_EQ(translate("A text nobody marked"), "A text nobody marked");
    EXPECT_EQ(translate("A text nobody marked"), "A text nobody marked");
    EXPECT_EQ(translate("Another\nunmarked"), "Another\nunmarked");
    EXPECT_EQ(takeMissingTexts(), (std::vector<std::string>{"A text nobody marked", "Another\nunmarked"}));
    EXPECT_TRUE(takeMissingTexts().empty());
}

TEST_F(Translate, PluralTakesTheEnglishFormOfTheCount) {
    struct Case {
        long long n;
        const char* expected;
    } cases[] = {{0, "%d episodes"}, {1, "%d episode"}, {2, "%d episodes"}, {21, "%d episodes"}, {-1, "%d episode"}};
    for (const Case& c : cases) EXPECT_EQ(translatePlural("%d episode", "%d episodes", c.n), c.expected) << c.n;
    EXPECT_TRUE(takeMissingTexts().empty());

    // A pair the catalogue does not hold, or holds with another plural.
    EXPECT_EQ(translatePlural("%d unmarked", "%d unmarkeds", 3), "%d unmarkeds");
    EXPECT_EQ(translatePlural("%d episode", "%d episodez", 3), "%d episodez");
    EXPECT_EQ(takeMissingTexts(), (std::vector<std::string>{"%d unmarked", "%d episode"}));
}

TEST_F(Translate, EachCompiledLanguageCanBeChosenAndAnyOtherCodeGivesEnglish) {
    const std::vector<std::string> codes = catalogueLanguages();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), "en");
    for (const std::string& code : codes) {
        setLanguage(code);
        EXPECT_EQ(currentLanguage(), code);
        // Not a key: the text itself in every language.
        EXPECT_EQ(translate("Track 7 of an album nobody marked"), "Track 7 of an album nobody marked") << code;
    }
    for (const char* other : {"de", "", "FR", "fr_FR"}) {
        setLanguage(other);
        EXPECT_EQ(currentLanguage(), "en") << other;
        EXPECT_EQ(translate("Playing"), "Playing") << other;
    }
    EXPECT_EQ(takeMissingTexts(), std::vector<std::string>{"Track 7 of an album nobody marked"});
}

// Texts held in tables reach translate() through a variable: each must have
// been marked where it is written.
TEST_F(Translate, TableTextsAreInTheCatalogue) {
    for (const SeekUnit& unit : kSeekUnits) translate(unit.label);
    translate(kChapterSeekLabel);
    EXPECT_EQ(takeMissingTexts(), std::vector<std::string>{});
}

// The GUI tests learn of missing texts through the file VOX_MISSING_TEXTS
// names: a player started with it lists each one once, one a line, and a
// test program so started fails as well.
TEST(MissingTextsFile, ListsEachMissingTextOnceALine) {
    const std::string file = testsupport::tempDir("missing-texts") + "/missing.txt";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int code = testsupport::runCommand(
        {"/usr/bin/env", "VOX_MISSING_TEXTS=" + file, self, "--gtest_filter=MissingTextsFile.Child"});
    EXPECT_NE(code, 0);
    EXPECT_EQ(testsupport::readFile(file), "Never marked\nTwo\\nlines\n%d unmarked\n");
}

TEST(MissingTextsFile, Child) {
    if (!std::getenv("VOX_MISSING_TEXTS")) GTEST_SKIP() << "runs only as a child of the test above";
    translate("Never marked");
    translate("Playing");
    translate("Never marked");
    translate("Two\nlines");
    translatePlural("%d unmarked", "%d unmarkeds", 2);
}

}  // namespace
