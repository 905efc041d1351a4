/*
 * Reads and writes the X clipboard by running the xclip program, and turns a copied list of files
 * into local paths. Reads first ask which types are offered, then fetch the wanted one; text and
 * file lists are thin layers over that path. No state is kept between calls, and each run of xclip
 * is limited to five seconds.
 */
#include "platform/clipboard.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/file.hpp"
#include "platform/process.hpp"

namespace clipboard {
namespace {

// Clipboard contents are outside input: the largest accepted is a little over the picture caps.
constexpr std::size_t kMaxContent = (std::size_t{256} << 20) + 64;

core::Result<std::string> xclip_out(std::string_view type) {
  process::RunOptions options;
  options.max_output = kMaxContent;
  options.timeout = std::chrono::seconds(5);
  auto out = process::run({"xclip", "-selection", "clipboard", "-o", "-t", std::string(type)}, options);
  if (!out) {
    // The failure to launch is recognised by comparing error texts, so this depends on
    // process::run reporting a missing program with exactly core::errno_text(ENOENT).
    if (out.error() == core::errno_text(ENOENT)) return core::fail(std::string(kNoXclip));
    return core::fail(fmt::format("Presse-papiers illisible : {}", out.error()));
  }
  if (out->status != 0) return core::fail(fmt::format("Le presse-papiers ne contient pas de {}", type));
  // The explicit move avoids copying contents that may reach hundreds of megabytes.
  return std::move(out->out);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

core::Result<std::vector<std::string>> targets() {
  auto out = xclip_out("TARGETS");
  if (!out) return core::fail(out.error());
  std::vector<std::string> list;
  std::size_t start = 0;
  while (start < out->size()) {
    // A last line without a newline ends at size(), because find() then returns npos. For
    // "TARGETS\nUTF8_STRING\n" the ends are 7 and 19, and start reaches 20, the size, which stops
    // the loop.
    const auto end = std::min(out->find('\n', start), out->size());
    if (end > start) list.push_back(out->substr(start, end - start));
    start = end + 1;
  }
  return list;
}

// Some owners (xclip among them) answer every request with the one thing they hold, so the type
// must be among those offered before it is asked for.
core::Result<std::string> read(std::string_view type) {
  // A read therefore runs xclip twice and can take up to two time-outs. The owner may change in
  // between, so the second run can still fail.
  auto offered = targets();
  if (!offered) return core::fail(offered.error());
  if (std::find(offered->begin(), offered->end(), type) == offered->end())
    return core::fail(fmt::format("Le presse-papiers ne contient pas de {}", type));
  return xclip_out(type);
}

core::Status write(std::string_view type, std::string bytes) {
  process::RunOptions options;
  options.input = std::move(bytes);
  options.capture = false;  // xclip leaves a child serving the selection with our output
  options.timeout = std::chrono::seconds(5);
  auto out = process::run({"xclip", "-selection", "clipboard", "-i", "-t", std::string(type)}, options);
  if (!out) {
    if (out.error() == core::errno_text(ENOENT)) return core::fail(std::string(kNoXclip));
    return core::fail(fmt::format("Presse-papiers inaccessible : {}", out.error()));
  }
  if (out->status != 0) return core::fail("Presse-papiers inaccessible (pas d’affichage X ?)");
  return {};
}

core::Result<std::string> text() { return read("UTF8_STRING"); }
core::Status set_text(std::string text) { return write("UTF8_STRING", std::move(text)); }

// Lines that are not usable local file URIs are skipped rather than reported, so the result may be
// shorter than the list, or empty.
std::vector<std::filesystem::path> parse_uri_list(std::string_view text) {
  std::vector<std::filesystem::path> files;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    constexpr std::string_view kScheme = "file://";
    if (line.substr(0, kScheme.size()) != kScheme) continue;
    line.remove_prefix(kScheme.size());
    // After the scheme, "/tmp/a" has its slash at 0 and an empty host, while "localhost/tmp/a" has
    // it at 9. Files on other hosts are skipped, as their paths mean nothing here.
    const auto slash = line.find('/');
    if (slash == std::string_view::npos) continue;
    const auto host = line.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;
    std::string path;
    bool ok = true;
    for (std::size_t i = slash; i < line.size() && ok; ++i) {
      if (line[i] != '%') {
        path += line[i];
        continue;
      }
      // Both digits must lie inside the line; a cut-off escape such as "%4" gives -1 and rejects
      // the entry.
      const int hi = i + 2 < line.size() ? hex_value(line[i + 1]) : -1;
      const int lo = i + 2 < line.size() ? hex_value(line[i + 2]) : -1;
      // "%00" is refused too, since a null byte would end the path early in system calls.
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
        ok = false;
        break;
      }
      // "%20" gives 2 * 16 + 0 = 32, a space. Bytes are appended one by one, so a multi-byte UTF-8
      // character is rebuilt from its successive escapes.
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (ok) files.emplace_back(path);
  }
  return files;
}

core::Result<std::vector<std::filesystem::path>> file_list() {
  auto out = read("text/uri-list");
  if (!out) return core::fail(out.error());
  return parse_uri_list(*out);
}

}  // namespace clipboard
