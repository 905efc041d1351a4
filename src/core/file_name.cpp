#include "core/file_name.hpp"

#include "core/text.hpp"

namespace core {

namespace {

bool replaced(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return true;
  // Bidirectional controls, which make a name show other than it is.
  if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
    return true;
  switch (cp) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*': return true;
    default: return false;
  }
}

// The longest prefix of at most `limit` bytes that ends on a character boundary (valid UTF-8 input).
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string safe_file_name(std::string_view name, std::string_view fallback) {
  std::string clean;
  clean.reserve(name.size());
  for (const char32_t cp : decode_utf8(name)) append_utf8(clean, replaced(cp) ? U'_' : cp);

  std::string out(trim(clean));
  if (out.size() > MAX_FILE_NAME_BYTES) {
    // Keep an extension of up to 16 bytes so the kind of file survives the cut.
    const auto dot = out.rfind('.');
    const std::string_view ext =
        dot != std::string::npos && out.size() - dot <= 16 ? std::string_view(out).substr(dot) : std::string_view{};
    std::string cut(
        trim(cut_utf8(std::string_view(out).substr(0, out.size() - ext.size()), MAX_FILE_NAME_BYTES - ext.size())));
    out = cut + std::string(ext);
  }
  if (out.find_first_not_of('.') == std::string::npos) return std::string(fallback);
  return out;
}

}  // namespace core
