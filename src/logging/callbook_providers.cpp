/*
 * Asks the web callbooks over HTTP and turns each reply into a CallbookAnswer. A source function
 * builds the address, fetches it and hands the reply to a reader for XML or JSON, or to
 * scrape_name for a public page; the readers do no network access themselves. A callsign the
 * source does not know becomes NoAnswer, while trouble with the request or the reply becomes
 * Failure. Only QRZ keeps state between lookups: a session key shared by the threads, reused until
 * the service stops accepting it.
 */
#include "logging/callbook_providers.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/text_case.hpp"
#include "logging/online_logbooks.hpp"

namespace callbook {

using station::Credentials;

namespace {

// ---- The QRZ session ------------------------------------------------------------------------------

std::mutex g_qrz_mutex;
// Read and written under g_qrz_mutex by qrz_session and store_qrz_session, which copy or move the
// value, so the lock is not held during a request. The user is stored with the key to tell whose
// session it is.
std::optional<QrzSession> g_qrz_session;

void store_qrz_session(QrzSession session) {
  const std::lock_guard lock(g_qrz_mutex);
  g_qrz_session = std::move(session);
}

// ---- Requests -------------------------------------------------------------------------------------

std::string enc(std::string_view value) { return core::percent_encode(value); }

// A failure text from outside made safe to show: valid UTF-8, the secrets masked.
Failure failure(std::string_view text, const logbook::Secrets& secrets) {
  // Masking comes last, so that it works on the very text that will be shown.
  return Failure{secrets.hide(core::sanitize_utf8(text))};
}

core::Result<pugi::xml_document> get_xml(const std::string& url, const http::ServiceEndpoints& endpoints) {
  auto body = http_get(url, endpoints);
  if (!body) return core::fail(body.error());
  return parse_xml(*body);
}

core::Result<nlohmann::json> parse_json(std::string_view text) {
  try {
    // The parser reports bad input by throwing; turning that into a Result here keeps exceptions
    // out of the readers. The message may quote bytes of the input, hence the clean-up of its
    // text.
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::sanitize_utf8(fmt::format("JSON illisible : {}", e.what())));
  }
}

// Gives a reference into `value`, or to one shared null when the name is missing or `value` is no
// object. Calls can therefore be chained without tests in between, but `value` must outlive the
// result.
const nlohmann::json& member(const nlohmann::json& value, std::string_view name) {
  static const nlohmann::json kNull;
  if (!value.is_object()) return kNull;
  const auto it = value.find(name);
  return it == value.end() ? kNull : *it;
}

bool all_empty(const CallbookResult& r) {
  return r.name.empty() && r.qth.empty() && r.grid.empty() && r.country.empty();
}

// ---- XML ------------------------------------------------------------------------------------------

std::string_view local_name(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  // Cuts a namespace prefix: "x:grid" becomes "grid".
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The next node after `node` in document order among the descendants of `root`, without recursion:
// replies may nest deeper than the stack would allow.
pugi::xml_node next_in_order(const pugi::xml_node& node, const pugi::xml_node& root) {
  if (node.first_child()) return node.first_child();
  // Without a child, climbs until a node has a next sibling. The stop at `root` comes before its
  // siblings are looked at, so the walk stays inside the subtree. With a root holding a and c, and
  // b inside a, the order is a, b, then over a to c, then the end.
  for (pugi::xml_node n = node; n && n != root; n = n.parent())
    if (n.next_sibling()) return n.next_sibling();
  return {};
}

// Starts at the first child, so `root` itself is not tested. Without a match the result is a null
// node, which tests as false.
template <class Pred>
pugi::xml_node first_descendant(const pugi::xml_node& root, Pred pred) {
  for (pugi::xml_node n = root.first_child(); n; n = next_in_order(n, root))
    if (pred(n)) return n;
  return {};
}

// ---- Page scraping --------------------------------------------------------------------------------

locale_t utf8_locale() {
  // Created once, at first use, and kept for the life of the process. If the system lacks this
  // locale the pointer is null, and the two letter tests below then accept ASCII letters only.
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// ASCII is settled without the locale; other characters are asked of the fixed UTF-8 locale, so
// the result does not depend on the locale the process runs in.
bool is_upper_letter(char32_t c) {
  if (c >= U'A' && c <= U'Z') return true;
  const locale_t loc = utf8_locale();
  return c > 0x7F && loc && ::iswupper_l(static_cast<wint_t>(c), loc);
}

bool is_name_letter(char32_t c) {
  // The hyphen counts as a letter so that "Jean-paul" passes.
  if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'-') return true;
  const locale_t loc = utf8_locale();
  return c >= 0xAA && loc && ::iswalpha_l(static_cast<wint_t>(c), loc);
}

// Spelled the way clean_title returns a word, first letter upper-case and the rest lower-case,
// because the comparison comes after that clean-up. An entry in another form would not match.
constexpr std::array<std::string_view, 16> kStopWords = {"Qrz",  "Callsign", "Amateur", "Radio", "Unknown", "And",
                                                         "The",  "Of",       "For",     "Not",   "Is",      "Or",
                                                         "Name", "Search",   "Login",   "Et"};
// Lower-case and without trailing marks, the form label_form produces.
constexpr std::array<std::string_view, 6> kLabels = {"name", "prenom", "prénom", "firstname", "nickname", "operator"};
constexpr std::string_view kLabelMarks = "-=:";

// Tags become one blank each, a stray ">" too; an unclosed tag ends the text.
std::string without_tags(std::string_view page) {
  std::string out;
  // Enough for the whole result, since a tag of two or more bytes shrinks to one blank.
  out.reserve(page.size());
  for (std::size_t i = 0; i < page.size();) {
    const char c = page[i];
    if (c == '<') {
      const auto close = page.find('>', i + 1);
      if (close == std::string_view::npos) break;
      // The blank keeps neighbouring cells apart: "Name</td><td>Jean" must not become "NameJean",
      // which would hide both the label and the value.
      out += ' ';
      i = close + 1;
    } else {
      out += c == '>' ? ' ' : c;
      ++i;
    }
  }
  return out;
}

// "Name:" and "NAME:-" both become "name"; marks at the front are left in place.
std::string label_form(std::string_view word) {
  while (!word.empty() && kLabelMarks.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  return text_case::to_lower(word);
}

// The name a label's value gives, or empty.
std::string name_of_value(std::string_view word) {
  while (!word.empty() && kLabelMarks.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
  std::size_t pos = 0;
  const auto first = core::next_code_point(word, pos);
  // Tested on the word as the page has it, because clean_title raises the first letter and would
  // hide the difference: "Jean" and "JEAN" pass, "see" does not.
  if (!first || !is_upper_letter(*first)) return {};
  std::string w = clean_title(word);
  const std::u32string cps = core::decode_utf8(w);
  // The length is counted in characters, so a lone "É" is refused although it takes two bytes. A
  // digit or an apostrophe inside the word refuses it as well.
  if (cps.size() < 2 || !std::ranges::all_of(cps, is_name_letter)) return {};
  if (std::ranges::find(kStopWords, w) != kStopWords.end()) return {};
  return w;
}

}  // namespace

// Returns a copy, so the caller can go on using the key while another thread replaces the session.
std::optional<QrzSession> qrz_session() {
  const std::lock_guard lock(g_qrz_mutex);
  return g_qrz_session;
}

// ---- Helpers --------------------------------------------------------------------------------------

core::Result<std::string> http_get(const std::string& url, const http::ServiceEndpoints& endpoints) {
  http::Request request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  request.timeout = kRequestTimeout;
  request.follow_redirects = true;
  request.max_body = kMaxReply;
  auto answer = http::send(request, endpoints);
  if (!answer) return core::fail(answer.error());
  if (auto ok = http::check_status(*answer); !ok) return core::fail(ok.error());
  // A reply cut off at the limit is refused rather than parsed as if it were whole. The shift
  // turns bytes into the Mio of the message.
  if (answer->truncated) return core::fail(fmt::format("réponse trop longue (plus de {} Mio)", kMaxReply >> 20));
  // Repaired here, once, so that the parsers and the page scraper all receive valid UTF-8.
  return core::sanitize_utf8(answer->body);
}

core::Result<pugi::xml_document> parse_xml(std::string_view text) {
  pugi::xml_document doc;
  const auto parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) return core::fail(fmt::format("XML illisible : {} (octet {})", parsed.description(), parsed.offset));
  if (first_descendant(doc, [](const pugi::xml_node& n) { return n.type() == pugi::node_doctype; }))
    return core::fail("XML refusé : déclaration de type de document");
  return doc;
}

// Finds the first match in document order at any depth, ignoring prefix and ASCII case: "Callsign"
// also finds "x:CALLSIGN".
pugi::xml_node find_element(const pugi::xml_node& root, std::string_view name) {
  return first_descendant(root, [name](const pugi::xml_node& n) {
    return n.type() == pugi::node_element && core::iequals_ascii(local_name(n), name);
  });
}

std::string xml_text(const pugi::xml_node& doc, std::string_view name) { return xml_text_within(doc, name); }

std::string xml_text_within(const pugi::xml_node& element, std::string_view name) {
  const pugi::xml_node found = find_element(element, name);
  // A missing element and a blank one both give an empty string, which is what the fallbacks of
  // the callers test for.
  return found ? std::string(core::trim(found.text().get())) : std::string();
}

std::string xml_text_or(const pugi::xml_node& doc, std::string_view first, std::string_view second) {
  std::string text = xml_text(doc, first);
  return text.empty() ? xml_text(doc, second) : text;
}

// The names are tried in the order given. A missing, non-string or blank value is passed over:
// {"fname": "", "first": "Ann"} asked for "fname", then "first", gives "Ann".
std::string json_text(const nlohmann::json& value, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    const nlohmann::json& m = member(value, name);
    if (!m.is_string()) continue;
    // get_ref is valid only for a value of the matching type, so the string test must stay ahead
    // of it.
    const std::string_view text = core::trim(m.get_ref<const std::string&>());
    if (!text.empty()) return std::string(text);
  }
  return {};
}

std::string scrape_name(std::string_view page) {
  // Owns the characters that `words` points into, so it must live as long as they are used.
  const std::string words_text = logbook::join_words(without_tags(page));
  std::vector<std::string_view> words;
  for (std::string_view w : core::split(words_text, ' '))
    if (!w.empty()) words.push_back(w);
  // A label whose value is refused does not end the search, which resumes at the word after the
  // label. In "Name Search Name: Jean" the first label yields a stop word, and the second gives
  // "Jean".
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string label = label_form(words[i]);
    std::size_t value = 0;
    if (std::ranges::find(kLabels, label) != kLabels.end())
      value = i + 1;
    else if (label == "first" && i + 1 < words.size() && text_case::to_lower(words[i + 1]).starts_with("name"))
      value = i + 2;
    else
      continue;
    // Skips words made of marks alone: in "Name : Jean" the value moves from ":" to "Jean". In
    // "First name: Jean" it starts two words after "First", behind both words of the label.
    for (; value < words.size(); ++value)
      if (words[value].find_first_not_of(kLabelMarks) != std::string_view::npos) break;
    if (value >= words.size()) continue;
    if (std::string w = name_of_value(words[value]); !w.empty()) return w;
  }
  return {};
}

