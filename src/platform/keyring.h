// The user's keyring: credentials are kept by the desktop's Secret Service
// (GNOME Keyring, KWallet) and never in our own files.
//
// Secrets are addressed by a short name ("youtube-api-key").  The default
// store talks to the Secret Service through libsecret; tests install an
// in-memory one.  All calls block and belong on the GUI thread.
#pragma once

#include <map>
#include <memory>
#include <string>

enum class KeyringResult {
    Ok,
    NotFound,     // the service answered: no such secret
    Unavailable,  // no Secret Service reachable (or it refused, e.g. stayed locked)
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual KeyringResult store(const std::string& name, const std::string& secret) = 0;
    virtual KeyringResult lookup(const std::string& name, std::string& secret) = 0;
    virtual KeyringResult remove(const std::string& name) = 0;
};

// Schema "org.voxtrellian.Secret", one attribute "name".
std::unique_ptr<SecretStore> makeLibsecretStore();

// For tests, and a stand-in where a process must not touch the desktop.
class MemorySecretStore : public SecretStore {
public:
    // When false every call answers Unavailable, as with no Secret Service.
    bool available = true;
    std::map<std::string, std::string> secrets;
    int calls = 0;  // lets a test see whether the service was bothered at all

    KeyringResult store(const std::string& name, const std::string& secret) override;
    KeyringResult lookup(const std::string& name, std::string& secret) override;
    KeyringResult remove(const std::string& name) override;
};

// The store the program uses: the libsecret one unless replaced.
SecretStore& keyring();
// Replaces it; the caller keeps ownership and must outlive its use.  nullptr
// goes back to libsecret.
void setKeyring(SecretStore* replacement);
