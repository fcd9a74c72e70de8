#include "platform/linux/secret_store.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// One credential-store call and what it gave. The call runs on the store's own worker and
// may outlive the caller that waited for it, so it owns everything it touches.
struct Outcome {
    bool ok = false;                   // stored, or removed
    std::optional<std::string> secret; // what a lookup found
    bool unreachable = false;          // no bus at all
    ErrorPtr error;
};

struct Job {
    explicit Job(std::function<Outcome(GCancellable*)> c) : call(std::move(c)) {}
    std::function<Outcome(GCancellable*)> call;
    std::unique_ptr<GCancellable, ObjectUnref> cancellable{g_cancellable_new()};
    bool done = false;      // under the worker's lock
    bool abandoned = false; // the caller gave up: a job not yet begun is skipped
    Outcome outcome;
};

// Runs the calls one at a time and in order on a thread of their own. A libsecret call does
// not always end when it is cancelled (a service that the bus is still starting holds it
// until the activation ends), so the caller waits only until its bound and then abandons the
// call; a call abandoned before it began never runs, so no late call overtakes a newer one.
class Worker {
  public:
    static Worker& instance() {
        static Worker* worker = new Worker; // lives until the process ends, like its thread
        return *worker;
    }

    // The outcome, or none when the bound passed first.
    std::optional<Outcome> run(std::function<Outcome(GCancellable*)> call,
                               std::chrono::milliseconds bound) {
        auto job = std::make_shared<Job>(std::move(call));
        std::unique_lock lock(mutex_);
        queue_.push_back(job);
        wake_.notify_all();
        if (!finished_.wait_for(lock, bound, [&] { return job->done; })) {
            job->abandoned = true;
            g_cancellable_cancel(job->cancellable.get());
            return std::nullopt;
        }
        return std::move(job->outcome);
    }

  private:
    Worker() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            std::shared_ptr<Job> job = std::move(queue_.front());
            queue_.pop_front();
            if (job->abandoned) continue;
            lock.unlock();
            Outcome outcome = job->call(job->cancellable.get());
            lock.lock();
            job->outcome = std::move(outcome);
            job->done = true;
            finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<std::shared_ptr<Job>> queue_;
};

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

// True when the failure can come from libsecret's cached connection to a service that has
// since gone (ended, or replaced by a new one): calls to the old owner's unique name, to its
// object paths or with its session. A fresh connection may well succeed.
bool may_be_stale(const GError* e) {
    if (e->domain == G_DBUS_ERROR)
        return service_unreachable(e) || e->code == G_DBUS_ERROR_NO_REPLY ||
               e->code == G_DBUS_ERROR_DISCONNECTED || e->code == G_DBUS_ERROR_UNKNOWN_METHOD ||
               e->code == G_DBUS_ERROR_UNKNOWN_OBJECT;
    // An error the service named but GLib does not know, such as the Secret Service's
    // NoSession for a session that the old service opened.
    if (e->domain == G_IO_ERROR)
        return e->code == G_IO_ERROR_DBUS_ERROR || e->code == G_IO_ERROR_CLOSED;
    return false;
}

// Asks the bus itself whether it knows `name` (`method` NameHasOwner) or can start it
// (ListActivatableNames). A failed question counts as known: libsecret then tells why.
bool bus_knows(GDBusConnection* bus, GCancellable* cancellable, const char* method,
               const char* name) {
    const bool has_owner = g_strcmp0(method, "NameHasOwner") == 0;
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        has_owner ? g_variant_new("(s)", name) : nullptr,
        G_VARIANT_TYPE(has_owner ? "(b)" : "(as)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
        &error);
    if (!reply) return true;
    if (has_owner) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        return owned;
    }
    g_autofree const gchar** names = nullptr;
    g_variant_get(reply, "(^a&s)", &names);
    return names && g_strv_contains(names, name);
}

// No session bus, or one that neither has nor can start the Secret Service: nobody to ask.
// Asked first, so that libsecret is not sent after a service that is not there.
bool service_missing(GCancellable* cancellable) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    if (!bus) return !g_cancellable_is_cancelled(cancellable);
    constexpr const char* kService = "org.freedesktop.secrets";
    return !bus_knows(bus, cancellable, "NameHasOwner", kService) &&
           !bus_knows(bus, cancellable, "ListActivatableNames", kService) &&
           !g_cancellable_is_cancelled(cancellable);
}

