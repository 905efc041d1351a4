// The callbook chain over scripted providers (merge, stop, joins, texts), the name clean-up, and the
// readers of the sources' replies as tables: QRZ and HamQTH XML, HamDB and Callook JSON in both of
// the forms each service sends, the page scraping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/callbook.hpp"
#include "logging/callbook_providers.hpp"

namespace {

using callbook::CallbookAnswer;
using callbook::CallbookProvider;
using callbook::CallbookResult;
using callbook::Failure;
using callbook::NoAnswer;

// Flattens an answer to one string so that the tables can compare plain text: "-" for no answer,
// "échec:" and the text for a failure, else the five fields joined by bars. Empty fields keep
// their bars, so a result with only the town Lyon from source A reads "|Lyon|||A".
std::string shown(const CallbookAnswer& a) {
  if (std::holds_alternative<NoAnswer>(a)) return "-";
  if (const auto* f = std::get_if<Failure>(&a)) return "échec:" + f->text;
  // std::get throws on any other alternative, so the two tests above have to come first.
  const auto& r = std::get<CallbookResult>(a);
  return r.name + "|" + r.qth + "|" + r.grid + "|" + r.country + "|" + r.source;
}

// A found result is wrapped back into a CallbookAnswer to reuse the overload above, and an error
// gets the same "échec:" prefix, so a whole chain and a single provider read alike in the tables.
std::string shown(const callbook::LookupOutcome& o) { return o ? shown(CallbookAnswer{*o}) : "échec:" + o.error(); }

// A provider that answers `answer` and counts its calls.
CallbookProvider scripted(std::string label, CallbookAnswer answer, int* calls = nullptr) {
  // The closure owns its answer and returns a copy at each call, so a provider can be asked more
  // than once. The counter is held by bare pointer and must outlive the provider; null, the
  // default, means no counting.
  return {std::move(label), [answer = std::move(answer), calls] {
            if (calls) ++*calls;
            return answer;
          }};
}

// The fields are filled by position, and all five are strings: two swapped arguments still compile
// and only show up as a wrong expected text.
CallbookResult result(std::string name, std::string qth, std::string grid, std::string country, std::string source) {
  return {std::move(name), std::move(qth), std::move(grid), std::move(country), std::move(source)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The chain

TEST(CallbookChain, MergesAnswersAndStopsAtTheFirstName) {
  // One scripted chain: the answers in the order the providers give them, the merged text, and how
  // many providers were called before the chain stopped.
  struct Case {
    const char* what;
    std::vector<CallbookAnswer> answers;
    std::string expected;
    int asked;  // providers called
  };
  // In the first case P0 has nothing, P1 gives Lyon, and P2 gives a name, which ends the chain
  // after three calls. Lyon stays because the first value of a field wins, while JN18 and France
  // fill what was still empty. The source is that of the answer bringing the name, here B; when no
  // answer has a usable name, it is that of the first result, as A in the fourth case.
  const Case cases[] = {
      {"a town first, then name, town and locator: the later name and locator, the first town",
       {NoAnswer{}, result("", "Lyon", "", "", "A"), result("PAUL", "Paris", "JN18", "France", "B"),
        result("Jean", "", "", "", "C")},
       "Paul|Lyon|JN18|France|B",
       3},
      {"a country alone is kept but does not stop",
       {result("", "", "", "United States", "Callook"), Failure{"panne"}, result("Marie", "", "", "", "QRZ public")},
       "Marie|||United States|QRZ public",
       3},
      {"a name that cleans up to nothing goes on",
       {result("Q1ABC", "Nice", "", "", "A"), result("M. DUPONT", "", "", "", "B")},
       "Dupont|Nice|||B",
       2},
      {"no name at all: the first answer whole, its source",
       {Failure{"x"}, result("", "Lyon", "", "", "A"), result("", "Paris", "JN18", "", "B")},
       "|Lyon|JN18||A",
       3},
      {"errors before a result are dropped", {Failure{"panne"}, result("Jean", "", "", "", "B")}, "Jean||||B", 2},
      {"only errors: their lines joined in order",
       {NoAnswer{}, Failure{"un"}, NoAnswer{}, Failure{"deux"}},
       "échec:P1 : un | P3 : deux",
       4},
      {"nothing at all", {NoAnswer{}, NoAnswer{}}, "échec:Q1ABC : inconnu des annuaires", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    std::vector<CallbookProvider> providers;
    // Labels count from zero, so the failures at positions 1 and 3 come out as "P1 : un | P3 :
    // deux", and a provider without an answer leaves no line. All the providers of a case share
    // one counter.
    for (std::size_t i = 0; i < c.answers.size(); ++i)
      providers.push_back(scripted("P" + std::to_string(i), c.answers[i], &calls));
    EXPECT_EQ(shown(callbook::run_chain("Q1ABC", providers)), c.expected);
    // The text alone cannot prove the stop: in the first case a fourth call would only offer the
    // name Jean, which would lose to Paul and leave the same string. The counter, read after the
    // chain has run, tells the two apart.
    EXPECT_EQ(calls, c.asked);
  }
}

// The order decides whose data wins, since the chain keeps the first value of each field and stops
// at the first name. Only the labels are read here and no provider is called, so the test needs no
// network. Default credentials still leave QRZ XML and HamQTH in the list.
TEST(CallbookChain, ProvidersInTheirFixedOrder) {
  const auto providers = callbook::chain_providers("Q1ABC", {}, 2237, {});
  std::vector<std::string> labels;
  for (const auto& p : providers) labels.push_back(p.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Tracker Morvo", "QRZ XML", "HamQTH", "HamDB", "Callook", "QRZ public",
                                              "QRZCQ public"}));
}

TEST(CallbookChain, TrackerIsAskedFirstWithTheBaseCallAndPort) {
  std::string asked_base;
  std::uint16_t asked_port = 0;
  callbook::LookupSetup setup;
  // The hook stores its arguments through references to the locals above, which therefore have to
  // outlive the lookup.
  setup.tracker = [&](const std::string& base, std::uint16_t port) -> CallbookAnswer {
    asked_base = base;
    asked_port = port;
    // The name comes out cleaned, "jean" as "Jean", but the locator stays "jn25": the chain does
    // not change its case, whereas the reply readers further down raise it themselves.
    return result("jean", "Lyon", "jn25", "France", "Tracker · QRZ");
  };
  // The tracker names the operator: no web source is asked (the default hosts are never reached).
  EXPECT_EQ(shown(callbook::lookup("q1abc/p", {}, 52001, setup)), "Jean|Lyon|jn25|France|Tracker · QRZ");
  // "q1abc/p" reaches the tracker without its suffix and in upper case, and the port is handed on
  // unchanged.
  EXPECT_EQ(asked_base, "Q1ABC");
  EXPECT_EQ(asked_port, 52001);
}

// The message repeats the input untouched, in its own case and with its blanks, so " 12345 " gives
// two spaces before the colon. The counter shows that the refusal comes before any question to the
// tracker, which stands first in the chain.
TEST(CallbookChain, InvalidCallsignNamesTheTextAsGiven) {
  for (const char* text : {"", "hello", " 12345 ", "q1abcdefg/p", "Q1"}) {
    SCOPED_TRACE(text);
    int asked = 0;
    callbook::LookupSetup setup;
    setup.tracker = [&](const std::string&, std::uint16_t) -> CallbookAnswer {
      ++asked;
      return NoAnswer{};
    };
    EXPECT_EQ(shown(callbook::lookup(text, {}, 0, setup)), std::string("échec:") + text + " : indicatif invalide");
    EXPECT_EQ(asked, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Names

TEST(CallbookNames, CleanTitle) {
  // When text follows a comma, that part is used; leading titles are then dropped and the first
  // remaining word is kept. Its first letter is raised and all the others lowered, even after a
  // hyphen: "DR. JEAN-PAUL DUPONT" loses "DR.", keeps "JEAN-PAUL" and ends as "Jean-paul". The two
  // words holding a digit give an empty name, which lets the chain go on to the next provider
  // instead of stopping at a callsign.
  const std::pair<const char*, const char*> cases[] = {
      {"DR. JEAN-PAUL DUPONT", "Jean-paul"},
      {"DUPONT, JEAN", "Jean"},
      {"DUPONT,  ", "Dupont"},  // nothing after the comma: the whole text
      {"M. DUPONT", "Dupont"},
      {"MR", "Mr"},
      {"Mr Mrs", "Mrs"},  // the last word is never dropped
      {"Mme   Ève   Durand", "Ève"},
      {"  \t «jean» ", "Jean"},
      {"(Dipl-Ing) Klaus", "Klaus"},
      {"Q1ABC", ""},
      {"Jean2", ""},
      {" . - ", ""},
      {"", ""},
      {"élodie", "Élodie"},
      {"ßigrid", "SSigrid"},  // full upper-casing of the first character
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(callbook::clean_title(in), out) << in;
}

TEST(CallbookNames, StripNamePunctuation) {
  // Only the two ends are stripped: "(J.-P.)" loses its brackets and last dot but keeps the ".-"
  // inside. The guillemets take several bytes in UTF-8, so the stripping has to go by whole
  // characters and not by bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"«Jean»", "Jean"}, {"(J.-P.)", "J.-P"}, {" _/'\"x\"'/_ ", "x"}, {"Jean", "Jean"}, {",.-", ""}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(callbook::strip_name_punctuation(in), out) << in;
}

// The source label does not count as data: a result with nothing else becomes no answer, while a
// locator alone is enough to keep it.
TEST(CallbookNames, AnswerIfAny) {
  EXPECT_EQ(shown(callbook::answer_if_any(result("", "", "", "", "HamQTH"))), "-");
  EXPECT_EQ(shown(callbook::answer_if_any(result("", "", "JN18", "", "HamQTH"))), "||JN18||HamQTH");
}

TEST(CallbookNames, ScrapeName) {
  // After a label the walk skips tags, blanks and separators and tries the word that follows; a
  // refused word does not end the search, it moves on to the next label. In the row with four
  // "Name:" labels, QRZ, Login and Et are refused in turn before Ulrich is taken. Character
  // entities are not decoded, so "J&eacute;r&ocirc;me" gives nothing. An accepted word is put in
  // the same case as by clean_title, hence "Marie-claire".
  const std::pair<const char*, const char*> cases[] = {
      {"<td>Name:</td><td>JEAN</td>", "Jean"},
      {"<b>First name:</b> Marie-Claire Dupont", "Marie-claire"},
      {"First <i>Name</i> -- Anne", "Anne"},
      {"Prénom : Hélène", "Hélène"},
      {"PRÉNOM= Zoé", "Zoé"},
      {"prenom Luc", "Luc"},
      {"Name: Search … Nickname: Bob", "Bob"},     // a stop word, the walk goes on
      {"Name: 4X Operator: Tom", "Tom"},           // no upper-case first letter
      {"Operator: M. DUPONT Name: Rémi", "Rémi"},  // cleans up to a single letter
      {"Na<b>me</b>: Jean", ""},                   // a label split by a tag is no label
      {"Name:<br>Jean", "Jean"},
      {"Name: Jean<", "Jean"},
      {"Name: <unclosed Jean", ""},  // the text ends at an unclosed tag
      {"Name:>Jean", "Jean"},        // a stray ">" is a blank
      {"Name: O'Brien", ""},         // an apostrophe inside is no letter
      {"Name: J&eacute;r&ocirc;me", ""},
      {"Name: === Paul", "Paul"},
      {"Name: ===", ""},
      {"Name", ""},
      {"First", ""},
      {"Callsign Q1ABC Name: QRZ Name: Login Name: Et Name: Ulrich", "Ulrich"},
      {"Name: Łukasz", "Łukasz"},  // a Unicode upper-case first letter
      {"Name: Ωmega", "Ωmega"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(callbook::scrape_name(in), out) << in;
}

// ---------------------------------------------------------------------------------------------
// Reply readers

TEST(CallbookReaders, XmlParseRefusesDoctypeAndMalformed) {
  EXPECT_TRUE(callbook::parse_xml("<a><b>x</b></a>"));
  // This document is well formed, so the type declaration alone causes the refusal. Refusing it
  // whole means that the entity, which points at a local file, is never expanded into the Key
  // text.
  const auto doctype = callbook::parse_xml(
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r><Key>&e;</Key></r>");
  ASSERT_FALSE(doctype);
  EXPECT_EQ(doctype.error(), "XML refusé : déclaration de type de document");
  const auto broken = callbook::parse_xml("<a><b></a>");
  ASSERT_FALSE(broken);
  // Only the prefix is compared, because what follows is the XML parser's own wording.
  EXPECT_TRUE(broken.error().starts_with("XML illisible : ")) << broken.error();
}

TEST(CallbookReaders, XmlTextFirstElementDecidesAndIgnoresCaseAndPrefix) {
  auto doc = callbook::parse_xml(
      "<r xmlns:q='u'><q:KEY>  k1 </q:KEY><key>k2</key><e><Error/></e><error>later</error>"
      "<c><Nick></Nick></c><nick>n</nick><deep><a><b><grid>jn18</grid></b></a></deep></r>");
  ASSERT_TRUE(doc);
  // The first match in document order is "q:KEY", taken despite its prefix and capitals and
  // trimmed from "  k1 "; the plain "key" after it is not looked at.
  EXPECT_EQ(callbook::xml_text(*doc, "key"), "k1");
  EXPECT_EQ(callbook::xml_text(*doc, "error"), "");  // the first, empty, decides
  EXPECT_EQ(callbook::xml_text(*doc, "absent"), "");
  // The first "Nick" is empty and decides, so the fallback name is used although a later "nick"
  // holds "n".
  EXPECT_EQ(callbook::xml_text_or(*doc, "nick", "key"), "k1");
  // The search reaches any depth below the given element, and the case of the requested name does
  // not matter either.
  EXPECT_EQ(callbook::xml_text_within(callbook::find_element(*doc, "deep"), "GRID"), "jn18");
  // The document has two keys, but none inside "c": the search does not leave the subtree.
  EXPECT_EQ(callbook::xml_text_within(callbook::find_element(*doc, "c"), "key"), "");
  // A deeply nested reply is walked without recursion.
  std::string deep;
  // With 200,000 levels, a walk that called itself once per level could exhaust the stack. The
  // wanted element sits at the very bottom, so the whole depth has to be crossed.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  deep += "<grid>x</grid>";
  for (int i = 0; i < 200000; ++i) deep += "</a>";
  auto nested = callbook::parse_xml(deep);
  ASSERT_TRUE(nested);
  EXPECT_EQ(callbook::xml_text(*nested, "grid"), "x");
}

TEST(CallbookReaders, QrzLookupReply) {
  // Each field has its fallbacks: a blank "fname" gives way to "nickname", and "country" wins over
  // "land". Names are left as sent, "JEAN PAUL" included, because the chain cleans them later. A
  // "not found" error, in any case, means no answer and so adds no line to the chain's message,
  // while another error such as "Session Timeout" is a failure.
  const std::pair<const char*, const char*> cases[] = {
      {"<QRZDatabase><Callsign><call>Q1ABC</call><fname>JEAN PAUL</fname><addr2>Lyon</addr2><grid>jn25ab</grid>"
       "<country>France</country></Callsign><Session><Key>k</Key></Session></QRZDatabase>",
       "JEAN PAUL|Lyon|JN25AB|France|QRZ XML"},
      {"<QRZDatabase><Callsign><fname> </fname><nickname>Jo</nickname><land>Belgium</land></Callsign></QRZDatabase>",
       "Jo|||Belgium|QRZ XML"},
      {"<QRZDatabase><Callsign><name_fmt>Anne X</name_fmt><country>A</country><land>B</land></Callsign></QRZDatabase>",
       "Anne X|||A|QRZ XML"},
      {"<QRZDatabase><Callsign><call>Q1ABC</call></Callsign></QRZDatabase>", "-"},
      {"<QRZDatabase><Session><Error>Not found: Q1ABC</Error></Session></QRZDatabase>", "-"},
      {"<QRZDatabase><Session><Error>NOT FOUND Q1ABC</Error></Session></QRZDatabase>", "-"},
      {"<QRZDatabase><Session></Session></QRZDatabase>", "-"},
      {"<QRZDatabase><Session><Error>Session Timeout</Error></Session></QRZDatabase>", "échec:Session Timeout"},
  };
  for (const auto& [body, expected] : cases) {
    auto doc = callbook::parse_xml(body);
    // This reader takes a parsed document, so a body that does not parse has to end the test
    // before the dereference below.
    ASSERT_TRUE(doc) << body;
    EXPECT_EQ(shown(callbook::read_qrz_reply(*doc)), expected) << body;
  }
}

TEST(CallbookReaders, HamqthReply) {
  // The choice is made field by field: Petr and Praha beat the address fields in the first row,
  // while in the second an empty "nick" and a missing "qth" fall back to them. The reader takes
  // the raw text, so malformed XML comes back as a failure from the reader itself.
  const std::pair<const char*, const char*> cases[] = {
      {"<HamQTH><search><nick>Petr</nick><qth>Praha</qth><grid>jo70</grid><country>Czech Republic</country>"
       "<adr_name>Petr Novak</adr_name><adr_city>Brno</adr_city></search></HamQTH>",
       "Petr|Praha|JO70|Czech Republic|HamQTH"},
      {"<HamQTH><search><nick/><adr_name>Eva N</adr_name><adr_city>Brno</adr_city></search></HamQTH>",
       "Eva N|Brno|||HamQTH"},
      {"<HamQTH><search></search></HamQTH>", "-"},
      {"<HamQTH><session><error>Callsign not found</error></session></HamQTH>", "-"},
      {"<HamQTH><search>", "échec:XML illisible"},
  };
  for (const auto& [body, expected] : cases) {
    const std::string got = shown(callbook::read_hamqth_reply(body));
    if (std::string_view(expected).starts_with("échec:"))
      EXPECT_TRUE(got.starts_with(expected)) << got;
    else
      EXPECT_EQ(got, expected) << body;
  }
}

TEST(CallbookReaders, HamdbReplyInBothForms) {
  // With "messages" present, its status is the verdict and the "A" or "E" beside the call is
  // ignored; without it, that same "A" is refused, while an empty status, "valid" and "OK" pass. A
  // call of "NOT_FOUND" overrides even an "OK" verdict. Values that are not strings are skipped,
  // so "fname":7 falls through to "Lee".
  const std::pair<const char*, const char*> cases[] = {
      // The service's form: the lookup's verdict in "messages", the licence's status beside the call.
      {R"({"hamdb":{"callsign":{"call":"K1ABC","status":"A","fname":"JOHN","name":"DOE","addr2":"BOSTON",
          "grid":"fn42","country":"United States"},"messages":{"status":"OK"}}})",
       "JOHN|BOSTON|FN42|United States|HamDB"},
      {R"({"hamdb":{"callsign":{"call":"K1ABC","status":"E","fname":"JOHN"},"messages":{"status":"ok"}}})",
       "JOHN||||HamDB"},
      {R"({"hamdb":{"callsign":{"call":"NOT_FOUND","status":"NOT_FOUND"},"messages":{"status":"NOT_FOUND"}}})", "-"},
      {R"({"hamdb":{"callsign":{"call":"NOT_FOUND","fname":"X"},"messages":{"status":"OK"}}})", "-"},
      {R"({"hamdb":{"callsign":{"status":"NOT_FOUND","fname":"X"},"messages":{}}})", "-"},
      {R"({"hamdb":{"callsign":{"call":"K1ABC","fname":"Ann"},"messages":{"status":"OVERLOAD"}}})", "-"},
      // Without "messages", the status beside the call decides.
      {R"({"hamdb":{"callsign":{"status":"NOT_FOUND","fname":"X"}}})", "-"},
      {R"({"hamdb":{"callsign":{"status":"A","fname":"X"}}})", "-"},
      {R"({"hamdb":{"callsign":{"status":"","first":"Marie","city":"Nice"}}})", "Marie|Nice|||HamDB"},
      {R"({"hamdb":{"callsign":{"status":"valid","nickname":"Bo","locator":"io91"}}})", "Bo||IO91||HamDB"},
      {R"({"hamdb":{"callsign":{"status":"OK","fname":7,"name":"Lee","qth":true}}})", "Lee||||HamDB"},
      {R"({"hamdb":{"callsign":{"status":"OK"}}})", "-"},
      {R"({"hamdb":[]})", "-"},
      {R"([1,2])", "-"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(shown(callbook::read_hamdb_reply(body)), expected) << body;
  // Valid JSON of an unexpected shape is merely no answer, as in the last rows above; text that is
  // not JSON is a failure.
  EXPECT_TRUE(shown(callbook::read_hamdb_reply("{oops")).starts_with("échec:JSON illisible : "));
}

TEST(CallbookReaders, CallookReplyInBothForms) {
  // A valid status, in any case, always brings the country, so even a bare {"status":"VALID"} is
  // an answer; the chain keeps that country and goes on looking for a name. A blank name at the
  // root falls back to the one in "current".
  const std::pair<const char*, const char*> cases[] = {
      // The service's form: the holder's name at the root.
      {R"({"status":"VALID","current":{"callsign":"W1AW","operClass":"CLUB"},"name":"ARRL HQ OPERATORS CLUB",
          "address":{"line1":"225 MAIN ST","line2":"NEWINGTON, CT 06111"},"location":{"gridsquare":"fn31pr"}})",
       "ARRL HQ OPERATORS CLUB|NEWINGTON, CT 06111|FN31PR|United States|Callook"},
      // The older form: the name inside "current".
      {R"({"status":"valid","current":{"name":"JANE ROE"},"location":{"grid":"em12"}})",
       "JANE ROE||EM12|United States|Callook"},
      {R"({"status":"Valid","name":" ","current":{"name":"ROOT IS BLANK"}})", "ROOT IS BLANK|||United States|Callook"},
      {R"({"status":"VALID"})", "|||United States|Callook"},
      {R"({"status":"INVALID","name":"X"})", "-"},
      {R"({"status":"UPDATING"})", "-"},
      {R"({"name":"X"})", "-"},
      {R"("VALID")", "-"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(shown(callbook::read_callook_reply(body)), expected) << body;
}

TEST(CallbookReaders, JsonTextTakesTrimmedStringsOnly) {
  const auto v = nlohmann::json::parse(R"({"a":"  ","b":3,"c":{"x":"y"},"d":" deux ","e":"e"})");
  // The keys are tried in the order given: blank, number, object and missing are passed over, then
  // " deux " is trimmed and returned, and "e" is never reached.
  EXPECT_EQ(callbook::json_text(v, {"a", "b", "c", "missing", "d", "e"}), "deux");
  EXPECT_EQ(callbook::json_text(v, {"a", "b"}), "");
  EXPECT_EQ(callbook::json_text(nlohmann::json(), {"a"}), "");
  // An array has no named members, and "0" is not taken as an index; the result is empty, as for
  // null, and nothing is thrown.
  EXPECT_EQ(callbook::json_text(nlohmann::json::array({"a"}), {"0"}), "");
}
