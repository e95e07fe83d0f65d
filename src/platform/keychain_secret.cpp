#include "platform/keychain.h"

#include <libsecret/secret.h>

#include <string>

#include "base/text.h"

namespace brindlex {
namespace {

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

// One asynchronous libsecret call driven on a main context of its own: the caller's thread
// needs no loop of its own, and a timer on that context cancels the call at the bound. The
// synchronous libsecret calls work the same way inside, but without a bound.
class BoundedCall {
 public:
  explicit BoundedCall(std::chrono::milliseconds bound)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    timer_ = g_timeout_source_new(static_cast<guint>(bound.count()));
    g_source_set_callback(timer_, &BoundedCall::on_timeout, this, nullptr);
    g_source_attach(timer_, context_);
  }

  ~BoundedCall() {
    g_source_destroy(timer_);
    g_source_unref(timer_);
    if (result_) g_object_unref(result_);
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  static void on_done(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<BoundedCall*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }

  // Runs the context until the call has completed, in time or cancelled. libsecret leaves
  // some of its clean-up to sources on the context after the result: they run too, or their
  // memory would go with the context.
  GAsyncResult* wait() {
    while (!result_) g_main_context_iteration(context_, TRUE);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    return result_;
  }

  // Makes ready for the next step of the same call, which shares its bound.
  void next_step() {
    if (result_) g_object_unref(result_);
    result_ = nullptr;
  }

  // The failure text for error, which the call's finish function set. libsecret keeps one
  // service proxy and session for the process, bound to the service's unique bus name and
  // told of a new owner only on the context that created it, which is gone: after a failure
  // it is dropped, so that the next call meets a restarted service afresh.
  std::string failure_text(GError* error) const {
    std::string text = timed_out_ ? "the keychain did not answer in time"
                       : error    ? std::string(error->message)
                                  : "keychain call failed";
    if (error) g_error_free(error);
    secret_service_disconnect();
    return text;
  }

 private:
  static gboolean on_timeout(gpointer self) {
    auto* call = static_cast<BoundedCall*>(self);
    call->timed_out_ = true;
    g_cancellable_cancel(call->cancellable_);
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* timer_ = nullptr;
  GAsyncResult* result_ = nullptr;
  bool timed_out_ = false;
};

class SecretServiceKeychain : public Keychain {
 public:
  explicit SecretServiceKeychain(std::chrono::milliseconds bound) : bound_(bound) {}

  Result<std::string> get(std::string_view service, std::string_view account) override {
    const std::string service_text(service);
    const std::string account_text(account);
    BoundedCall call(bound_);
    Result<SecretValue*> value = lookup(call, service_text, account_text);
    if (!value) return fail(value.error());
    gsize length = 0;
    const gchar* bytes = secret_value_get(*value, &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(*value);
    if (!is_valid_utf8(text)) return fail("the keychain item is not UTF-8 text");
    return text;
  }

  Status set(std::string_view service, std::string_view account, std::string_view text) override {
    const std::string service_text(service);
    const std::string account_text(account);
    const std::string label = service_text + " " + account_text;
    // A value of explicit length, so that a text with a NUL character is stored whole.
    SecretValue* value =
        secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    BoundedCall call(bound_);
    secret_password_store_binary(item_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                 call.cancellable(), &BoundedCall::on_done, &call, "service",
                                 service_text.c_str(), "account", account_text.c_str(), nullptr);
    secret_value_unref(value);
    GError* error = nullptr;
    if (!secret_password_store_finish(call.wait(), &error)) return fail(call.failure_text(error));
    return {};
  }

  Status remove(std::string_view service, std::string_view account) override {
    const std::string service_text(service);
    const std::string account_text(account);
    BoundedCall call(bound_);
    // Looked up first: secret_password_clear leaks when no service answers, and this way a
    // missing item and a locked one fail alike.
    Result<SecretValue*> value = lookup(call, service_text, account_text);
    if (!value) return fail(value.error());
    secret_value_unref(*value);
    GError* error = nullptr;
    call.next_step();
    secret_password_clear(item_schema(), call.cancellable(), &BoundedCall::on_done, &call,
                          "service", service_text.c_str(), "account", account_text.c_str(),
                          nullptr);
    if (!secret_password_clear_finish(call.wait(), &error)) {
      if (error) return fail(call.failure_text(error));
      return fail("no such keychain item");
    }
    return {};
  }

 private:
  // The item's value, which the caller releases, or the failure. The binary form hands over
  // the bytes whatever content type the item carries; the caller checks them.
  static Result<SecretValue*> lookup(BoundedCall& call, const std::string& service,
                                     const std::string& account) {
    secret_password_lookup(item_schema(), call.cancellable(), &BoundedCall::on_done, &call,
                           "service", service.c_str(), "account", account.c_str(), nullptr);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_finish(call.wait(), &error);
    if (!value) {
      if (error) return fail(call.failure_text(error));
      return fail("no such keychain item");
    }
    return value;
  }

  std::chrono::milliseconds bound_;
};

}  // namespace

std::unique_ptr<Keychain> make_secret_service_keychain(std::chrono::milliseconds bound) {
  return std::make_unique<SecretServiceKeychain>(bound);
}

Keychain& system_keychain() {
  static const std::unique_ptr<Keychain> keychain = make_secret_service_keychain();
  return *keychain;
}

}  // namespace brindlex
