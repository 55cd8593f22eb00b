// Linked into every test program: a run that looked up a text missing from
// the compiled catalogue fails, naming the text.  A text that reaches
// translate() from a table or a variable that was never marked N_() shows
// up here.  (Tests that look up unknown keys on purpose take them with
// takeMissingTexts() themselves.)
#include "shell/translate.h"

#include <gtest/gtest.h>

namespace {

class MissingTextsCheck : public testing::Environment {
public:
    void SetUp() override { recordMissingTexts(true); }
    void TearDown() override {
        for (const std::string& key : takeMissingTexts())
            ADD_FAILURE() << "shown or spoken but not in po/voxtrellian.pot (mark it where it is written, then run "
                             "scripts/update-pot.sh): \""
                          << key << "\"";
    }
};

[[maybe_unused]] testing::Environment* const kCheck = testing::AddGlobalTestEnvironment(new MissingTextsCheck);

}  // namespace
