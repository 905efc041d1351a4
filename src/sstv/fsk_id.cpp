#include "sstv/fsk_id.hpp"

#include "core/text.hpp"

namespace fsk_id {

std::string upper_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto cp = core::next_code_point(text, pos);
    if (!cp) {
      out.append(text.substr(start, pos - start));
      continue;
    }
    const char32_t c = *cp;
    if (c >= U'a' && c <= U'z') {
      out.push_back(static_cast<char>(c - 32));
      continue;
    }
    const char* special = nullptr;
    switch (c) {
      case U'\u00DF': special = "SS"; break;
      case U'\u0131': special = "I"; break;
      case U'\u017F': special = "S"; break;
      case U'\u0149': special = "\u02BCN"; break;
      case U'\u01F0': special = "J\u030C"; break;
      case U'\u1E96': special = "H\u0331"; break;
      case U'\u1E97': special = "T\u0308"; break;
      case U'\u1E98': special = "W\u030A"; break;
      case U'\u1E99': special = "Y\u030A"; break;
      case U'\u1E9A': special = "A\u02BE"; break;
      case U'\uFB00': special = "FF"; break;
      case U'\uFB01': special = "FI"; break;
      case U'\uFB02': special = "FL"; break;
      case U'\uFB03': special = "FFI"; break;
      case U'\uFB04': special = "FFL"; break;
      case U'\uFB05': special = "ST"; break;
      case U'\uFB06': special = "ST"; break;
      default: break;
    }
    if (special)
      out += special;
    else
      out.append(text.substr(start, pos - start));
  }
  return out;
}

bool is_valid_callsign(std::string_view text) {
  if (text.size() < 3 || text.size() > 12) return false;
  bool digit = false, letter = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c >= 'A' && c <= 'Z')
      letter = true;
    else if (c != '/')
      return false;
  }
  return digit && letter;
}

std::optional<std::string> normalize_callsign(std::string_view text) {
  std::string call = upper_full(core::trim(text));
  if (!is_valid_callsign(call)) return std::nullopt;
  return call;
}

std::optional<std::vector<std::uint8_t>> callsign_frame(std::string_view text) {
  const auto call = normalize_callsign(text);
  if (!call) return std::nullopt;
  std::vector<std::uint8_t> frame;
  frame.reserve(call->size() + 3);
  frame.push_back(FRAME_START);
  std::uint8_t check = 0;
  for (const char c : *call) {
    const auto b = static_cast<std::uint8_t>(c - 0x20);
    frame.push_back(b);
    check ^= b;
  }
  frame.push_back(FRAME_END);
  frame.push_back(check);
  return frame;
}

std::optional<std::vector<double>> encode_callsign(std::string_view text) {
  const auto frame = callsign_frame(text);
  if (!frame) return std::nullopt;
  std::vector<double> tones;
  tones.reserve(frame->size() * 6);
  for (const std::uint8_t b : *frame)
    for (int bit = 0; bit < 6; ++bit) tones.push_back((b >> bit) & 1 ? MARK_HZ : SPACE_HZ);
  return tones;
}

}  // namespace fsk_id
