// The Secret Service (gnome-keyring, KWallet's bridge) through libsecret.
//
// Every call runs on a main context of the store's own and has a time limit:
// a bus whose Secret Service never answers makes D-Bus wait 25 s for each
// activation, which no caller may wait for. Raw D-Bus texts go to the debug
// output only; the messages say what happened in words a user can act on.
#include <platform/credential_store.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace quillow::platform {

namespace {

using namespace std::chrono_literals;

// A call that needs no person.
constexpr auto kCallLimit = 4s;
// An unlock or a new keychain: the desktop asks the person for a password.
constexpr auto kPromptLimit = 120s;

constexpr const char* kTimedOut = "the system keychain did not answer in time";
constexpr const char* kNoService = "no system keychain (Secret Service) is running in this session";
constexpr const char* kLocked = "the system keychain is locked; unlock it and sign in again";
constexpr const char* kNoKeychain = "the system keychain has no default collection to store the sign-in in";

const SecretSchema* schema() {
  // Static because callers keep the returned pointer while their request is under way. Reading,
  // writing and removing share this one schema, and libsecret matches its name as well as the
  // attributes, so changing the name or an attribute key would stop entries that are already
  // stored from being found.
  static const SecretSchema kSchema = {
      "com.quillow.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &kSchema;
}

// Prints only when QUILLOW_DEBUG is exactly "1"; "true" or an empty value stays silent. A null
// error is accepted and shown as "(none)".
void debug(const char* what, const GError* error) {
  const char* on = std::getenv("QUILLOW_DEBUG");
  if (!on || std::string_view(on) != "1") return;
  std::fprintf(stderr, "[quillow-auth] keychain: %s: %s\n", what, error && error->message ? error->message : "(none)");
}

// Owns one GObject reference and drops it when the scope ends. It takes over the reference it is
// given without adding one, so wrap only a reference that is yours to release.
template <class T>
struct GPtr {
  T* p = nullptr;
  GPtr() = default;
  explicit GPtr(T* v) : p(v) {}
  // A copy would release the same reference twice.
  GPtr(const GPtr&) = delete;
  GPtr& operator=(const GPtr&) = delete;
  ~GPtr() {
    if (p) g_object_unref(p);
  }
};

// Frees the GError that a finish call may leave behind, on every return path. GLib expects the
// pointer to be null when a call starts, so use a fresh owner for each call.
struct ErrorOwner {
  GError* error = nullptr;
  ErrorOwner() = default;
  ErrorOwner(const ErrorOwner&) = delete;
  ErrorOwner& operator=(const ErrorOwner&) = delete;
  ~ErrorOwner() {
    if (error) g_error_free(error);
  }
};

// The domain is checked first because GLib error codes are unique only within their domain. A
// D-Bus timeout or missing reply counts as a missing service here, while a GIO timeout is handled
// separately in classify().
bool is_missing_service(const GError* error) {
  return error && error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
          error->code == G_DBUS_ERROR_SPAWN_FAILED || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
          error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED ||
          error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_TIMEOUT ||
          error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_DISCONNECTED);
}

// Turns a GLib error into a kind and a fixed message. Callers use it after a finish call has
// failed; a null error matches no branch and ends as "failed".
CredentialError classify(const char* what, const GError* error) {
  // Logged before sorting, since each return below replaces the original text with a general one.
  debug(what, error);
  // The timer in Step::run is the only thing that cancels a call, so "cancelled" means the limit
  // ran out.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return {CredentialError::Kind::unavailable, kTimedOut};
  }
  if (error && (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT)) {
    return {CredentialError::Kind::unavailable, kTimedOut};
  }
  if (is_missing_service(error)) return {CredentialError::Kind::unavailable, kNoService};
  if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    return {CredentialError::Kind::locked, kLocked};
  }
  if (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_FOUND) {
    return {CredentialError::Kind::unavailable, kNoService};
  }
  return {CredentialError::Kind::failed, "the system keychain refused the request"};
}

// Runs one asynchronous libsecret call on `context` and waits for it at most
// `limit`; past the limit the call is cancelled, which ends it at once.
class Step {
 public:
  // Borrows the context, which must outlive the step. Nothing else is kept between calls, so one
  // Step can run several calls in turn.
  explicit Step(GMainContext* context) : context_(context) {}

