#include "platform/keyring.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

namespace {

// libsecret is loaded when a secret is first needed: most listeners never
// store one, and linking it would map it at every start of the player.
struct Libsecret {
    decltype(&secret_password_storev_sync) storev;
    decltype(&secret_password_lookupv_sync) lookupv;
    decltype(&secret_password_clearv_sync) clearv;
    decltype(&secret_password_free) free;
};

// Null when the library or one of its functions is missing.
const Libsecret* libsecret() {
    static const Libsecret* api = []() -> const Libsecret* {
        void* lib = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        static Libsecret l{};
        l.storev = reinterpret_cast<decltype(l.storev)>(dlsym(lib, "secret_password_storev_sync"));
        l.lookupv = reinterpret_cast<decltype(l.lookupv)>(dlsym(lib, "secret_password_lookupv_sync"));
        l.clearv = reinterpret_cast<decltype(l.clearv)>(dlsym(lib, "secret_password_clearv_sync"));
        l.free = reinterpret_cast<decltype(l.free)>(dlsym(lib, "secret_password_free"));
        return l.storev && l.lookupv && l.clearv && l.free ? &l : nullptr;
    }();
    return api;
}

// The attributes that find our item: its name, under our schema.
GHashTable* attributesFor(const std::string& name) {
    GHashTable* a = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(a, const_cast<char*>("name"), const_cast<char*>(name.c_str()));
    return a;
}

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
        const Libsecret* api = libsecret();
        if (!api) return KeyringResult::Unavailable;
        GError* error = nullptr;
        const std::string label = "Voxtrellian " + name;
        GHashTable* attributes = attributesFor(name);
        gboolean ok = api->storev(voxSchema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  secret.c_str(), nullptr, &error);
        g_hash_table_unref(attributes);
        return finish(ok ? KeyringResult::Ok : KeyringResult::Unavailable, error);
    }

    KeyringResult lookup(const std::string& name, std::string& secret) override {
        const Libsecret* api = libsecret();
        if (!api) return KeyringResult::Unavailable;
        GError* error = nullptr;
        GHashTable* attributes = attributesFor(name);
        gchar* found = api->lookupv(voxSchema(), attributes, nullptr, &error);
        g_hash_table_unref(attributes);
        if (found) {
            secret.assign(found);
            api->free(found);  // wipes the copy before freeing it
            return finish(KeyringResult::Ok, error);
        }
        return finish(KeyringResult::NotFound, error);
    }

    KeyringResult remove(const std::string& name) override {
        const Libsecret* api = libsecret();
        if (!api) return KeyringResult::Unavailable;
        GError* error = nullptr;
        GHashTable* attributes = attributesFor(name);
        gboolean removed = api->clearv(voxSchema(), attributes, nullptr, &error);
        g_hash_table_unref(attributes);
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
