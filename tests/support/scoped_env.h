// Sets (or, with nullptr, unsets) an environment variable for one scope.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied before set() runs, because setenv may invalidate the string getenv points to. A
        // variable that is unset leaves saved_ without a value, which differs from one set to "".
        if (const char* old = std::getenv(name)) saved_ = old;
        set(value);
    }
    // Without a saved value this passes nullptr, which unsets the variable again.
    ~ScopedEnv() { set(saved_ ? saved_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const char* value) {
        if (value)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace testsupport
