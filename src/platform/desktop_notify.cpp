#include "platform/desktop_notify.hpp"

#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gio/gio.h>
#include <libnotify/notify.h>

#include "core/text.hpp"

namespace desktop_notify {

namespace {

// Errors that mean nobody is there to show it: no session bus, or no owner of the service name.
// Any other answer of the bus or of the service is a refusal.
bool service_missing(GError* error) {
  if (error->domain == G_DBUS_ERROR)
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error->code == G_DBUS_ERROR_FILE_NOT_FOUND ||
           error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_DISCONNECTED;
  if (g_dbus_error_is_remote_error(error)) return false;
  return error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR;
}

// Whether the service reads markup in the body (then "<" and "&" must travel escaped to show).
bool body_markup() {
  GList* caps = notify_get_server_caps();
  bool found = false;
  for (GList* c = caps; c; c = c->next)
    if (c->data && std::string_view(static_cast<const char*>(c->data)) == "body-markup") found = true;
  g_list_free_full(caps, g_free);
  return found;
}

std::string escaped(const std::string& text) {
  gchar* out = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(out);
  g_free(out);
  return result;
}

std::string error_text(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message ? std::string(error->message) : std::string();
}

}  // namespace

core::Status show(std::string_view title, std::string_view body, std::string_view picture) {
  static std::once_flag init;
  std::call_once(init, [] { notify_init(std::string(kAppName).c_str()); });

  // D-Bus carries UTF-8 only: a malformed sequence becomes U+FFFD instead of losing the whole text.
  const std::string summary = core::sanitize_utf8(title), icon = core::sanitize_utf8(picture);
  std::string text = core::sanitize_utf8(body);
  if (body_markup()) text = escaped(text);
  NotifyNotification* notification =
      notify_notification_new(summary.c_str(), text.c_str(), icon.empty() ? nullptr : icon.c_str());
  notify_notification_set_app_name(notification, std::string(kAppName).c_str());
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (shown) return {};

  const bool missing = error && service_missing(error);  // before the remote error's name is stripped
  std::string message = error ? error_text(error) : std::string();
  if (error) g_error_free(error);
  if (missing) return core::fail(fmt::format("{} indisponible ({})", kServiceName, message));
  if (message.empty()) return core::fail("échec");
  return core::fail(std::move(message));
}

}  // namespace desktop_notify
