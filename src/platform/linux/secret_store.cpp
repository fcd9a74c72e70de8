#include "platform/linux/secret_store.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

#include "util/identity.hpp"

namespace murvik {
namespace {

const SecretSchema& key_schema() {
    static const SecretSchema schema = {
        kAppIdentifier,
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return schema;
}

constexpr const char* kLabel = "Murvik AI provider key";

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};

// Runs one blocking libsecret call with a cancellable that a watchdog cancels once the
// time is up; the cancelled call then returns at once with G_IO_ERROR_CANCELLED.
template <typename Call>
auto bounded(std::chrono::milliseconds timeout, Call&& call, bool& timed_out) {
    std::unique_ptr<GCancellable, ObjectUnref> cancellable(g_cancellable_new());
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    timed_out = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, timeout, [&] { return done; })) {
            timed_out = true;
            g_cancellable_cancel(cancellable.get());
        }
    });
    auto result = call(cancellable.get());
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    return result;
}

// True when the failure means that no Secret Service can be reached at all.
bool service_unreachable(const GError* e) {
    if (e->domain == G_DBUS_ERROR)
        return e->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
               e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
               e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
               e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
               e->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || e->code == G_DBUS_ERROR_FILE_NOT_FOUND;
    return false;
}

// No session bus, or one that cannot be connected to, also means no Secret Service.
bool session_bus_missing(GCancellable* cancellable) {
    GError* raw = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &raw));
    ErrorPtr error(raw);
    return !bus && !g_cancellable_is_cancelled(cancellable);
}

bool uses_bus() {
    // libsecret's file backend (SECRET_BACKEND=file) works without a bus.
    const char* backend = g_getenv("SECRET_BACKEND");
    return backend == nullptr || g_strcmp0(backend, "file") != 0;
}

std::string reason(const GError* e, bool timed_out, std::chrono::milliseconds timeout) {
    if (timed_out) {
        const auto ms = timeout.count();
        return "the Secret Service did not answer within " +
               (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
    }
    return e ? e->message : "unknown error";
}

} // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout, std::string account)
    : timeout_(timeout), account_(std::move(account)) {}

std::expected<std::optional<std::string>, std::string> SecretServiceStore::read() {
    bool timed_out = false;
    ErrorPtr error;
    bool unreachable = false;
    gchar* secret = bounded(
        timeout_,
        [&](GCancellable* c) -> gchar* {
            if (uses_bus() && session_bus_missing(c)) {
                unreachable = true;
                return nullptr;
            }
            GError* raw = nullptr;
            gchar* s = secret_password_lookup_sync(&key_schema(), c, &raw, "account",
                                                   account_.c_str(), nullptr);
            error.reset(raw);
            return s;
        },
        timed_out);
    if (secret) {
        std::string value(secret);
        secret_password_free(secret);
        return value;
    }
    // A call that ended without an error has its answer, even if the watchdog fired late.
    if (unreachable || !error) return std::nullopt;
    if (!timed_out && service_unreachable(error.get())) return std::nullopt;
    return std::unexpected("Cannot read the AI provider key from the credential store: " +
                           reason(error.get(), timed_out, timeout_));
}

std::expected<void, std::string> SecretServiceStore::write(const std::string& secret) {
    bool timed_out = false;
    ErrorPtr error;
    bool unreachable = false;
    const gboolean stored = bounded(
        timeout_,
        [&](GCancellable* c) -> gboolean {
            if (uses_bus() && session_bus_missing(c)) {
                unreachable = true;
                return FALSE;
            }
            GError* raw = nullptr;
            gboolean ok = secret_password_store_sync(&key_schema(), SECRET_COLLECTION_DEFAULT,
                                                     kLabel, secret.c_str(), c, &raw, "account",
                                                     account_.c_str(), nullptr);
            error.reset(raw);
            return ok;
        },
        timed_out);
    if (stored) return {};
    if (unreachable || (error && !timed_out && service_unreachable(error.get())))
        return std::unexpected(
            "Cannot save the AI provider key: no credential store (Secret Service) is running, "
            "and the key is never stored in the clear");
    return std::unexpected("Cannot save the AI provider key in the credential store: " +
                           reason(error.get(), timed_out, timeout_));
}

std::expected<void, std::string> SecretServiceStore::remove() {
    bool timed_out = false;
    ErrorPtr error;
    bool unreachable = false;
    bounded(
        timeout_,
        [&](GCancellable* c) -> gboolean {
            if (uses_bus() && session_bus_missing(c)) {
                unreachable = true;
                return FALSE;
            }
            GError* raw = nullptr;
            // FALSE without an error means there was no entry: removed already.
            gboolean removed = secret_password_clear_sync(&key_schema(), c, &raw, "account",
                                                          account_.c_str(), nullptr);
            error.reset(raw);
            return removed;
        },
        timed_out);
    if (unreachable || !error) return {};
    if (!timed_out && service_unreachable(error.get())) return {};
    return std::unexpected("Cannot remove the AI provider key from the credential store: " +
                           reason(error.get(), timed_out, timeout_));
}

CredentialStore& system_credential_store() {
    static SecretServiceStore* store = new SecretServiceStore(); // lives until the process ends
    return *store;
}

} // namespace murvik
