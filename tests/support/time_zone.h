// Sets the local time zone (TZ) for one scope.
#pragma once

#include "support/scoped_env.h"

#include <ctime>

namespace testsupport {

class InZone {
public:
    explicit InZone(const char* zone) : env_("TZ", zone) { tzset(); }

private:
    // Destroyed after env_ has put TZ back.
    struct Reread {
        ~Reread() { tzset(); }
    } reread_;
    ScopedEnv env_;
};

}  // namespace testsupport
