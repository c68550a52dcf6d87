/*
 * Stores and looks up one secret in the desktop keyring through libsecret's synchronous calls,
 * found by the attribute purpose=page-secrets. Each call first needs a session bus address, then
 * runs under with_deadline, where a watchdog thread cancels the blocking call once the time limit
 * passes.
 */
#include "veyra/platform/keyring.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace veyra::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema schema{};
    schema.name = "com.ondrel.ai.PageSecrets";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The entry with a null name ends libsecret's attribute list.
    schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  return &s;
}

// Runs a blocking keyring call, cancelling it after the time limit.
template <class F>
auto with_deadline(int timeout_ms, F call) {
  GCancellable* cancel = g_cancellable_new();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // The watchdog cancels only if done is still false when the wait times out, so the blocking call
  // returns with a cancellation error.
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done; })) g_cancellable_cancel(cancel);
  });
  auto result = call(cancel);
  {
    // done is set under the mutex so the watchdog's predicate cannot miss it between checking and
    // sleeping.
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  // Joining before the unref keeps the watchdog from cancelling a freed cancellable.
  watchdog.join();
  g_object_unref(cancel);
  return result;
}

bool session_bus_present() {
  const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  // An unset or empty variable both count as no bus.
  return bus && *bus;
}

}  // namespace

Expected<std::optional<std::string>> SecretServiceKeyring::lookup() {
  // Never start a session bus on the user's behalf.
  if (!session_bus_present()) return make_error("no session bus");
  return with_deadline(timeout_ms_, [](GCancellable* cancel) -> Expected<std::optional<std::string>> {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), cancel, &error, "purpose", "page-secrets", nullptr);
    if (error) {
      std::string text = error->message;
      g_error_free(error);
      return make_error(text);
    }
    // A null value with no error means nothing is stored, which is an empty optional rather than
    // an error.
    if (!value) return std::optional<std::string>();
    std::string out(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
  });
}

Status SecretServiceKeyring::store(const std::string& key_text) {
  if (!session_bus_present()) return make_error("no session bus");
  return with_deadline(timeout_ms_, [&](GCancellable* cancel) -> Status {
    GError* error = nullptr;
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Veyra page secrets key", key_text.c_str(),
                                   cancel, &error, "purpose", "page-secrets", nullptr);
    if (error) {
      std::string text = error->message;
      g_error_free(error);
      return make_error(text);
    }
    // A false result can come without a GError.
    if (!ok) return make_error("the keyring did not store the key");
    return {};
  });
}

}  // namespace veyra::platform
