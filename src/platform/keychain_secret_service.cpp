// The Secret Service (gnome-keyring, KWallet) through libsecret.
#if !defined(__APPLE__)

#include "platform/keychain.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <string>

namespace zp::platform {
namespace {

// Items are found by service and account alone, so that one stored under the
// same attributes by another tool (secret-tool) serves as well.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "org.zemtalphone.Password";
    x.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

Error take_error(GError* error, const char* fallback) {
  Error out(error != nullptr && error->message != nullptr ? error->message : fallback);
  if (error != nullptr) g_error_free(error);
  return out;
}

class SecretServiceKeychain final : public Keychain {
 public:
  SecretServiceKeychain() { keep_running_when_the_bus_closes(); }
  ~SecretServiceKeychain() override { secret_service_disconnect(); }

  Result<std::optional<std::string>> read_password(std::string_view service,
                                                   std::string_view account) override {
    keep_running_when_the_bus_closes();
    const std::string s(service), a(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                                a.c_str(), nullptr);
    if (error != nullptr) return fail(take_error(error, "lookup failed"));
    if (secret == nullptr) return std::optional<std::string>();
    std::optional<std::string> out(secret);
    secret_password_free(secret);  // wipes it
    return out;
  }

  Result<void> write_password(std::string_view service, std::string_view account,
                              std::string_view password) override {
    keep_running_when_the_bus_closes();
    const std::string s(service), a(account), p(password);
    const std::string label = fmt::format("{} {}", s, a);
    GError* error = nullptr;
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), p.c_str(), nullptr,
                                   &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (!ok || error != nullptr) return fail(take_error(error, "store failed"));
    return {};
  }

  Result<void> delete_password(std::string_view service, std::string_view account) override {
    keep_running_when_the_bus_closes();
    const std::string s(service), a(account);
    GError* error = nullptr;
    // FALSE without an error: there was nothing to delete.
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                               nullptr);
    if (error != nullptr) return fail(take_error(error, "delete failed"));
    return {};
  }

 private:
  // GLib ends the whole process when its shared session-bus connection
  // closes (the session ending under us, a restarted bus): a phone must keep
  // running and simply find no keychain.
  static void keep_running_when_the_bus_closes() {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
  }
};

}  // namespace

std::unique_ptr<Keychain> system_keychain() { return std::make_unique<SecretServiceKeychain>(); }

}  // namespace zp::platform

#endif
