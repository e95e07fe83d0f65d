#include "platform/keychain.h"

// The object-path calls of libsecret (secret-paths.h) are marked unstable; they are what
// tells a locked item from a missing one without prompting, and they have not changed since
// libsecret 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/secret_transfer.h"

namespace brindlex {
namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
constexpr const char* kNoItemText = "no such keychain item";
constexpr const char* kStayedLockedText = "the keychain stayed locked";
constexpr const char* kTimedOutText = "the keychain did not answer in time";
constexpr const char* kPromptTimedOutText = "the keychain prompt was not answered in time";
constexpr const char* kVanishedText = "the keychain went away while it prompted";
// What the default collection is called when we are the first to store and none exists.
constexpr const char* kNewCollectionLabel = "Login";

// Items are matched by their attributes alone, so that an item written by another client
// under the same service and account is found as well.
const SecretSchema* item_schema() {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

enum class Operation { Get, Set, Remove };

// What the caller waits for; given once, by whichever comes first: the call's end, its
// bound, or the service going away.
struct Answer {
  std::mutex mutex;
  std::condition_variable given_cv;
  std::optional<Result<std::string>> result;

  void give(Result<std::string> outcome) {
    std::lock_guard lock(mutex);
    if (result) return;
    result = std::move(outcome);
    given_cv.notify_all();
  }
  bool given() {
    std::lock_guard lock(mutex);
    return result.has_value();
  }
};

// One keychain call while it runs on the keychain thread. Touched only there.
struct Call {
  Operation operation;
  std::string service;
  std::string account;
  std::string text;
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
  GCancellable* cancellable = g_cancellable_new();  // cancels the bounded steps only
  GSource* timer = nullptr;                         // the bound of the current stage
  SecretService* secrets = nullptr;

  ~Call() {
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    g_object_unref(cancellable);
    if (secrets) g_object_unref(secrets);
  }
};
using CallPtr = std::shared_ptr<Call>;

using Continuation = std::function<void(GAsyncResult*)>;

// A NULL-terminated array of paths for libsecret, alive as long as the vector it points into.
std::vector<const gchar*> path_array(const std::vector<std::string>& paths) {
  std::vector<const gchar*> array;
  for (const auto& path : paths) array.push_back(path.c_str());
  array.push_back(nullptr);
  return array;
}

std::vector<std::string> take_paths(gchar** paths) {
  std::vector<std::string> list;
  for (gchar** path = paths; path && *path; ++path) list.emplace_back(*path);
  g_strfreev(paths);
  return list;
}

// The keychain thread: one main context for the keychain's life, iterated for good, so that
// whatever libsecret and GDBus leave on it (replies, idle clean-ups, signal deliveries) runs
// and is freed. Callers hand it calls and wait for their answers.
class SecretServiceKeychain : public Keychain {
 public:
  explicit SecretServiceKeychain(KeychainBounds bounds)
      : bounds_(bounds), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { run_loop(); });
  }

