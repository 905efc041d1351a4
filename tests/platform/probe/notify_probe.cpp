// The desktop-notification tests' child program, so that each case has its own bus connection.
//   notify_probe show TITLE BODY PICTURE   prints "ok" or "erreur:" and the text
//   notify_probe refuse MESSAGE            owns the notification service name and refuses every
//                                          notification with MESSAGE; prints "prêt" once it owns it
//   notify_probe accept CAPS FILE          the same, with the capabilities CAPS (comma-separated),
//                                          accepting every notification and writing its summary,
//                                          a line feed and its body to FILE
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/desktop_notify.hpp"

namespace {

// The argument types here must agree with what on_call reads and returns, since GDBus checks calls
// and replies against them. No property is declared, so the vtable in serve needs only the method
// handler.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

std::string refusal;
// Refuse mode announces this default; accept mode replaces it with the list from its command line.
std::vector<std::string> capabilities = {"body"};
std::string record;  // empty: every notification refused

// Called from the main loop for each method call. Every branch answers the invocation exactly
// once, which also gives up ownership of it. CloseNotification has no branch of its own and gets
// the refusal error, as does Notify while record is empty.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "GetCapabilities") {
    std::vector<const gchar*> caps;
    for (const auto& c : capabilities) caps.push_back(c.c_str());
    // The ^as format reads a null-terminated array of strings. The pointers borrow from
    // capabilities, which stays unchanged while serving.
    caps.push_back(nullptr);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps.data()));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "refus", "test", "1", "1.2"));
  } else if (name == "Notify" && !record.empty()) {
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // Arguments 3 and 4 of Notify are the summary and the body. "&s" lends pointers into
    // parameters, so they must not be freed or kept after the call.
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    // The file is written and closed before the reply goes out, so a client that has its answer
    // can read it at once. Each notification overwrites the one before.
    std::ofstream(record, std::ios::binary) << summary << '\n' << body;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                               refusal.c_str());
  }
}

// Returns 1 without a session bus; otherwise it serves until the process is ended from outside, as
// nothing quits the loop.
int serve(const char* message) {
  refusal = message;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::printf("erreur:%s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so that whoever sees the name owned also finds the
  // object behind it.
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("prêt\n");
        // Standard output to a pipe is buffered and the loop never returns, so without the flush a
        // waiting parent would not see the line.
        std::fflush(stdout);
      },
      nullptr, nullptr, nullptr);
  g_main_loop_run(loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "refuse" && argc == 3) return serve(argv[2]);
  if (mode == "accept" && argc == 4) {
    capabilities.clear();
    const std::string caps = argv[2];
    // Splits at commas: "body,actions" gives "body" (at becomes 5), then "actions" (at becomes 13,
    // past the size of 12, and the loop ends). Because of the <=, an empty text gives one empty
    // capability instead of none.
    for (std::size_t at = 0; at <= caps.size();) {
      const std::size_t comma = std::min(caps.find(',', at), caps.size());
      capabilities.push_back(caps.substr(at, comma - at));
      at = comma + 1;
    }
    // A non-empty path is what makes on_call accept, so it is set before serving; the refusal text
    // is then left empty.
    record = argv[3];
    return serve("");
  }
  if (mode != "show" || argc != 5) return 2;
  const auto shown = desktop_notify::show(argv[2], argv[3], argv[4]);
  if (shown)
    std::printf("ok\n");
  else
    std::printf("erreur:%s\n", shown.error().c_str());
  // A failed notification also exits with 0: the caller has to read the printed line to tell the
  // two apart.
  return 0;
}