  // `start` must begin exactly one asynchronous call with the cancellable, callback and data it is
  // given. The context has to be the thread's default at that moment (see Scope); otherwise the
  // answer would go to another context and the loop below would never see it.
  template <class Start>
  GAsyncResult* run(std::chrono::milliseconds limit, Start&& start) {
    GPtr<GCancellable> cancel(g_cancellable_new());
    // The callback writes to this local through its address, so the function can't return before
    // the callback has run, not even after cancelling.
    GAsyncResult* result = nullptr;
    start(
        cancel.p,
        +[](GObject*, GAsyncResult* res, gpointer user) {
          *static_cast<GAsyncResult**>(user) = G_ASYNC_RESULT(g_object_ref(res));
        },
        &result);
    // The source counts in milliseconds: the 4 s limit arrives here as 4000, the 120 s limit as
    // 120000.
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        +[](gpointer c) -> gboolean {
          // Cancelling doesn't end the loop directly. It makes the call complete with a
          // "cancelled" error, which arrives through the same callback.
          g_cancellable_cancel(G_CANCELLABLE(c));
          return G_SOURCE_REMOVE;
        },
        cancel.p, nullptr);
    g_source_attach(timer, context_);
    while (!result) g_main_context_iteration(context_, TRUE);
    // Stops a timer that has not fired, which would otherwise later cancel an object already
    // released. If it did fire, destroying it again has no effect; the unref drops the reference
    // from its creation.
    g_source_destroy(timer);
    g_source_unref(timer);
    return result;  // the caller unrefs
  }

 private:
  GMainContext* context_;
};

