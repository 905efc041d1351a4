#include "platform/serial.hpp"

#include <libserialport.h>

#include <fmt/format.h>

namespace serial {

core::Result<std::vector<std::string>> list_ports() {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    char* message = sp_last_error_message();
    std::string text = fmt::format("Ports série illisibles : {}", message ? message : "erreur inconnue");
    sp_free_error_message(message);
    return core::fail(std::move(text));
  }
  std::vector<std::string> names;
  for (sp_port** p = ports; *p; ++p) {
    if (const char* name = sp_get_port_name(*p)) names.emplace_back(name);
  }
  sp_free_port_list(ports);
  return names;
}

}  // namespace serial
