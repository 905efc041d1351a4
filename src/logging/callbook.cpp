/*
 * Finds out who holds a callsign by asking a list of sources in turn and merging what they say.
 * lookup reduces the text to a base call, refuses a malformed one, builds the providers and gives
 * them to run_chain. There clean_title decides the course: only a name that survives its clean-up
 * ends the chain early. The sources run one after another on the calling thread, which is why
 * lookup_thread exists as the body of a separate one.
 */
#include "logging/callbook.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/text_case.hpp"
#include "logging/callbook_providers.hpp"
#include "logging/online_logbooks.hpp"

namespace callbook {

namespace {

// Compared with words already upper-cased and stripped at both ends, so "Dr." matches "DR". A
// hyphen inside a word stays, which is why "DIPL-ING" has an entry of its own.
constexpr std::array<std::string_view, 15> kTitles = {"DR",  "MR",  "MRS", "MS", "PROF", "ING", "DIPL", "DIPL-ING",
                                                      "MAG", "SIR", "REV", "FR", "M",    "MME", "MLLE"};

bool is_name_punctuation(char32_t c) {
  switch (c) {
    case U' ':
    case U'.':
    case U',':
    case U'-':
    case U'_':
    case U'/':
    case U'"':
    case U'\'':
    case U'«':
    case U'»':
    case U'(':
    case U')': return true;
    default: return false;
  }
}

// The views point into the storage behind `text`, which must outlive them.
std::vector<std::string_view> words_at_blanks(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::string_view w : core::split(text, ' '))
    if (!w.empty()) words.push_back(w);
  return words;
}

}  // namespace

std::string strip_name_punctuation(std::string_view text) {
  // Works on code points because "«" and "»" take two bytes each in UTF-8. Text made of
  // punctuation alone ends with begin equal to end and gives an empty string.
  const std::u32string cps = core::decode_utf8(text);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && is_name_punctuation(cps[begin])) ++begin;
  while (end > begin && is_name_punctuation(cps[end - 1])) --end;
  return core::encode_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

std::string clean_title(std::string_view name) {
  // Must stay alive while `text` and the words cut from it are in use, as they are views into it.
  const std::string joined = logbook::join_words(name);
  std::string_view text = joined;
  // With nothing behind the comma the whole text is kept: "DUPONT," loses its comma further down
  // and gives "Dupont".
  if (const auto comma = text.find(','); comma != std::string_view::npos) {
    const std::string_view given = core::trim(text.substr(comma + 1));
    if (!given.empty()) text = given;
  }
  std::vector<std::string> words;
  for (std::string_view w : words_at_blanks(text)) {
    std::string stripped = strip_name_punctuation(w);
    if (!stripped.empty()) words.push_back(std::move(stripped));
  }
  std::size_t first = 0;
  // Stops at the last word, so a title standing alone is kept as the name. "DR. ING. ANNA" skips
  // two words and leaves "ANNA".
  while (words.size() - first > 1 && std::ranges::find(kTitles, text_case::to_upper(words[first])) != kTitles.end())
    ++first;
  if (first == words.size()) return {};
  const std::string& word = words[first];
  if (word.find_first_of("0123456789") != std::string::npos) return {};
  // The first letter may take several bytes: for "élodie" pos becomes 2, so the cut does not fall
  // inside the "é".
  std::size_t pos = 0;
  (void)core::next_code_point(word, pos);
  return text_case::to_upper(std::string_view(word).substr(0, pos)) +
         text_case::to_lower(std::string_view(word).substr(pos));
}

CallbookAnswer answer_if_any(CallbookResult result) {
  if (result.name.empty() && result.qth.empty() && result.grid.empty() && result.country.empty()) return NoAnswer{};
  return result;
}

