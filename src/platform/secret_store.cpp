#include "platform/secret_store.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

namespace secret_store {

core::Result<std::optional<std::string>> MemoryStore::lookup(std::string_view key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

core::Status MemoryStore::store(std::string_view key, std::string_view value) {
  entries_.insert_or_assign(std::string(key), std::string(value));
  return {};
}

core::Status MemoryStore::remove(std::string_view key) {
  const auto it = entries_.find(key);
  if (it != entries_.end()) entries_.erase(it);
  return {};
}

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"org.quelmar.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// GLib's message says what failed on the bus; it never holds the value.
std::string take_error(GError* error) {
  std::string text = "Trousseau : ";
  text += error && error->message ? error->message : "erreur inconnue";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

core::Result<std::optional<std::string>> SecretServiceStore::lookup(std::string_view key) {
  const auto it = known_.find(key);
  if (it != known_.end()) return it->second;
  const std::string k(key);
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "application", kApplication.data(), "key",
                                             k.c_str(), nullptr);
  if (error) return core::fail(take_error(error));
  std::optional<std::string> result;
  if (value) {
    result = std::string(value);
    secret_password_free(value);
  }
  known_.insert_or_assign(k, result);
  return result;
}

core::Status SecretServiceStore::store(std::string_view key, std::string_view value) {
  const auto it = known_.find(key);
  if (it != known_.end() && it->second && *it->second == value) return {};
  const std::string k(key);
  const std::string v(value);
  const std::string label = "Quelmar : " + k;
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                                 &error, "application", kApplication.data(), "key", k.c_str(), nullptr);
  if (error || !ok) {
    known_.erase(k);
    return core::fail(take_error(error));
  }
  known_.insert_or_assign(k, std::optional<std::string>(v));
  return {};
}

core::Status SecretServiceStore::remove(std::string_view key) {
  const auto it = known_.find(key);
  if (it != known_.end() && !it->second) return {};
  const std::string k(key);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "application", kApplication.data(), "key", k.c_str(), nullptr);
  if (error) {
    known_.erase(k);
    return core::fail(take_error(error));
  }
  known_.insert_or_assign(k, std::optional<std::string>());
  return {};
}

namespace {

bool is_socket(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether a session bus is there to be asked. Without one, the bus library would start one itself
// (dbus-launch), and with it a keyring daemon, both of which outlive the program.
bool session_bus_reachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    // The library's default when no address is given: the per-user bus of the runtime folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && is_socket(std::string(runtime) + "/bus");
  }
  // Entries "transport:key=value,…" separated by ";": a socket path that is there, or any transport
  // that cannot be checked from here, is worth asking; a launch never is.
  std::string_view rest(address);
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    const std::string_view entry = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    if (entry.empty() || entry.starts_with("autolaunch:")) continue;
    if (!entry.starts_with("unix:")) return true;
    std::string_view params = entry.substr(5);
    bool has_path = false;
    while (!params.empty()) {
      const auto comma = params.find(',');
      const std::string_view param = params.substr(0, comma);
      params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 1);
      if (param.starts_with("path=")) {
        has_path = true;
        if (is_socket(std::string(param.substr(5)))) return true;
      }
    }
    if (!has_path) return true;  // abstract names, runtime=yes: left to the library
  }
  return false;
}

}  // namespace

Opened open() {
  if (!session_bus_reachable())
    return {std::make_unique<MemoryStore>(), std::string(kMemoryOnlyNotice) + " (pas de bus de session D-Bus)"};
  auto service = std::make_unique<SecretServiceStore>();
  // A lookup of a key that is never stored reaches the service without unlocking or prompting.
  auto probe = service->lookup("-");
  if (probe) return {std::move(service), {}};
  std::string reason = probe.error();
  constexpr std::string_view prefix = "Trousseau : ";
  if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
  std::string notice(kMemoryOnlyNotice);
  notice += " (" + reason + ")";
  return {std::make_unique<MemoryStore>(), std::move(notice)};
}

}  // namespace secret_store
