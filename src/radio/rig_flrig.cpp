/*
 * Drives a radio through FLRig's XML-RPC interface, one HTTP POST for each command. flrig_call
 * builds the request, then checks transport, HTTP status and reply content in that order, and
 * hands back the body as text. The readers parse that text again to extract a number, while the
 * setters only need the call to have succeeded. Replies are searched by element name rather than
 * by a fixed structure, so nesting and namespace prefixes do not matter.
 */
#include "radio/rig_flrig.hpp"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <pugixml.hpp>
#include <vector>

#include "core/text.hpp"
#include "platform/http.hpp"

namespace rig {

namespace {

// By default pugixml drops comments and document type declarations. The declaration has to stay in
// the tree for parse_reply to find and refuse it. Keeping blank text means an element's first
// child may be mere white space.
constexpr unsigned kParseFlags =
    pugi::parse_default | pugi::parse_comments | pugi::parse_doctype | pugi::parse_ws_pcdata;

std::string_view reader_error(pugi::xml_parse_status status) {
  switch (status) {
    case pugi::status_out_of_memory: return "mémoire insuffisante";
    case pugi::status_unrecognized_tag: return "balise non reconnue";
    case pugi::status_bad_pi: return "instruction de traitement mal formée";
    case pugi::status_bad_comment: return "commentaire mal formé";
    case pugi::status_bad_cdata: return "section CDATA mal formée";
    case pugi::status_bad_doctype: return "déclaration de type de document mal formée";
    case pugi::status_bad_pcdata: return "texte mal formé";
    case pugi::status_bad_start_element: return "balise ouvrante mal formée";
    case pugi::status_bad_attribute: return "attribut mal formé";
    case pugi::status_bad_end_element: return "balise fermante mal formée";
    case pugi::status_end_element_mismatch: return "balise fermante sans balise ouvrante";
    case pugi::status_no_document_element: return "aucun élément";
    default: return "erreur de lecture";
  }
}

// The reply as a document; the error texts of the XML reader.
core::Status parse_reply(std::string_view body, pugi::xml_document& doc) {
  // The encoding is stated so that the parser does not guess it from the first bytes.
  const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), kParseFlags, pugi::encoding_utf8);
  if (!parsed) {
    return core::fail(fmt::format("XML FLRig mal formé : {} (octet {})", reader_error(parsed.status), parsed.offset));
  }
  // Only the top level is scanned, as a document type declaration can stand nowhere else.
  for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_doctype) return core::fail("XML FLRig refusé : déclaration de type de document");
  }
  return {};
}

// Drops a namespace prefix: "m:value" gives "value", and a name without a colon is returned whole.
std::string_view local_name(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_text(const pugi::xml_node& node) { return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata; }

// A text node or a comment: its own text; an element whose first child is a text node: that text.
std::optional<std::string_view> node_text(const pugi::xml_node& node) {
  if (is_text(node) || node.type() == pugi::node_comment) return std::string_view(node.value());
  // An empty element has a null first child, whose type is not text, so it yields nothing.
  if (node.type() == pugi::node_element && is_text(node.first_child())) {
    return std::string_view(node.first_child().value());
  }
  return std::nullopt;
}

// The node, then its descendants in document order, until `visit` returns true. No recursion, so a
// deep reply cannot exhaust the stack.
bool walk(const pugi::xml_node& root, const std::function<bool(const pugi::xml_node&)>& visit) {
  std::vector<pugi::xml_node> stack{root};
  while (!stack.empty()) {
    // Copied before pop_back, which destroys the stack's own entry.
    const pugi::xml_node node = stack.back();
    stack.pop_back();
    if (visit(node)) return true;
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) children.push_back(c);
    // Pushed in reverse so that the first child ends on top. For children a, b, c the next node
    // out is a, and its own children are then stacked above b, which gives document order.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return false;
}

bool is_element(const pugi::xml_node& node, std::string_view name) {
  return node.type() == pugi::node_element && local_name(node) == name;
}

// The first number found walking the element and its descendants.
template <class F>
std::optional<F> first_number(const pugi::xml_node& element, std::optional<F> (*parse)(std::string_view)) {
  std::optional<F> found;
  walk(element, [&](const pugi::xml_node& node) {
    // Text that is not a number leaves the result empty and the walk goes on. In a value holding a
    // double element, the value itself has no direct text, so the number comes from the double
    // below it. Blank text before the double fails to parse and is passed over in the same way.
    if (auto text = node_text(node)) found = parse(core::trim(*text));
    return found.has_value();
  });
  return found;
}

}  // namespace

std::string flrig_url(const net::SocketAddress& address) {
  const std::string ip = address.ip.to_string();
  // An IPv6 address needs brackets in a URL, or its colons would run into the one before the port.
  return address.ip.v6 ? fmt::format("http://[{}]:{}/RPC2", ip, address.port)
                       : fmt::format("http://{}:{}/RPC2", ip, address.port);
}

std::string flrig_body(std::string_view method, std::string_view params) {
  // Both arguments are inserted without escaping, so params must be well-formed XML already. The
  // callers here pass fixed names, numbers and mode names.
  return fmt::format(R"(<?xml version="1.0"?><methodCall><methodName>{}</methodName>{}</methodCall>)", method, params);
}