  ~SecretServiceKeychain() override {
    // Quit from inside the loop: a quit that came before the thread started its loop would
    // be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    for (Pending* pending : pending_) delete pending;
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  Result<std::string> get(std::string_view service, std::string_view account) override {
    return run(Operation::Get, service, account, {});
  }

  Status set(std::string_view service, std::string_view account, std::string_view text) override {
    auto outcome = run(Operation::Set, service, account, text);
    if (!outcome) return fail(outcome.error());
    return {};
  }

  Status remove(std::string_view service, std::string_view account) override {
    auto outcome = run(Operation::Remove, service, account, {});
    if (!outcome) return fail(outcome.error());
    return {};
  }

 private:
  // ---- the caller's side ----

  Result<std::string> run(Operation operation, std::string_view service, std::string_view account,
                          std::string_view text) {
    auto call = std::make_shared<Call>();
    call->operation = operation;
    call->service = std::string(service);
    call->account = std::string(account);
    call->text = std::string(text);
    const std::shared_ptr<Answer> answer = call->answer;
    struct Start {
      SecretServiceKeychain* keychain;
      CallPtr call;
    };
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
          auto* start = static_cast<Start*>(data);
          start->keychain->begin(start->call);
          return G_SOURCE_REMOVE;
        },
        new Start{this, std::move(call)}, [](gpointer data) { delete static_cast<Start*>(data); });
    g_source_attach(idle, context_);
    g_source_unref(idle);
    // The keychain thread answers every call within its bounds; this is only the last
    // guard, should that thread itself be held.
    const auto backstop = 4 * bounds_.call + bounds_.prompt;
    std::unique_lock lock(answer->mutex);
    if (!answer->given_cv.wait_for(lock, backstop, [&] { return answer->result.has_value(); }))
      return fail(kTimedOutText);
    return *answer->result;
  }

  // ---- the keychain thread ----

  // What runs when a libsecret or GDBus call completes: the user data of resume. Kept in
  // pending_ until then; one whose call never completes (libsecret has been seen not to call
  // back) is freed with the keychain.
  struct Pending {
    SecretServiceKeychain* keychain;
    Continuation next;
  };

  // A GAsyncReadyCallback that runs its continuation once and frees it.
  static void resume(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    pending->keychain->pending_.erase(pending.get());
    pending->next(result);
  }

  gpointer then(Continuation next) {
    auto* pending = new Pending{this, std::move(next)};
    pending_.insert(pending);
    return pending;
  }

  void run_loop() {
    g_main_context_push_thread_default(context_);
    // The owner of the service's name: when it goes, the service we hold is gone and every
    // prompt of it with it.
    const guint watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kSecretsBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<SecretServiceKeychain*>(self)->on_service_vanished();
        },
        this, nullptr);
    g_main_loop_run(loop_);
    g_bus_unwatch_name(watch);
    forget_service();
    // What is still pending (a prompt nobody answered) stays unanswered; its sources go
    // with the context.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  }

  void begin(const CallPtr& call) {
    arm_bound(call, bounds_.call, BoundKind::Call);
    with_service(call, [this, call] { perform(call); });
  }

  void perform(const CallPtr& call) {
    switch (call->operation) {
      case Operation::Get:
        find(call, [this, call](std::vector<std::string> paths) { load(call, paths.front()); });
        break;
      case Operation::Remove:
        find(call, [this, call](std::vector<std::string> paths) {
          delete_items(call, std::move(paths));
        });
        break;
      case Operation::Set:
        default_collection(call);
        break;
    }
  }

  enum class BoundKind { Call, Prompt };
  enum class UnlockOutcome { Unlocked, Dismissed, Failed };

  // The bound of the call's current stage. A call bound cancels what is in flight, which is
  // never a prompt; a prompt bound only answers the caller and leaves the prompt to the user.
  void arm_bound(const CallPtr& call, std::chrono::milliseconds bound, BoundKind kind) {
    disarm_bound(call);
    struct Expiry {
      SecretServiceKeychain* keychain;
      std::weak_ptr<Call> call;
      BoundKind kind;
    };
    call->timer = g_timeout_source_new(static_cast<guint>(bound.count()));
    g_source_set_callback(
        call->timer,
        [](gpointer data) -> gboolean {
          auto* expiry = static_cast<Expiry*>(data);
          if (CallPtr call = expiry->call.lock()) expiry->keychain->on_bound(call, expiry->kind);
          return G_SOURCE_REMOVE;
        },
        new Expiry{this, call, kind}, [](gpointer data) { delete static_cast<Expiry*>(data); });
    g_source_attach(call->timer, context_);
  }

  static void disarm_bound(const CallPtr& call) {
    if (!call->timer) return;
    g_source_destroy(call->timer);
    g_source_unref(call->timer);
    call->timer = nullptr;
  }

  void on_bound(const CallPtr& call, BoundKind kind) {
    if (kind == BoundKind::Prompt) {
      call->answer->give(fail(kPromptTimedOutText));
      return;
    }
    call->answer->give(fail(kTimedOutText));
    g_cancellable_cancel(call->cancellable);
    forget_service();
  }

  void finish(const CallPtr& call, Result<std::string> outcome) {
    disarm_bound(call);
    call->answer->give(std::move(outcome));
  }

  // Fails the call with error's text (error is freed). The service we hold may be the cause
  // (stopped, restarted under a new session): the next call opens it afresh.
  void fail_call(const CallPtr& call, GError* error) {
    std::string text = error ? std::string(error->message) : "keychain call failed";
    if (error) g_error_free(error);
    forget_service();
    finish(call, fail(text));
  }

  void forget_service() {
    if (service_) g_object_unref(service_);
    service_ = nullptr;
    transfer_session_.clear();
    OPENSSL_cleanse(transfer_key_.data(), transfer_key_.size());
  }

  // A prompt of a service that is gone may never call back: libsecret was seen to log
  // "g_task_return_error: assertion 'error != NULL' failed" there and leave its caller
  // waiting for good. So the calls at a prompt are answered here, and an unlock still owed
  // by the old service is forgotten.
  void on_service_vanished() {
    forget_service();
    ++unlock_generation_;
    auto prompting = std::move(prompting_);
    prompting_.clear();
    for (const auto& call : prompting) finish(call, fail(kVanishedText));
    release_unlock_waiters(UnlockOutcome::Failed, kVanishedText);
  }

  // Runs next with call->secrets set: the service this keychain holds, else one opened now
  // with a session for the secrets' transfer.
  void with_service(const CallPtr& call, std::function<void()> next) {
    if (service_) {
      call->secrets = SECRET_SERVICE(g_object_ref(service_));
      next();
      return;
    }
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                        call->cancellable, &resume,
                        then([this, call, next = std::move(next)](GAsyncResult* result) {
                          if (call->answer->given()) return;
                          GError* error = nullptr;
                          SecretService* opened = secret_service_open_finish(result, &error);
                          if (!opened) return fail_call(call, error);
                          if (!service_) service_ = SECRET_SERVICE(g_object_ref(opened));
                          call->secrets = opened;
                          next();
                        }));
  }

  // The paths of the call's items, unlocked ones first; when there are only locked ones, the
  // service is asked to unlock them. next gets a list that is never empty.
  void find(const CallPtr& call, std::function<void(std::vector<std::string>)> next) {
    GHashTable* attributes = secret_attributes_build(
        item_schema(), "service", call->service.c_str(), "account", call->account.c_str(), nullptr);
    secret_service_search_for_dbus_paths(
        call->secrets, item_schema(), attributes, call->cancellable, &resume,
        then([this, call, next = std::move(next)](GAsyncResult* result) {
          if (call->answer->given()) return;
          gchar** unlocked = nullptr;
          gchar** locked = nullptr;
          GError* error = nullptr;
          if (!secret_service_search_for_dbus_paths_finish(call->secrets, result, &unlocked,
                                                           &locked, &error))
            return fail_call(call, error);
          std::vector<std::string> open_items = take_paths(unlocked);
          std::vector<std::string> locked_items = take_paths(locked);
          if (!open_items.empty()) return next(std::move(open_items));
          if (locked_items.empty()) return finish(call, fail(kNoItemText));
          unlock(call, std::move(locked_items), std::move(next));
        }));
    g_hash_table_unref(attributes);
  }

  // Asks the service to unlock paths: its prompt waits for the user, under the prompt bound
  // and never cancelled. next gets what was unlocked, never empty; a dismissed prompt fails
  // the call.
  // A call that needs an unlock while another call's prompt is up waits for that prompt
  // rather than opening a second one: the user answers once, and a dismissal holds for both.
  void unlock(const CallPtr& call, std::vector<std::string> paths,
              std::function<void(std::vector<std::string>)> next) {
    enter_prompt(call);
    if (unlock_in_flight_) {
      unlock_waiters_.push_back([this, call](UnlockOutcome outcome, const std::string& text) {
        if (!leave_prompt(call)) return;
        switch (outcome) {
          case UnlockOutcome::Unlocked:
            return perform(call);
          case UnlockOutcome::Dismissed:
            return finish(call, fail(kStayedLockedText));
          case UnlockOutcome::Failed:
            return finish(call, fail(text));
        }
      });
      return;
    }
    unlock_in_flight_ = true;
    const unsigned generation = ++unlock_generation_;
    const std::vector<const gchar*> array = path_array(paths);
    secret_service_unlock_dbus_paths(
        call->secrets, const_cast<const gchar**>(array.data()), nullptr, &resume,
        then([this, call, generation, next = std::move(next)](GAsyncResult* result) {
          gchar** unlocked = nullptr;
          GError* error = nullptr;
          secret_service_unlock_dbus_paths_finish(call->secrets, result, &unlocked, &error);
          std::vector<std::string> items = take_paths(unlocked);
          const UnlockOutcome outcome = error           ? UnlockOutcome::Failed
                                        : items.empty() ? UnlockOutcome::Dismissed
                                                        : UnlockOutcome::Unlocked;
          const std::string text = error ? error->message : "";
          if (generation == unlock_generation_) release_unlock_waiters(outcome, text);
          if (!leave_prompt(call)) {
            if (error) g_error_free(error);
            return;
          }
          if (error) return fail_call(call, error);
          if (items.empty()) return finish(call, fail(kStayedLockedText));
          next(std::move(items));
        }));
  }

  void release_unlock_waiters(UnlockOutcome outcome, const std::string& text) {
    unlock_in_flight_ = false;
    auto waiters = std::move(unlock_waiters_);
    unlock_waiters_.clear();
    for (auto& waiter : waiters) waiter(outcome, text);
  }

  void enter_prompt(const CallPtr& call) {
    arm_bound(call, bounds_.prompt, BoundKind::Prompt);
    prompting_.push_back(call);
  }

  // Back from a prompt: false when the call was answered meanwhile (its prompt bound passed,
  // or the service went away); else the next exchanges are bounded as before.
  bool leave_prompt(const CallPtr& call) {
    prompting_.erase(std::remove(prompting_.begin(), prompting_.end(), call), prompting_.end());
    if (call->answer->given()) {
      disarm_bound(call);
      return false;
    }
    arm_bound(call, bounds_.call, BoundKind::Call);
    return true;
  }

  void load(const CallPtr& call, const std::string& path) {
    if (transfer_session_.empty())
      return open_transfer_session(call, [this, call, path] { fetch_secret(call, path); });
    fetch_secret(call, path);
  }

  // Opens our transfer session with the service the keychain holds (see kTransferAlgorithm).
  void open_transfer_session(const CallPtr& call, std::function<void()> next) {
    auto keys = std::make_shared<DhKeys>();
    if (!keys->generate()) return finish(call, fail("the keychain session could not be made"));
    GVariant* input = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, keys->public_key.data(),
                                                keys->public_key.size(), 1);
    g_dbus_proxy_call(
        G_DBUS_PROXY(call->secrets), "OpenSession",
        g_variant_new("(sv)", kTransferAlgorithm, input), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
        call->cancellable, &resume,
        then([this, call, keys, next = std::move(next)](GAsyncResult* result) {
          if (call->answer->given()) return;
          GError* error = nullptr;
          GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(call->secrets), result, &error);
          if (!reply) return fail_call(call, error);
          GVariant* output = nullptr;
          const gchar* session = nullptr;
          g_variant_get(reply, "(v&o)", &output, &session);
          std::optional<TransferKey> key;
          if (g_variant_is_of_type(output, G_VARIANT_TYPE_BYTESTRING)) {
            gsize length = 0;
            const auto* peer =
                static_cast<const unsigned char*>(g_variant_get_fixed_array(output, &length, 1));
            key = keys->derive(peer, length);
          }
          const std::string session_path = session ? session : "";
          g_variant_unref(output);
          g_variant_unref(reply);
          if (!key || session_path.empty())
            return finish(call, fail("the keychain session could not be made"));
          // Only for the service we hold: a call still on an older one fails and is retried.
          if (service_ == call->secrets) {
            transfer_session_ = session_path;
            transfer_key_ = *key;
          }
          OPENSSL_cleanse(key->data(), key->size());
          next();
        }));
  }

  void fetch_secret(const CallPtr& call, const std::string& path) {
    const gchar* paths[] = {path.c_str(), nullptr};
    TransferKey key = transfer_key_;
    g_dbus_proxy_call(
        G_DBUS_PROXY(call->secrets), "GetSecrets",
        g_variant_new("(^aoo)", paths, transfer_session_.c_str()), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        -1, call->cancellable, &resume, then([this, call, path, key](GAsyncResult* result) mutable {
          if (call->answer->given()) return;
          GError* error = nullptr;
          GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(call->secrets), result, &error);
          if (!reply) return fail_call(call, error);
          GVariant* secrets = g_variant_get_child_value(reply, 0);
          GVariant* secret =
              g_variant_lookup_value(secrets, path.c_str(), G_VARIANT_TYPE("(oayays)"));
          std::optional<std::string> text;
          if (secret) {
            GVariant* iv = g_variant_get_child_value(secret, 1);
            GVariant* data = g_variant_get_child_value(secret, 2);
            gsize iv_length = 0;
            gsize length = 0;
            const auto* iv_bytes =
                static_cast<const unsigned char*>(g_variant_get_fixed_array(iv, &iv_length, 1));
            const auto* bytes =
                static_cast<const unsigned char*>(g_variant_get_fixed_array(data, &length, 1));
            text = decrypt_secret(key, iv_bytes, iv_length, bytes, length);
            g_variant_unref(data);
            g_variant_unref(iv);
            g_variant_unref(secret);
          }
          g_variant_unref(secrets);
          g_variant_unref(reply);
          OPENSSL_cleanse(key.data(), key.size());
          // A locked item has no secret to give.
          if (!secret) return finish(call, fail(kNoItemText));
          if (!text) return finish(call, fail("the keychain item could not be decrypted"));
          if (!is_valid_utf8(*text))
            return finish(call, fail("the keychain item is not UTF-8 text"));
          finish(call, std::move(*text));
        }));
  }

  void delete_items(const CallPtr& call, std::vector<std::string> paths) {
    if (paths.empty()) return finish(call, std::string());
    const std::string path = paths.back();
    paths.pop_back();
    secret_service_delete_item_dbus_path(
        call->secrets, path.c_str(), call->cancellable, &resume,
        then([this, call, paths = std::move(paths)](GAsyncResult* result) mutable {
          if (call->answer->given()) return;
          GError* error = nullptr;
          if (!secret_service_delete_item_dbus_path_finish(call->secrets, result, &error))
            return fail_call(call, error);
          delete_items(call, std::move(paths));
        }));
  }

  // The default collection of a store: found through its alias, then unlocked through the
  // prompt when its Locked property says so; when there is none, created through the
  // service's prompt for a new keyring's password.
  void default_collection(const CallPtr& call) {
    secret_service_read_alias_dbus_path(call->secrets, SECRET_COLLECTION_DEFAULT, call->cancellable,
                                        &resume, then([this, call](GAsyncResult* result) {
                                          if (call->answer->given()) return;
                                          GError* error = nullptr;
                                          gchar* path = secret_service_read_alias_dbus_path_finish(
                                              call->secrets, result, &error);
                                          if (error) return fail_call(call, error);
                                          if (!path) return create_collection(call);
                                          const std::string collection(path);
                                          g_free(path);
                                          read_locked(call, collection);
                                        }));
  }

  void read_locked(const CallPtr& call, const std::string& collection) {
    GDBusProxy* proxy = G_DBUS_PROXY(call->secrets);
    g_dbus_connection_call(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), collection.c_str(),
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, call->cancellable, &resume,
        then([this, call, collection, proxy](GAsyncResult* result) {
          if (call->answer->given()) return;
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(g_dbus_proxy_get_connection(proxy), result, &error);
          if (!reply) return fail_call(call, error);
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          const bool locked =
              g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
          g_variant_unref(value);
          g_variant_unref(reply);
          if (!locked) return store(call, collection);
          unlock(call, {collection},
                 [this, call, collection](std::vector<std::string>) { store(call, collection); });
        }));
  }

  void create_collection(const CallPtr& call) {
    GHashTable* properties = g_hash_table_new_full(
        g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    g_hash_table_insert(properties, const_cast<gchar*>("org.freedesktop.Secret.Collection.Label"),
                        g_variant_ref_sink(g_variant_new_string(kNewCollectionLabel)));
    enter_prompt(call);
    secret_service_create_collection_dbus_path(
        call->secrets, properties, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_CREATE_NONE,
        nullptr, &resume, then([this, call](GAsyncResult* result) {
          if (!leave_prompt(call)) return;
          GError* error = nullptr;
          gchar* path =
              secret_service_create_collection_dbus_path_finish(call->secrets, result, &error);
          if (error) return fail_call(call, error);
          if (!path) return finish(call, fail("the keychain was not created"));
          const std::string collection(path);
          g_free(path);
          store(call, collection);
        }));
    g_hash_table_unref(properties);
  }

  void store(const CallPtr& call, const std::string& collection) {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", call->service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", call->account.c_str());
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", item_schema()->name);
    const std::string label = call->service + " " + call->account;
    GHashTable* properties = g_hash_table_new_full(
        g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    g_hash_table_insert(properties, const_cast<gchar*>("org.freedesktop.Secret.Item.Label"),
                        g_variant_ref_sink(g_variant_new_string(label.c_str())));
    g_hash_table_insert(properties, const_cast<gchar*>("org.freedesktop.Secret.Item.Attributes"),
                        g_variant_ref_sink(g_variant_builder_end(&attributes)));
    // A value of explicit length, so that a text with a NUL character is stored whole.
    SecretValue* value =
        secret_value_new(call->text.data(), static_cast<gssize>(call->text.size()), "text/plain");
    secret_service_create_item_dbus_path(
        call->secrets, collection.c_str(), properties, value, SECRET_ITEM_CREATE_REPLACE,
        call->cancellable, &resume, then([this, call](GAsyncResult* result) {
          if (call->answer->given()) return;
          GError* error = nullptr;
          gchar* item = secret_service_create_item_dbus_path_finish(call->secrets, result, &error);
          if (!item) return fail_call(call, error);
          g_free(item);
          finish(call, std::string());
        }));
    secret_value_unref(value);
    g_hash_table_unref(properties);
  }

  const KeychainBounds bounds_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  // Only on the keychain thread:
  SecretService* service_ = nullptr;
  // Our transfer session with service_, opened at the first look-up.
  std::string transfer_session_;
  TransferKey transfer_key_{};
  std::vector<CallPtr> prompting_;
  std::set<Pending*> pending_;
  bool unlock_in_flight_ = false;
  unsigned unlock_generation_ = 0;
  std::vector<std::function<void(UnlockOutcome, const std::string&)>> unlock_waiters_;
};

}  // namespace

std::unique_ptr<Keychain> make_secret_service_keychain(KeychainBounds bounds) {
  return std::make_unique<SecretServiceKeychain>(bounds);
}

}  // namespace brindlex