LookupOutcome run_chain(std::string_view base, std::span<const CallbookProvider> providers) {
  std::optional<CallbookResult> merged;
  std::vector<std::string> errors;
  for (const auto& provider : providers) {
    // Calling an empty std::function would throw, so a provider without one counts as not
    // answering.
    CallbookAnswer answer = provider.call ? provider.call() : CallbookAnswer{NoAnswer{}};
    if (const auto* failure = std::get_if<Failure>(&answer)) {
      errors.push_back(fmt::format("{} : {}", provider.label, failure->text));
      continue;
    }
    auto* found = std::get_if<CallbookResult>(&answer);
    if (!found) continue;
    // Cleaned before the test below: a source whose name field holds just a callsign ends up
    // without a name, and the chain goes on.
    found->name = clean_title(found->name);
    if (!merged) merged = *found;
    // The first non-empty value of each field wins. If one source gives the grid JN18 without a
    // name and the next gives "Jean", JN19 and Paris, the result is Jean, JN18 and Paris, with the
    // second source named.
    for (auto field : {&CallbookResult::qth, &CallbookResult::grid, &CallbookResult::country})
      if (((*merged).*field).empty()) (*merged).*field = (*found).*field;
    if (!found->name.empty()) {
      merged->name = std::move(found->name);
      merged->source = std::move(found->source);
      return *merged;
    }
  }
  // Reached when no source gave a usable name: the places found are returned with an empty name,
  // and the collected errors are dropped.
  if (merged) return *merged;
  if (!errors.empty()) return core::fail(core::join(errors, " | "));
  return core::fail(fmt::format("{} : inconnu des annuaires", base));
}

std::vector<CallbookProvider> chain_providers(const std::string& base, const station::Credentials& credentials,
                                              std::uint16_t tracker_port, const LookupSetup& setup) {
  // Each provider holds its own copies: the list may outlive the arguments.
  const http::ServiceEndpoints e = setup.endpoints;
  std::vector<CallbookProvider> list;
  list.push_back({std::string(kTrackerLabel), [base, tracker_port, tracker = setup.tracker] {
                    return tracker ? tracker(base, tracker_port) : CallbookAnswer{NoAnswer{}};
                  }});
  list.push_back({std::string(kQrzXmlLabel), [base, credentials, e] { return qrz_lookup(base, credentials, e); }});
  list.push_back({std::string(kHamqthLabel), [base, credentials, e] { return hamqth_lookup(base, credentials, e); }});
  list.push_back({std::string(kHamdbLabel), [base, e] { return hamdb_lookup(base, e); }});
  list.push_back({std::string(kCallookLabel), [base, e] { return callook_lookup(base, e); }});
  list.push_back({std::string(kQrzPageLabel), [base, e] { return scrape_qrz_page(base, e); }});
  list.push_back({std::string(kQrzcqPageLabel), [base, e] { return scrape_qrzcq_page(base, e); }});
  return list;
}

LookupOutcome lookup(std::string_view text, const station::Credentials& credentials, std::uint16_t tracker_port,
                     const LookupSetup& setup) {
  const std::string base = callsign::base_callsign(text);
  if (!callsign::callsign_syntax_ok(base)) return core::fail(fmt::format("{} : indicatif invalide", text));
  const auto providers = chain_providers(base, credentials, tracker_port, setup);
  auto outcome = run_chain(base, providers);
  if (!outcome) {
    // The sources hide their own secrets; this is the second line for the passwords and the key.
    const auto session = qrz_session();
    const logbook::Secrets secrets{credentials.qrz_password, credentials.hamqth_password,
                                   session ? std::string_view(session->key) : std::string_view()};
    return core::fail(secrets.hide(outcome.error()));
  }
  return outcome;
}

// All arguments are taken by value, so the thread does not depend on objects of whoever started
// it.
void lookup_thread(std::string text, station::Credentials credentials, std::uint16_t tracker_port,
                   core::Sender<LookupOutcome> sender, LookupSetup setup) {
  (void)sender.send(lookup(text, credentials, tracker_port, setup));
}

}  // namespace callbook
