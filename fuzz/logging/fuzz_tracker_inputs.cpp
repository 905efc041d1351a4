// What comes in from beside the program: a datagram on the tracker's reply socket (first byte 0)
// or a sibling program's settings file, parsed (first byte 1) or as the import reads its bytes
// (first byte 3). No crash, no exception; a reply counts only for the request asked, its texts valid
// UTF-8 and its locator upper-case; credentials are set trimmed and never blank, at most four of them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/text_case.hpp"
#include "logging/sibling_credentials.hpp"
#include "logging/tracker_link.hpp"
#include "shell/credential_import.hpp"

namespace {

constexpr std::string_view kRequestId = "Q1ABC-1798389758000";

void check(bool ok, const char* what, std::string_view text) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n%.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
  }
}

void reply(std::string_view datagram) {
  const auto answer = tracker_link::read_reply(datagram, kRequestId);
  if (const auto* f = std::get_if<callbook::Failure>(&answer)) {
    check(!f->text.empty() && core::is_valid_utf8(f->text), "failure text", f->text);
    return;
  }
  const auto* r = std::get_if<callsign::CallbookResult>(&answer);
  if (!r) return;
  // The id may come escaped; what counts is the string it decodes to.
  const auto parsed = nlohmann::json::parse(datagram, nullptr, false);
  const auto member = [&parsed](const char* name) {
    return parsed.is_object() && parsed.contains(name) ? parsed[name] : nlohmann::json();
  };
  check(member("request_id") == std::string(kRequestId) && member("type") == "callbook_result",
        "a result for another request", datagram);
  check(!(r->name.empty() && r->qth.empty() && r->grid.empty() && r->country.empty()), "an empty result", datagram);
  check(r->source.starts_with("Tracker · "), "source", r->source);
  check(text_case::to_upper(r->grid) == r->grid, "locator upper-case", r->grid);
  for (const auto* text : {&r->name, &r->qth, &r->grid, &r->country})
    check(core::is_valid_utf8(*text) && core::trim(*text) == *text, "trimmed UTF-8", *text);
  check(core::is_valid_utf8(r->source), "source in UTF-8", r->source);
}

void settings(std::string_view text, bool as_file) {
  station::Credentials c;
  c.qrz_user = c.qrz_password = c.hamqth_user = c.hamqth_password = "kept";
  int count = 0;
  if (as_file) {
    count = quelmar::main::read_sibling_settings(c, text);
  } else {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return;
    count = callbook::credentials_from_sibling_json(c, value);
  }
  check(count >= 0 && count <= 4, "count", text);
  int changed = 0;
  for (const auto* field : {&c.qrz_user, &c.qrz_password, &c.hamqth_user, &c.hamqth_password}) {
    check(!field->empty() && core::trim(*field) == *field, "a field set trimmed and not blank", *field);
    changed += *field != "kept";
  }
  check(changed <= count, "every change counted", text);
  check(!c.auto_lookup, "auto untouched", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    settings(input, (data[0] & 2) != 0);
  else
    reply(input);
  return 0;
}
