// Any bytes as the release API's answer (the latest release or the list): read, taken apart and
// counted without a crash; a release read from it keeps the reader's rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"
#include "logging/update_check.hpp"

namespace {

// Prints only the rule that broke and aborts, so that libFuzzer keeps the input.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// An empty text counts as trimmed, so fields that must not be empty are tested for that
// separately.
bool trimmed(std::string_view text) { return core::trim(text) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto value = update_check::read_json(body);
  if (!value) {
    // The text is compared whole, so nothing from the answer, such as a parser's detail, can
    // appear in it.
    check(value.error() == "réponse illisible (JSON invalide)", "one text for an unreadable answer");
    return 0;
  }
  // Valid JSON need not be a release. In that case these checks are skipped and the totals below
  // still run.
  if (const auto release = update_check::parse_release(*value)) {
    check(!release->tag.empty() && trimmed(release->tag), "tag not empty, trimmed");
    check(!release->name.empty() && trimmed(release->name), "name not empty, trimmed");
    check(trimmed(release->body) && trimmed(release->html_url), "body and address trimmed");
    if (release->asset) {
      // The ending is compared in lower case, so "Setup.EXE" is accepted.
      const std::string lower = core::to_lower_ascii(release->asset->name);
      check(lower.ends_with(".exe") || lower.ends_with(".zip"), "asset is an exe or a zip");
    }
    check(core::char_count(update_check::release_notes(release->body)) <= 320, "notes cut at 320 characters");
    (void)update_check::is_newer(release->tag, update_check::kRunningVersion);
  }
  const auto totals = update_check::release_totals(*value);
  // Elements count even when they are not releases: [1,2] gives 2, while an object, even a valid
  // release, gives 0.
  check(totals.second == (value->is_array() ? value->size() : 0), "one release per element");
  (void)update_check::downloads_line(totals);
  return 0;
}
