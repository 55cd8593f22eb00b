#include "platform/keyring.h"

#include <libsecret/secret.h>

namespace {

const SecretSchema* voxSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.voxtrellian.Secret";
        // Matching on the schema name keeps us from ever reading another
        // program's item that happens to carry a "name" attribute.
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "name";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

class LibsecretStore : public SecretStore {
public:
    KeyringResult store(const std::string& name, const std::string& secret) override {
        GError* error = nullptr;
        const std::string label = "Voxtrellian " + name;
        gboolean ok = secret_password_store_sync(voxSchema(), SECRET_COLLECTION_DEFAULT,
                                                 label.c_str(), secret.c_str(), nullptr, &error,
                                                 "name", name.c_str(), nullptr);
        return finish(ok ? KeyringResult::Ok : KeyringResult::Unavailable, error);
    }

    KeyringResult lookup(const std::string& name, std::string& secret) override {
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(voxSchema(), nullptr, &error, "name",
                                                   name.c_str(), nullptr);
        if (found) {
            secret.assign(found);
            secret_password_free(found);  // wipes the copy before freeing it
            return finish(KeyringResult::Ok, error);
        }
        return finish(KeyringResult::NotFound, error);
    }

    KeyringResult remove(const std::string& name) override {
        GError* error = nullptr;
        gboolean removed =
            secret_password_clear_sync(voxSchema(), nullptr, &error, "name", name.c_str(), nullptr);
        return finish(removed ? KeyringResult::Ok : KeyringResult::NotFound, error);
    }

private:
    // Any error means we could not talk to a usable service; the message is
    // dropped on purpose (it may quote attributes, and the caller only needs
    // to know whether the secret is safe).
    static KeyringResult finish(KeyringResult result, GError* error) {
        if (!error) return result;
        g_error_free(error);
        return KeyringResult::Unavailable;
    }
};

SecretStore* g_replacement = nullptr;

}  // namespace

std::unique_ptr<SecretStore> makeLibsecretStore() {
    return std::make_unique<LibsecretStore>();
}

KeyringResult MemorySecretStore::store(const std::string& name, const std::string& secret) {
    ++calls;
    if (!available) return KeyringResult::Unavailable;
    secrets[name] = secret;
    return KeyringResult::Ok;
}

KeyringResult MemorySecretStore::lookup(const std::string& name, std::string& secret) {
    ++calls;
    if (!available) return KeyringResult::Unavailable;
    auto it = secrets.find(name);
    if (it == secrets.end()) return KeyringResult::NotFound;
    secret = it->second;
    return KeyringResult::Ok;
}

KeyringResult MemorySecretStore::remove(const std::string& name) {
    ++calls;
    if (!available) return KeyringResult::Unavailable;
    return secrets.erase(name) ? KeyringResult::Ok : KeyringResult::NotFound;
}

SecretStore& keyring() {
    if (g_replacement) return *g_replacement;
    static const std::unique_ptr<SecretStore> system = makeLibsecretStore();
    return *system;
}

void setKeyring(SecretStore* replacement) {
    g_replacement = replacement;
}