bool uses_bus() {
    // libsecret's file backend (SECRET_BACKEND=file) works without a bus.
    const char* backend = g_getenv("SECRET_BACKEND");
    return backend == nullptr || g_strcmp0(backend, "file") != 0;
}

// Runs `call` and, when it failed in a way that a stale connection explains, once more on a
// fresh one: libsecret keeps its connection and session to the service for the life of the
// process, and after the keyring restarts every call on them fails.
Outcome call_service(GCancellable* cancellable, const std::function<Outcome(GCancellable*)>& call) {
    if (uses_bus() && service_missing(cancellable)) {
        Outcome o;
        o.unreachable = true;
        return o;
    }
    Outcome first = call(cancellable);
    if (!first.error || !may_be_stale(first.error.get()) || g_cancellable_is_cancelled(cancellable))
        return first;
    secret_service_disconnect();
    return call(cancellable);
}

std::string timed_out(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    return "the Secret Service did not answer within " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

struct SecretFree {
    void operator()(gchar* s) const { secret_password_free(s); } // wipes it too
};

} // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout, std::string account)
    : timeout_(timeout), account_(std::move(account)) {}

std::expected<std::optional<std::string>, std::string> SecretServiceStore::read() {
    auto outcome = Worker::instance().run(
        [account = account_](GCancellable* c) {
            return call_service(c, [&account](GCancellable* c) {
                Outcome o;
                GError* raw = nullptr;
                std::unique_ptr<gchar, SecretFree> s(secret_password_lookup_sync(
                    &key_schema(), c, &raw, "account", account.c_str(), nullptr));
                o.error.reset(raw);
                if (s) o.secret = s.get();
                return o;
            });
        },
        timeout_);
    if (!outcome)
        return std::unexpected("Cannot read the AI provider key from the credential store: " +
                               timed_out(timeout_));
    if (outcome->secret) return std::move(outcome->secret);
    if (outcome->unreachable || !outcome->error || service_unreachable(outcome->error.get()))
        return std::nullopt;
    return std::unexpected("Cannot read the AI provider key from the credential store: " +
                           std::string(outcome->error->message));
}

std::expected<void, std::string> SecretServiceStore::write(const std::string& secret) {
    auto outcome = Worker::instance().run(
        [account = account_, secret](GCancellable* c) {
            return call_service(c, [&account, &secret](GCancellable* c) {
                Outcome o;
                GError* raw = nullptr;
                o.ok = secret_password_store_sync(&key_schema(), SECRET_COLLECTION_DEFAULT, kLabel,
                                                  secret.c_str(), c, &raw, "account",
                                                  account.c_str(), nullptr);
                o.error.reset(raw);
                return o;
            });
        },
        timeout_);
    if (!outcome)
        return std::unexpected("Cannot save the AI provider key in the credential store: " +
                               timed_out(timeout_));
    if (outcome->ok) return {};
    if (outcome->unreachable || (outcome->error && service_unreachable(outcome->error.get())))
        return std::unexpected(
            "Cannot save the AI provider key: no credential store (Secret Service) is running, "
            "and the key is never stored in the clear");
    return std::unexpected("Cannot save the AI provider key in the credential store: " +
                           std::string(outcome->error ? outcome->error->message : "unknown error"));
}

std::expected<void, std::string> SecretServiceStore::remove() {
    auto outcome = Worker::instance().run(
        [account = account_](GCancellable* c) {
            return call_service(c, [&account](GCancellable* c) {
                Outcome o;
                GError* raw = nullptr;
                // FALSE without an error means the service holds no such entry: removed already.
                o.ok = secret_password_clear_sync(&key_schema(), c, &raw, "account",
                                                  account.c_str(), nullptr);
                o.error.reset(raw);
                return o;
            });
        },
        timeout_);
    if (!outcome)
        return std::unexpected("Cannot remove the AI provider key from the credential store: " +
                               timed_out(timeout_));
    if (!outcome->unreachable && !outcome->error) return {};
    // With no service to ask, an entry that it keeps on disk comes back with it: not removed.
    if (outcome->unreachable || service_unreachable(outcome->error.get()))
        return std::unexpected(std::string(
            "Cannot remove the AI provider key: no credential store (Secret Service) is running"));
    return std::unexpected("Cannot remove the AI provider key from the credential store: " +
                           std::string(outcome->error->message));
}

CredentialStore& system_credential_store() {
    static SecretServiceStore* store = new SecretServiceStore(); // lives until the process ends
    return *store;
}

} // namespace murvik