// ---- Readers --------------------------------------------------------------------------------------

CallbookAnswer read_qrz_reply(const pugi::xml_document& doc) {
  const pugi::xml_node c = find_element(doc, "Callsign");
  if (!c) {
    std::string r = xml_text(doc, "Error");
    // An unknown callsign arrives as an error text too, so it is told apart by its beginning and
    // does not count as a failure of the source.
    if (r.empty() || core::to_lower_ascii(r).starts_with("not found")) return NoAnswer{};
    return Failure{std::move(r)};
  }
  CallbookResult result;
  // Taken from the first field that is not blank. The search is confined to the callsign element,
  // so an element of the same name elsewhere in the reply is not picked up.
  for (const std::string_view field : {"fname", "nickname", "name_fmt"}) {
    result.name = xml_text_within(c, field);
    if (!result.name.empty()) break;
  }
  result.country = xml_text_within(c, "country");
  if (result.country.empty()) result.country = xml_text_within(c, "land");
  result.qth = xml_text_within(c, "addr2");
  result.grid = text_case::to_upper(xml_text_within(c, "grid"));
  result.source = std::string(kQrzXmlLabel);
  if (all_empty(result)) return NoAnswer{};
  return result;
}

CallbookAnswer read_hamqth_reply(std::string_view body) {
  auto doc = parse_xml(body);
  if (!doc) return Failure{doc.error()};
  // Without this element the reply holds no record, whatever else it says, and the source is
  // treated as not knowing the callsign.
  if (!find_element(*doc, "search")) return NoAnswer{};
  CallbookResult result;
  result.name = xml_text_or(*doc, "nick", "adr_name");
  result.qth = xml_text_or(*doc, "qth", "adr_city");
  result.grid = text_case::to_upper(xml_text(*doc, "grid"));
  result.country = xml_text(*doc, "country");
  result.source = std::string(kHamqthLabel);
  return answer_if_any(std::move(result));
}

