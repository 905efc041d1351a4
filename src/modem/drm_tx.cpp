#include "modem/drm_tx.hpp"

#include <fmt/format.h>

namespace drm_tx {

std::string rs_file_name(std::string_view name, std::uint64_t level) {
  if (level == 0 || name == "bsr.bin") return std::string(name);
  return fmt::format("{}.rs{}", name.substr(0, name.rfind('.')), level);
}

std::string_view rs_extension_tag(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace drm_tx
