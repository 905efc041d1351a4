// Desktop notifications through the session's notification service (libnotify over D-Bus): the
// system channel of the notification worker. Title, body and picture travel as D-Bus values, never
// through a shell or a command line.
//
//   auto shown = desktop_notify::show("Passage ISS", "AOS dans 5 min", "/…/best.png");
//   if (!shown) line = shown.error();   // "Service de notifications indisponible (…)", …
#pragma once

#include <string_view>

#include "core/result.hpp"

namespace desktop_notify {

// The name of the service in "{} indisponible ({})".
#ifdef _WIN32
inline constexpr std::string_view kServiceName = "PowerShell";
#else
inline constexpr std::string_view kServiceName = "Service de notifications";
#endif

inline constexpr std::string_view kAppName = "Quelmar";

// Shows one notification and waits for the service's answer. `picture` (empty: none) is the
// notification's icon. The texts show as given: the body is escaped for a service that reads markup
// in it, and malformed UTF-8 becomes U+FFFD. No service on the bus, or no bus: "{} indisponible
// ({})" with kServiceName and the D-Bus error text; a service that refuses: its error text, "échec"
// when it gives none.
// Not thread-safe: one thread sends every notification of the process.
core::Status show(std::string_view title, std::string_view body, std::string_view picture);

}  // namespace desktop_notify
