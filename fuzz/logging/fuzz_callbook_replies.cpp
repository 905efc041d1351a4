// Any reply body a callbook source may get (XML, JSON, HTML, anything), read by every reader as
// the sources read it: no crash, every text valid UTF-8, names in their cleaned form, locators
// upper-case.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/text.hpp"
#include "core/text_case.hpp"
#include "logging/callbook.hpp"
#include "logging/callbook_providers.hpp"

namespace {

// Aborting is what makes a broken rule a finding, since libFuzzer saves the input when the process
// dies. The text is printed with an explicit length because a string_view need not end in a zero
// byte.
void check(bool ok, const char* what, std::string_view text) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n%.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
  }
}

// Checks the alternative the answer holds. A failure must explain itself, a result must carry
// data, and an answer that is neither passes unchecked.
void check_answer(const callbook::CallbookAnswer& answer) {
  if (const auto* f = std::get_if<callbook::Failure>(&answer)) {
    check(core::is_valid_utf8(f->text), "failure in UTF-8", f->text);
    check(!f->text.empty(), "failure text", f->text);
    return;
  }
  const auto* r = std::get_if<callbook::CallbookResult>(&answer);
  if (!r) return;
  for (const std::string* t : {&r->name, &r->qth, &r->grid, &r->country, &r->source})
    check(core::is_valid_utf8(*t), "field in UTF-8", *t);
  // The source does not count as data: a result with nothing but its source filled in is still
  // empty and fails here.
  check(!(r->name.empty() && r->qth.empty() && r->grid.empty() && r->country.empty()), "an empty result", r->source);
  check(r->grid == text_case::to_upper(r->grid), "locator upper-case", r->grid);
  // The reader's own name may hold several words. The one-word rule applies to what clean_title
  // makes of it, which may also be empty.
  const std::string name = callbook::clean_title(r->name);
  check(core::is_valid_utf8(name) && name.find(' ') == std::string::npos, "a cleaned name is one word", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // What http_get hands over: the body read as UTF-8.
  const std::string body = core::sanitize_utf8(std::string_view(reinterpret_cast<const char*>(data), size));

  if (auto doc = callbook::parse_xml(body)) {
    check_answer(callbook::read_qrz_reply(*doc));
    // Not every document has these elements, so this also exercises the lookup of missing names.
    // On failure the name asked for is printed, not the text found.
    for (const char* name : {"Key", "Error", "Message", "session_id", "error"})
      check(core::is_valid_utf8(callbook::xml_text(*doc, name)), "XML text in UTF-8", name);
  } else {
    check(core::is_valid_utf8(doc.error()), "XML failure in UTF-8", doc.error());
  }
  check_answer(callbook::read_hamqth_reply(body));
  check_answer(callbook::read_hamdb_reply(body));
  // Kept in a variable because it is checked twice: by the common rules, then for the fixed
  // country, which applies only when the answer is a result.
  const auto callook = callbook::read_callook_reply(body);
  check_answer(callook);
  if (const auto* r = std::get_if<callbook::CallbookResult>(&callook))
    check(r->country == "United States", "Callook's country", r->country);

  const std::string name = callbook::scrape_name(body);
  // An empty name means that none was found and is accepted. Otherwise the length is counted in
  // characters, not bytes: a lone "É" takes two bytes but counts as one and fails.
  if (!name.empty()) {
    check(core::is_valid_utf8(name), "page name in UTF-8", name);
    check(core::char_count(name) >= 2 && name.find(' ') == std::string::npos, "page name one word", name);
  }
  return 0;
}