// Size and UTF-8 validity are tested before any parsing. A fault element at any depth counts as
// failure; XML-RPC delivers faults under a successful HTTP status, so the status check alone would
// miss them.
core::Status flrig_check_reply(std::string_view body) {
  if (body.size() > kFlrigMaxBody) return core::fail("Réponse FLRig trop longue");
  if (!core::is_valid_utf8(body)) return core::fail("données reçues non valides en UTF-8");
  pugi::xml_document doc;
  if (auto s = parse_reply(body, doc); !s) return s;
  if (walk(doc, [](const pugi::xml_node& node) { return is_element(node, "fault"); })) {
    return core::fail("FLRig a retourné une erreur XML-RPC");
  }
  return {};
}

core::Result<std::string> flrig_call(const net::SocketAddress& address, std::string_view method,
                                     std::string_view params) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = flrig_url(address);
  request.body = http::RawBody{"text/xml", flrig_body(method, params)};
  request.timeout = kFlrigTimeout;
  request.max_body = kFlrigMaxBody + 1;  // one byte more tells a reply that is too long
  auto answer = http::send(request);
  if (!answer) return core::fail(answer.error());
  if (auto ok = http::check_status(*answer); !ok) return core::fail(ok.error());
  if (auto ok = flrig_check_reply(answer->body); !ok) return core::fail(ok.error());
  return std::move(answer->body);
}

core::Result<std::uint64_t> flrig_parse_frequency(std::string_view body) {
  pugi::xml_document doc;
  if (auto s = parse_reply(body, doc); !s) return core::fail(s.error());
  pugi::xml_node value;
  // Stops at the first value element in document order; later ones are not considered even if this
  // one holds no number.
  walk(doc, [&](const pugi::xml_node& node) {
    if (is_element(node, "value")) value = node;
    return bool(value);
  });
  if (!value) return core::fail("Réponse FLRig sans valeur");
  const std::optional<double> number = first_number<double>(value, parse_f64);
  // The number reader accepts "nan" and "inf", which must be stopped before rounding and
  // conversion.
  if (!number || !std::isfinite(*number) || *number < 0.0) return core::fail("Fréquence FLRig invalide");
  const double rounded = std::round(*number);                 // halves away from zero
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such values become
  // the maximum, which the range check then refuses. A reading of 14230000.4 simply becomes
  // 14230000.
  const std::uint64_t hz = rounded >= 18446744073709551616.0  // 2^64
                               ? std::numeric_limits<std::uint64_t>::max()
                               : static_cast<std::uint64_t>(rounded);
  return check_frequency_range(hz);
}

// Two straight lines meet at 50, which is S9: 0 gives -54, 25 gives -27, 50 gives 0, 75 gives +30
// and 100 gives +60. Nothing is clamped, so 110 gives +72.
float flrig_smeter_db(float reading) {
  if (reading <= 50.0f) return reading / 50.0f * 54.0f - 54.0f;
  return (reading - 50.0f) / 50.0f * 60.0f;  // a NaN reading lands here
}

core::Result<float> flrig_parse_smeter(std::string_view body) {
  pugi::xml_document doc;
  if (auto s = parse_reply(body, doc); !s) return core::fail(s.error());
  std::optional<float> reading;
  walk(doc, [&](const pugi::xml_node& node) {
    // Unlike the frequency reader, this one moves on to the next value element when one yields no
    // number.
    if (is_element(node, "value")) reading = first_number<float>(node, parse_f32);
    return reading.has_value();
  });
  if (!reading) return core::fail("S-mètre FLRig invalide");
  return flrig_smeter_db(*reading);
}

core::Result<std::uint64_t> Flrig::get_frequency() {
  auto reply = flrig_call(address_, "rig.get_vfoA", "<params/>");
  if (!reply) return core::fail(reply.error());
  return flrig_parse_frequency(*reply);
}

// Writes the frequency as plain integer digits inside the double element. It addresses VFO A, the
// same one get_frequency reads, so a read-back compares like with like.
core::Status Flrig::set_frequency(std::uint64_t hz) {
  auto reply = flrig_call(address_, "rig.set_vfoA",
                          fmt::format("<params><param><value><double>{}</double></value></param></params>", hz));
  if (!reply) return core::fail(reply.error());
  return {};
}

core::Status Flrig::set_ptt(bool on) {
  auto reply = flrig_call(address_, "rig.set_ptt",
                          fmt::format("<params><param><value><int>{}</int></value></param></params>", on ? 1 : 0));
  if (!reply) return core::fail(reply.error());
  return {};
}

// Sends the bare mode name, "USB" for instance, without the leading blank that fmt adds.
core::Status Flrig::set_mode(RigMode mode) {
  auto reply =
      flrig_call(address_, "rig.set_mode",
                 fmt::format("<params><param><value><string>{}</string></value></param></params>", mode_name(mode)));
  if (!reply) return core::fail(reply.error());
  return {};
}

core::Result<float> Flrig::read_smeter() {
  auto reply = flrig_call(address_, "rig.get_smeter", "<params/>");
  if (!reply) return core::fail(reply.error());
  return flrig_parse_smeter(*reply);
}

}  // namespace rig