CallbookAnswer read_hamdb_reply(std::string_view body) {
  auto root = parse_json(body);
  if (!root) return Failure{root.error()};
  // Missing levels become null here, and json_text gives an empty string for null, so an
  // incomplete reply passes through the tests below without special handling.
  const nlohmann::json& hamdb = member(*root, "hamdb");
  const nlohmann::json& c = member(hamdb, "callsign");
  const nlohmann::json& messages = member(hamdb, "messages");
  if (!messages.is_null()) {
    // The service's own verdict; the callsign's "status" is then the licence's ("A"), not the lookup's.
    const std::string verdict = text_case::to_upper(json_text(messages, {"status"}));
    if (!verdict.empty() && verdict != "OK") return NoAnswer{};
    if (text_case::to_upper(json_text(c, {"call"})) == "NOT_FOUND" ||
        text_case::to_upper(json_text(c, {"status"})) == "NOT_FOUND")
      return NoAnswer{};
  } else {
    // Without a message block the status of the callsign has to serve as the verdict; a missing
    // one is let through, and the fields then decide.
    const std::string s = text_case::to_upper(json_text(c, {"status"}));
    if (!s.empty() && s != "OK" && s != "VALID") return NoAnswer{};
  }
  CallbookResult result;
  result.name = json_text(c, {"fname", "first", "nickname", "name"});
  result.qth = json_text(c, {"qth", "addr2", "city"});
  result.grid = text_case::to_upper(json_text(c, {"grid", "locator"}));
  result.country = json_text(c, {"country"});
  result.source = std::string(kHamdbLabel);
  if (all_empty(result)) return NoAnswer{};
  return result;
}