// Each public call takes the mutex, makes the private context the thread's default, gets the
// cached connection and then runs its request through Step. The limits apply per step, so a first
// write that must create and unlock a collection can take 4 + 4 + 120 + 120 + 4 = 252 s, with
// other callers waiting on the mutex.
class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore() : context_(g_main_context_new()) {}
  ~SecretServiceStore() override {
    if (service_) g_object_unref(service_);
    g_main_context_unref(context_);
  }

  CredentialResult<std::string> read(std::string_view service, std::string_view user) override {
    // Taken before the Scope and so released after it: the context is popped before another thread
    // can push it. A main context can be owned by only one thread at a time.
    std::lock_guard lock(mutex_);
    Scope scope(context_);
    auto secret_service = connect();
    if (!secret_service) return std::unexpected(secret_service.error());
    // Copies, because a string_view need not end in a zero byte and the C functions below require
    // one.
    std::string s(service), u(user);
    GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "username", u.c_str(), nullptr);
    Step step(context_);
    // Unlocking may show the desktop's prompt; the person gets time to answer it.
    GAsyncResult* done = step.run(kPromptLimit, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_service_search(
          *secret_service, schema(), attributes,
          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), c, cb,
          data);
    });
    g_hash_table_unref(attributes);
    ErrorOwner e;
    GList* items = secret_service_search_finish(*secret_service, done, &e.error);
    g_object_unref(done);
    // The error is checked before the list: an empty list without an error just means that nothing
    // matched.
    if (e.error) return std::unexpected(classify("search", e.error));
    if (!items) return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "No matching entry found"});
    // Only the first match is used, even if the search returned several. The list owns it, so
    // everything needed is read before the list is freed.
    auto* item = SECRET_ITEM(items->data);
    std::optional<std::string> text;
    bool locked = secret_item_get_locked(item);
    if (!locked) {
      if (SecretValue* value = secret_item_get_secret(item)) {
        // The text is null when the stored value isn't plain text; `text` then stays empty and the
        // read fails below. It is copied because the buffer belongs to `value`.
        if (const gchar* t = secret_value_get_text(value)) text = t;
        secret_value_unref(value);
      }
    }
    g_list_free_full(items, g_object_unref);
    // A locked item is still there: it is not "no saved sign-in".
    if (locked) return std::unexpected(CredentialError{CredentialError::Kind::locked, kLocked});
    if (!text)
      return std::unexpected(CredentialError{CredentialError::Kind::failed, "the saved sign-in could not be read"});
    return *text;
  }

  CredentialResult<> write(std::string_view service, std::string_view user, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    Scope scope(context_);
    auto secret_service = connect();
    if (!secret_service) return std::unexpected(secret_service.error());
    auto collection = default_collection(*secret_service);
    if (!collection) return std::unexpected(collection.error());
    // Takes over the new reference from default_collection(), so each return below releases it.
    GPtr<SecretCollection> owner(*collection);

    std::string s(service), u(user), value(secret);
    std::string label = s + " (" + u + ")";
    // Borrowed from the proxy, so `owner` must stay alive until the store call has finished.
    const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(owner.p));
    GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "username", u.c_str(), nullptr);
    // The length -1 means the text is measured up to its first zero byte.
    SecretValue* secret_value = secret_value_new(value.c_str(), -1, "text/plain");
    Step step(context_);
    GAsyncResult* done = step.run(kCallLimit, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      // An item with the same attributes in this collection is replaced, so saving again for the
      // same service and user updates the entry. The label is for display only: "app" and "ann"
      // give "app (ann)".
      secret_service_store(*secret_service, schema(), attributes, path, label.c_str(), secret_value, c, cb, data);
    });
    secret_value_unref(secret_value);
    g_hash_table_unref(attributes);
    ErrorOwner e;
    gboolean stored = secret_service_store_finish(*secret_service, done, &e.error);
    g_object_unref(done);
    if (!stored) return std::unexpected(classify("store", e.error));
    return {};
  }

  CredentialResult<> remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    Scope scope(context_);
    auto secret_service = connect();
    if (!secret_service) return std::unexpected(secret_service.error());
    std::string s(service), u(user);
    GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "username", u.c_str(), nullptr);
    Step step(context_);
    GAsyncResult* done = step.run(kPromptLimit, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_service_clear(*secret_service, schema(), attributes, c, cb, data);
    });
    g_hash_table_unref(attributes);
    ErrorOwner e;
    gboolean removed = secret_service_clear_finish(*secret_service, done, &e.error);
    g_object_unref(done);
    // False without an error means that nothing matched, so the error must be ruled out before
    // `removed` is read as "no entry".
    if (e.error) return std::unexpected(classify("clear", e.error));
    if (!removed) return std::unexpected(CredentialError{CredentialError::Kind::no_entry, "No matching entry found"});
    return {};
  }

 private:
  // The store's context is the thread-default one while a call runs, so
  // every answer and signal of the call is dispatched to it.
  struct Scope {
    GMainContext* context;
    explicit Scope(GMainContext* c) : context(c) { g_main_context_push_thread_default(context); }
    ~Scope() { g_main_context_pop_thread_default(context); }
  };

  // Opens the service on first use and keeps it. The returned pointer is borrowed from service_
  // and callers must not release it. After a failure service_ stays null, so the next call tries
  // again.
  std::expected<SecretService*, CredentialError> connect() {
    if (service_) return service_;
    {
      ErrorOwner e;
      // Checked separately so that a session without a bus is reported as having no keychain. The
      // reference is dropped at once, as only the success matters.
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e.error);
      if (!bus) {
        debug("session bus", e.error);
        return std::unexpected(CredentialError{CredentialError::Kind::unavailable, kNoService});
      }
      g_object_unref(bus);
    }
    Step step(context_);
    GAsyncResult* done = step.run(kCallLimit, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      // A proxy of our own (not libsecret's shared one): its signals belong to our context.
      secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, cb, data);
    });
    ErrorOwner e;
    SecretService* opened = secret_service_open_finish(done, &e.error);
    g_object_unref(done);
    if (!opened) return std::unexpected(classify("connect", e.error));
    service_ = opened;
    return service_;
  }

  // The default collection, created when the desktop offers that, unlocked
  // through the desktop's prompt when it is locked. A new reference.
  std::expected<SecretCollection*, CredentialError> default_collection(SecretService* service) {
    Step step(context_);
    SecretCollection* collection = nullptr;
    {
      GAsyncResult* done = step.run(kCallLimit, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, data);
      });
      ErrorOwner e;
      // Null without an error means that no default collection exists, which leads to the creation
      // step below.
      collection = secret_collection_for_alias_finish(done, &e.error);
      g_object_unref(done);
      if (e.error) {
        if (collection) g_object_unref(collection);
        return std::unexpected(classify("default collection", e.error));
      }
    }
    if (!collection) {
      GAsyncResult* done = step.run(kPromptLimit, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_collection_create(service, "Login", SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_CREATE_NONE, c, cb,
                                 data);
      });
      ErrorOwner e;
      collection = secret_collection_create_finish(done, &e.error);
      g_object_unref(done);
      if (!collection) {
        auto error = classify("create collection", e.error);
        // Only a general refusal is reworded as a missing keychain; a timeout or a locked keychain
        // keeps its own message.
        if (error.kind == CredentialError::Kind::failed) error = {CredentialError::Kind::unavailable, kNoKeychain};
        return std::unexpected(error);
      }
    }
    if (secret_collection_get_locked(collection)) {
      // The list borrows the collection without a reference, hence the plain g_list_free below.
      // The `unlocked` list owns its elements and is freed together with them.
      GList* objects = g_list_append(nullptr, collection);
      GAsyncResult* done = step.run(kPromptLimit, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_service_unlock(service, objects, c, cb, data);
      });
      g_list_free(objects);
      ErrorOwner e;
      GList* unlocked = nullptr;
      (void)secret_service_unlock_finish(service, done, &unlocked, &e.error);
      g_object_unref(done);
      g_list_free_full(unlocked, g_object_unref);
      if (e.error && !g_error_matches(e.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) debug("unlock", e.error);
      // The collection's own state decides, not the result of the unlock call. A dismissed prompt,
      // a timeout and an error all end as "locked" if it is still locked.
      if (secret_collection_get_locked(collection)) {
        g_object_unref(collection);
        return std::unexpected(CredentialError{CredentialError::Kind::locked, kLocked});
      }
    }
    return collection;
  }

  std::mutex mutex_;  // one Secret Service conversation at a time
  GMainContext* context_;
  // Owned; null until connect() has succeeded once.
  SecretService* service_ = nullptr;
};

}  // namespace

// Creating the store contacts nothing; the first read, write or remove does.
std::shared_ptr<CredentialStore> make_system_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace quillow::platform
