// Hostile received objects: a name, a label and bytes from the air through the saved names, the
// object and part writes and the joining of parts, in a folder of its own. Nothing may be written
// outside "recues" and "recues/parties", and every saved name is a bare one within 255 bytes.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "workshop/rx_objects.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& root() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("quelmar-fuzz-objects-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root(), ec);
    });
    return p;
  }();
  return path;
}

// A length byte, then that many bytes (fewer at the end).
std::string_view take(std::string_view& in) {
  if (in.empty()) return {};
  const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(in[0]), in.size() - 1);
  const std::string_view out = in.substr(1, n);
  in.remove_prefix(1 + n);
  return out;
}

bool bare(const std::string& name) {
  return !name.empty() && name.size() <= drm_workshop::kMaxSavedNameBytes && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view name = take(in);
  const std::string_view label = take(in);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
  const fs::path received = root() / "recues";
  const fs::path parts = received / std::string(drm_workshop::kPartsFolder);

  const auto names = drm_workshop::object_names(name, label, core::DateTime{2026, 12, 15, 13, 2, 29});
  if (!bare(names.saved_name) || !bare(names.saved_stem + ".png")) std::abort();
  if (const auto part = drm_workshop::parse_part_name(name)) {
    const std::string stored = drm_workshop::part_file_name(names.sender, name);
    // A part name is kept whole (its number ends it): one too long for a file name fails to write.
    const bool too_long = stored.size() > drm_workshop::kMaxSavedNameBytes;
    if (!too_long && !bare(stored)) std::abort();
    if (stored.find_first_of(std::string("/\\\0", 3)) != std::string::npos) std::abort();
    if (drm_workshop::write_received(parts, stored, bytes) && too_long) std::abort();
    const auto read = drm_workshop::read_parts(parts, names.sender, part->base);
    if (read.complete && read.bytes.size() < 2) std::abort();
  } else {
    (void)drm_workshop::write_received(received, names.saved_name, bytes);
    (void)drm_workshop::is_voice_message(bytes);
  }

  // Only the two folders hold files; clear them so memory and disk stay bounded.
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    const fs::path folder = entry.path().parent_path();
    if (entry.is_directory() ? (entry.path() != received && entry.path() != parts)
                             : (folder != received && folder != parts))
      std::abort();
  }
  fs::remove_all(received);
  return 0;
}