CallbookAnswer read_callook_reply(std::string_view body) {
  auto root = parse_json(body);
  if (!root) return Failure{root.error()};
  if (text_case::to_upper(json_text(*root, {"status"})) != "VALID") return NoAnswer{};
  CallbookResult result;
  // The holder's name stands at the root; "current" carries it only in older answers.
  result.name = json_text(*root, {"name"});
  if (result.name.empty()) result.name = json_text(member(*root, "current"), {"name"});
  result.qth = json_text(member(*root, "address"), {"line2"});
  result.grid = text_case::to_upper(json_text(member(*root, "location"), {"gridsquare", "grid"}));
  // Fixed, not read from the reply. A valid reply is therefore never empty, which is why no such
  // test follows, and it can supply the country even when it gives no name.
  result.country = "United States";
  result.source = std::string(kCallookLabel);
  return result;
}

// ---- Sources --------------------------------------------------------------------------------------

core::Result<std::string> qrz_login(const Credentials& credentials, const http::ServiceEndpoints& endpoints) {
  const logbook::Secrets secrets{credentials.qrz_password};
  // The user name is trimmed but the password is sent exactly as stored. As the address contains
  // the password, an error text could quote it, so both failure returns below go through
  // failure().
  const std::string url = fmt::format("{}/xml/current/?username={}&password={}&agent={}", endpoints.qrz_xml,
                                      enc(core::trim(credentials.qrz_user)), enc(credentials.qrz_password), kProgramId);
  auto doc = get_xml(url, endpoints);
  if (!doc) return core::fail(failure(doc.error(), secrets).text);
  // A key in the reply means success, even if a message stands beside it; the texts are read only
  // when there is none.
  if (std::string key = xml_text(*doc, "Key"); !key.empty()) return key;
  std::string reason = xml_text(*doc, "Error");
  if (reason.empty()) reason = xml_text(*doc, "Message");
  if (reason.empty()) reason = "aucune clé de session";
  return core::fail(failure(fmt::format("connexion refusée : {}", reason), secrets).text);
}

// Without a user or password it gives no answer and sends nothing. A stored key costs one request
// while it is accepted; otherwise one new login and one repeated question follow, so three
// requests at most. A key obtained in this same call is not retried.
CallbookAnswer qrz_lookup(const std::string& base, const Credentials& credentials,
                          const http::ServiceEndpoints& endpoints) {
  const std::string user(core::trim(credentials.qrz_user));
  if (user.empty() || credentials.qrz_password.empty()) return NoAnswer{};

  std::string stored_key;
  std::string key;
  std::string fresh_key;  // of the second login, when one was made
  // A session of another user is ignored, so changing the account in the settings leads to a new
  // login.
  if (auto session = qrz_session(); session && session->user == user) {
    stored_key = key = session->key;
  } else {
    auto login = qrz_login(credentials, endpoints);
    if (!login) return Failure{login.error()};
    key = *login;
  }
  // Reads the variables at the time of the call, not when it is defined, so keys obtained later on
  // are masked as well.
  const auto secrets = [&] { return logbook::Secrets{credentials.qrz_password, stored_key, key, fresh_key}; };
  const auto ask = [&] {
    return get_xml(fmt::format("{}/xml/current/?s={}&callsign={}", endpoints.qrz_xml, enc(key), enc(base)), endpoints);
  };

  auto doc = ask();
  if (!doc) return failure(doc.error(), secrets());
  // A stored key may have expired. It counts as refused when the error mentions the session or
  // something invalid, or when the reply returns no key; "Not found" beside a key does not trigger
  // a login.
  if (!stored_key.empty()) {
    const std::string e = core::to_lower_ascii(xml_text(*doc, "Error"));
    if (e.find("session") != std::string::npos || e.find("invalid") != std::string::npos ||
        xml_text(*doc, "Key").empty()) {
      auto login = qrz_login(credentials, endpoints);
      if (!login) return failure(login.error(), secrets());
      // stored_key keeps the old value, so that the old and the new key are both masked from here
      // on.
      fresh_key = key = *login;
      doc = ask();
      if (!doc) return failure(doc.error(), secrets());
    }
  }
  // Stored before the reply is read: the key is worth keeping even when this callsign turns out to
  // be unknown. If two threads log in at once, the last one to store wins.
  store_qrz_session({user, key});
  CallbookAnswer answer = read_qrz_reply(*doc);
  if (const auto* f = std::get_if<Failure>(&answer)) return failure(f->text, secrets());
  return answer;
}

