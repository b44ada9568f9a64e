#include "OrvanePlatform/SecretService/SecretServiceKeyStore.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      "com.brevik.orvane.apikey",
      SECRET_SCHEMA_NONE,
      {
          {"section", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &value;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

AttributesPtr attributesFor(std::string_view section) {
  std::string text(section);
  return AttributesPtr(secret_attributes_build(schema(), "section", text.c_str(), nullptr));
}

std::string describe(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// The service's absence shows up as one of the bus's own errors; anything else
// is an answer of a running service.
bool meansNoService(const GError* error) {
  if (error == nullptr) return false;
  if (error->domain == G_DBUS_ERROR) {
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error->code == G_DBUS_ERROR_NO_SERVER ||
           error->code == G_DBUS_ERROR_DISCONNECTED;
  }
  return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED;
}

bool meansLocked(const GError* error) {
  return error != nullptr && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
}

CredentialError errorFrom(const GError* error, std::string_view what) {
  std::string message = std::string(what) + ": " + describe(error);
  if (meansNoService(error)) return CredentialError::unavailable(std::move(message));
  if (meansLocked(error)) return CredentialError::locked(std::move(message));
  return CredentialError::failed(std::move(message));
}

void warnOnceAboutMissingService(const CredentialError& error) {
  static std::once_flag once;
  std::call_once(once, [&] {
    Log::app().warn("no Secret Service ({}); API keys stay in memory for this session and are not saved",
                    error.message);
  });
}

}  // namespace

SecretServiceKeyStore::~SecretServiceKeyStore() {
  if (service_ != nullptr) g_object_unref(service_);
  if (bus_ != nullptr) g_object_unref(bus_);
}

void SecretServiceKeyStore::disconnect() {
  if (service_ == nullptr) return;
  g_object_unref(service_);
  service_ = nullptr;
  if (bus_ != nullptr) g_object_unref(bus_);
  bus_ = nullptr;
  // libsecret keeps the service it made for the process; the next one must
  // be made on the new bus.
  secret_service_disconnect();
}

std::expected<SecretService*, CredentialError> SecretServiceKeyStore::service() {
  // The session bus went away (a restart, a crash): the service went with it.
  if (service_ != nullptr &&
      g_dbus_connection_is_closed(g_dbus_proxy_get_connection(G_DBUS_PROXY(service_)))) {
    Log::app().info("the session bus closed; the Secret Service is looked for again");
    disconnect();
  }
  if (service_ != nullptr) return service_;

  // GLib shares one session bus connection in the process, and libsecret
  // uses it. Out of the box that connection raises SIGTERM on the process
  // when the bus goes away; the application must outlive a bus restart, so
  // each connection it gets is told not to.
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr busError(raw);
  if (bus == nullptr) {
    auto error = CredentialError::unavailable("cannot reach the session bus: " + describe(busError.get()));
    warnOnceAboutMissingService(error);
    return std::unexpected(error);
  }
  // Held while the service lives: GLib keeps the shared connection only
  // while someone holds it, and libsecret must be handed this very one.
  std::unique_ptr<GDBusConnection, ObjectUnref> held(bus);
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  if (g_dbus_connection_is_closed(bus)) {
    auto error = CredentialError::unavailable("cannot reach the session bus: the connection is closed");
    warnOnceAboutMissingService(error);
    return std::unexpected(error);
  }

  raw = nullptr;
  SecretService* service = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr,
      &raw);
  ErrorPtr error(raw);
  if (service == nullptr) {
    // Tried again at the next call: a keyring may start later in the session.
    auto unavailable = CredentialError::unavailable("cannot reach the Secret Service: " + describe(error.get()));
    warnOnceAboutMissingService(unavailable);
    secret_service_disconnect();
    return std::unexpected(unavailable);
  }
  // The connection the service ended up on, should it be another one.
  g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), FALSE);
  service_ = service;
  bus_ = held.release();
  return service_;
}

std::expected<void, CredentialError> SecretServiceKeyStore::failedCall(const GError* error, std::string_view what) {
  CredentialError failure = errorFrom(error, what);
  // The bus or the service went away under the call: the next call connects
  // again rather than talk to what is gone.
  if (failure.code == CredentialError::Code::unavailable) disconnect();
  return std::unexpected(std::move(failure));
}

std::expected<std::optional<std::string>, CredentialError> SecretServiceKeyStore::read(std::string_view section) {
  std::lock_guard lock(mutex_);
  auto connected = service();
  if (!connected) return std::unexpected(connected.error());

  auto attributes = attributesFor(section);
  GError* raw = nullptr;
  // Locked items come back locked rather than unlocked through a prompt.
  std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
      *connected, schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return std::unexpected(failedCall(error.get(), "cannot search the keyring").error());

  bool sawLocked = false;
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) {
      sawLocked = true;
      continue;
    }
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) {
      return std::unexpected(CredentialError::failed("the keyring returned an item without its secret"));
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
  }
  if (sawLocked) return std::unexpected(CredentialError::locked("the keyring holding the API key is locked"));
  return std::optional<std::string>();
}

std::expected<void, CredentialError> SecretServiceKeyStore::write(std::string_view section, std::string_view secret) {
  std::lock_guard lock(mutex_);
  auto connected = service();
  if (!connected) return std::unexpected(connected.error());

  // Storing into a locked collection would make the service raise an unlock
  // prompt and hold this call until someone answers it.
  GError* raw = nullptr;
  std::unique_ptr<SecretCollection, ObjectUnref> collection(secret_collection_for_alias_sync(
      *connected, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  ErrorPtr aliasError(raw);
  if (aliasError) return failedCall(aliasError.get(), "cannot find the default keyring");
  if (!collection) return std::unexpected(CredentialError::failed("the Secret Service has no default keyring"));
  if (secret_collection_get_locked(collection.get())) {
    return std::unexpected(CredentialError::locked("the default keyring is locked"));
  }

  auto attributes = attributesFor(section);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  std::string label = "Orvane API key (" + std::string(section) + ")";
  raw = nullptr;
  gboolean stored = secret_service_store_sync(*connected, schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                              label.c_str(), value.get(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!stored) return failedCall(error.get(), "cannot store the API key");
  return {};
}

std::expected<void, CredentialError> SecretServiceKeyStore::remove(std::string_view section) {
  std::lock_guard lock(mutex_);
  auto connected = service();
  if (!connected) return std::unexpected(connected.error());

  auto attributes = attributesFor(section);
  GError* raw = nullptr;
  // False without an error means there was nothing to delete.
  secret_service_clear_sync(*connected, schema(), attributes.get(), nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return failedCall(error.get(), "cannot delete the API key");
  return {};
}

}  // namespace orvane