CallbookAnswer hamqth_lookup(const std::string& base, const Credentials& credentials,
                             const http::ServiceEndpoints& endpoints) {
  const std::string user(core::trim(credentials.hamqth_user));
  if (user.empty() || credentials.hamqth_password.empty()) return NoAnswer{};
  const logbook::Secrets password{credentials.hamqth_password};
  // Logs in anew for each lookup; unlike the QRZ key, this session is not kept.
  auto login = get_xml(
      fmt::format("{}/xml.php?u={}&p={}", endpoints.hamqth, enc(user), enc(credentials.hamqth_password)), endpoints);
  if (!login) return failure(login.error(), password);
  const std::string session_id = xml_text(*login, "session_id");
  if (session_id.empty()) return failure(fmt::format("connexion refusée : {}", xml_text(*login, "error")), password);

  // The next address carries the session id, so it joins the password among the texts to mask.
  const logbook::Secrets secrets{credentials.hamqth_password, session_id};
  auto body = http_get(
      fmt::format("{}/xml.php?id={}&callsign={}&prg={}", endpoints.hamqth, enc(session_id), enc(base), kProgramId),
      endpoints);
  if (!body) return failure(body.error(), secrets);
  CallbookAnswer answer = read_hamqth_reply(*body);
  if (const auto* f = std::get_if<Failure>(&answer)) return failure(f->text, secrets);
  return answer;
}

CallbookAnswer hamdb_lookup(const std::string& base, const http::ServiceEndpoints& endpoints) {
  auto body = http_get(fmt::format("{}/v1/{}/json/{}", endpoints.hamdb, enc(base), kProgramId), endpoints);
  if (!body) return Failure{body.error()};
  CallbookAnswer answer = read_hamdb_reply(*body);
  // There is no credential to mask here; the call still makes the text valid UTF-8.
  if (const auto* f = std::get_if<Failure>(&answer)) return failure(f->text, {});
  return answer;
}

CallbookAnswer callook_lookup(const std::string& base, const http::ServiceEndpoints& endpoints) {
  auto body = http_get(fmt::format("{}/{}/json", endpoints.callook, enc(base)), endpoints);
  if (!body) return Failure{body.error()};
  CallbookAnswer answer = read_callook_reply(*body);
  if (const auto* f = std::get_if<Failure>(&answer)) return failure(f->text, {});
  return answer;
}

namespace {

CallbookAnswer scrape_page(const std::string& url, std::string_view source, const http::ServiceEndpoints& endpoints) {
  auto body = http_get(url, endpoints);
  if (!body) return Failure{body.error()};
  std::string name = scrape_name(*body);
  // A page that loads but shows no recognisable name counts as no answer, not as an error.
  if (name.empty()) return NoAnswer{};
  // Only the name and the source are filled in. The empty fields between them leave the places to
  // whatever earlier sources gave run_chain.
  return CallbookResult{std::move(name), "", "", "", std::string(source)};
}

}  // namespace

CallbookAnswer scrape_qrz_page(const std::string& base, const http::ServiceEndpoints& endpoints) {
  return scrape_page(fmt::format("{}/db/{}", endpoints.qrz_pages, enc(base)), kQrzPageLabel, endpoints);
}

CallbookAnswer scrape_qrzcq_page(const std::string& base, const http::ServiceEndpoints& endpoints) {
  return scrape_page(fmt::format("{}/call/{}", endpoints.qrzcq, enc(base)), kQrzcqPageLabel, endpoints);
}

}  // namespace callbook
