/*
 * Uploads one contact record to eQSL, ClubLog, Wavelog or QRZ and turns each service's answer into
 * a short outcome text. `online_sender` picks the upload function for a target; that function
 * builds the request, sends it, and hands the answer to the matching outcome reader along with a
 * `Secrets` built from the same settings. The readers test for a failed request first, because the
 * body can be read only when an answer came. Reply text passes through `Secrets::hide` before it
 * is shortened, so a credential cannot survive as a cut-off fragment that no longer matches.
 */
#include "logging/online_logbooks.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/text_case.hpp"
#include "logging/adif.hpp"
#include "logging/lotw_upload.hpp"

namespace logbook {

using station::LogSettings;
using station::LogTarget;

namespace {

constexpr std::string_view kMask = "***";

// Gives the value as it would appear inside a JSON string: `p"w` becomes `p\"w`. Malformed UTF-8
// is replaced instead of making `dump` throw. The dump of a string always starts and ends with a
// quote, so dropping one character at each end is valid even for an empty value.
std::string json_escaped(std::string_view value) {
  const std::string quoted =
      nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// "<NAME:len>value" with the value as given (no trimming, no line-break rule).
void append_field(std::string& out, std::string_view name, std::string_view value) {
  // The length is in bytes, not characters: "abc" gives 3, while "é" in UTF-8 gives 2.
  out += fmt::format("<{}:{}>{}", name, value.size(), value);
}

// A body as text: malformed bytes become U+FFFD, so every outcome is valid UTF-8.
std::string body_text(const http::Response& response) { return core::sanitize_utf8(response.body); }

// Sets no headers; callers that need a User-Agent add it to the returned request.
http::Request post(std::string url, http::Body body) {
  http::Request r;
  r.method = http::Method::Post;
  r.url = std::move(url);
  r.body = std::move(body);
  r.timeout = kOnlineTimeout;
  return r;
}

std::string trimmed(std::string_view text) { return std::string(core::trim(text)); }

}  // namespace

Secrets::Secrets(const LogSettings& s)
    : Secrets({s.eqsl_user, s.eqsl_password, s.clublog_email, s.clublog_password, s.clublog_api, s.wavelog_key,
               s.qrz_key, s.lotw_password}) {}

Secrets::Secrets(std::initializer_list<std::string_view> values) {
  for (const std::string_view value : values) {
    // The trimmed value lies inside the typed one, so hiding it hides that too.
    const std::string_view t = core::trim(value);
    // One credential can come back in three spellings, so each is stored. Empty forms must stay
    // out: `hide` advances by the length of the form, and a zero length would keep it on the same
    // position forever.
    for (std::string form : {std::string(t), core::percent_encode(t), json_escaped(t)})
      if (!form.empty()) forms_.push_back(std::move(form));
  }
  // Length decides first, so a short credential contained in a longer one cannot break up the
  // longer match. Among equal lengths the text order puts identical forms side by side, which
  // `unique` needs; a password of plain letters gives the same text in all three spellings and is
  // kept once.
  std::sort(forms_.begin(), forms_.end(),
            [](const auto& a, const auto& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
  forms_.erase(std::unique(forms_.begin(), forms_.end()), forms_.end());
}

// Applies the forms one after the other, each to the result of the one before. With the form
// "abc", the text "xabcy" is copied as "x", then the mask, then the rest from index 4, giving
// "x***y".
std::string Secrets::hide(std::string_view text) const {
  std::string out(text);
  // One pass per form into a new text: a reply packed with a credential costs no more than its length.
  std::string next;
  for (const auto& form : forms_) {
    std::size_t from = 0;
    std::size_t at = out.find(form);
    // A form that is absent leaves `out` as it is, with no copy.
    if (at == std::string::npos) continue;
    next.clear();
    for (; at != std::string::npos; at = out.find(form, from)) {
      next.append(out, from, at - from);
      next += kMask;
      from = at + form.size();
    }
    next.append(out, from);
    // Swapping makes the new text the input of the next form and keeps the old buffer for reuse.
    out.swap(next);
  }
  return out;
}

// Cuts at each "<" and drops the rest of the tag up to its ">". For "a<b>c<d" the pieces are "a",
// "b>c" and "d", giving "acd": an unclosed tag loses its "<" but its text stays.
std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (std::string_view piece : core::split(text, '<')) {
    if (first) {
      first = false;  // before the first "<": plain text
      out += piece;
      continue;
    }
    const auto close = piece.find('>');
    out += close == std::string_view::npos ? piece : piece.substr(close + 1);
  }
  return out;
}

std::string join_words(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  // Ends the word in progress, if there is one, at `end`. Clearing `word_start` makes a run of
  // several spaces flush once, so no double or leading blank appears.
  auto flush = [&](std::size_t end) {
    if (word_start == std::string_view::npos) return;
    if (!out.empty()) out += ' ';
    out.append(text.substr(word_start, end - word_start));
    word_start = std::string_view::npos;
  };
  while (pos < text.size()) {
    // `next_code_point` moves `pos` on, so the start of the character is kept first; it is where a
    // word begins or ends. Bytes that do not decode count as part of a word.
    const std::size_t at = pos;
    const auto cp = core::next_code_point(text, pos);
    if (cp && core::is_unicode_space(*cp))
      flush(at);
    else if (word_start == std::string_view::npos)
      word_start = at;
  }
  flush(text.size());
  return out;
}

std::string_view duplicate_text(bool added) { return added ? "QSO ajouté" : "déjà présent (doublon)"; }

// Tries the signs in order: two equal, non-zero counts after "result:", then the word "duplicate",
// then an error or warning line, then the start of the text. The searches for the first two ignore
// case; the error line must begin with a capitalised "Error" or "Warning".
core::Result<bool> parse_eqsl_reply(std::string_view body, const Secrets& secrets) {
  const std::string lower = text_case::to_lower(body);
  if (const auto at = lower.find("result:"); at != std::string::npos) {
    std::vector<std::uint32_t> numbers;
    std::size_t i = at + 7;
    // Collects the first two numbers after the label, skipping other characters one by one.
    // "Result: 1 out of 1" gives 1 and 1, so the contact was added; "Result: 0 out of 1" gives 0
    // and 1 and falls through to the checks below.
    while (i < lower.size() && numbers.size() < 2) {
      const std::size_t start = i;
      while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9') ++i;
      std::uint32_t n = 0;
      if (i > start) {
        const auto [end, ec] = std::from_chars(lower.data() + start, lower.data() + i, n);
        // A run of digits too large for 32 bits is passed over, not stored.
        if (ec == std::errc() && end == lower.data() + i) numbers.push_back(n);
      }
      if (i == start) ++i;
    }
    if (numbers.size() == 2 && numbers[0] != 0 && numbers[0] == numbers[1]) return true;
  }
  if (lower.find("duplicate") != std::string::npos) return false;

  // Tags go before the split into lines, so a message wrapped in markup can still begin its line
  // with "Error".
  const std::string text = strip_tags(core::sanitize_utf8(body));
  for (std::string_view line : core::split(text, '\n')) {
    const std::string_view t = core::trim(line);
    if (t.starts_with("Error") || t.starts_with("Warning")) return core::fail(secrets.hide(t));
  }
  // Hidden twice on purpose: the first pass finds credentials in the original spacing, the second
  // those that match only once line breaks and repeated blanks have become single spaces. The cut
  // to 160 characters comes last.
  const std::string words = core::take_chars(secrets.hide(join_words(secrets.hide(text))), 160);
  if (words.empty()) return core::fail("réponse vide");
  return core::fail(words);
}

std::string eqsl_nickname_field(std::string_view nickname) {
  std::string field;
  write_adif_field(field, "APP_EQSL_QTH_NICKNAME", nickname);
  return field;
}

// Statuses below 400 count as answered, redirects included; the service's own reader then judges
// the body.
bool http_failed(const core::Result<http::Response>& answer) { return !answer || answer->status >= 400; }

std::string http_error_text(const core::Result<http::Response>& answer, const Secrets& secrets) {
  if (!answer) return answer.error();
  return fmt::format("HTTP {} {}", answer->status, core::take_chars(secrets.hide(body_text(*answer)), 160));
}

// A contact already present is a success here, with its own wording; only a reply that reports
// neither case becomes a failure.
Outcome eqsl_outcome(const core::Result<http::Response>& answer, const Secrets& secrets) {
  if (http_failed(answer)) return core::fail(http_error_text(answer, secrets));
  const auto added = parse_eqsl_reply(answer->body, secrets);
  if (!added) return core::fail(added.error());
  return std::string(duplicate_text(*added));
}

// Does not interpret the body: any status below 400 is a success, and the user reads the service's
// own words.
Outcome reply_outcome(const core::Result<http::Response>& answer, const Secrets& secrets) {
  if (http_failed(answer)) return core::fail(http_error_text(answer, secrets));
  const std::string text = body_text(*answer);
  return "réponse : " + core::take_chars(secrets.hide(core::trim(text)), 80);
}

Outcome qrz_outcome(const core::Result<http::Response>& answer, const Secrets& secrets) {
  if (http_failed(answer)) return core::fail(http_error_text(answer, secrets));
  const std::string text = body_text(*answer);
  const std::string upper = text_case::to_upper(text);
  // REPLACE counts as success too, since `upload_qrz` asks for an existing contact to be
  // overwritten. The test runs on an upper-cased copy, while the refusal text quotes the reply in
  // its own case.
  if (upper.find("RESULT=OK") != std::string::npos || upper.find("RESULT=REPLACE") != std::string::npos)
    return std::string("QSO ajouté au logbook QRZ");
  return core::fail("refusé : " + core::take_chars(secrets.hide(text), 160));
}

// "host/" becomes "host/index.php/api/qso", while "host/api/qso/" only loses its last slash. The
// slashes are removed first so that the appended path does not start with a double one.
std::string wavelog_endpoint(std::string_view address) {
  std::string_view url = core::trim(address);
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.find("/api/") != std::string_view::npos) return std::string(url);
  return std::string(url) + "/index.php/api/qso";
}

Outcome upload_eqsl(std::string_view record, const LogSettings& s, const QsoRecord&,
                    const http::ServiceEndpoints& endpoints) {
  std::string adif(record);
  // The nickname is a field of the contact, so it must stand before the end-of-record mark: the
  // closing marks are taken off, the field is added, and a single mark is put back. A blank
  // nickname leaves the record untouched.
  if (!core::trim(s.eqsl_nickname).empty()) {
    while (adif.ends_with("<EOR>")) adif.resize(adif.size() - 5);
    adif += eqsl_nickname_field(s.eqsl_nickname) + "<EOR>";
  }
  // The account travels in the ADIF header, before "<EOH>"; the contact follows it. The whole text
  // is sent as one form field.
  std::string text = "Quelmar ";
  append_field(text, "ADIF_VER", "3.1.0");
  append_field(text, "PROGRAMID", "Quelmar");
  append_field(text, "EQSL_USER", core::trim(s.eqsl_user));
  append_field(text, "EQSL_PSWD", core::trim(s.eqsl_password));
  text += "<EOH>" + adif;

  auto request = post(endpoints.eqsl + "/qslcard/importADIF.cfm", http::FormBody{{{"ADIFData", std::move(text)}}});
  request.headers = {{"User-Agent", std::string(kOnlineUserAgent)}};
  return eqsl_outcome(http::send(request, endpoints), Secrets(s));
}

Outcome upload_clublog(std::string_view record, const LogSettings& s, const QsoRecord& qso,
                       const http::ServiceEndpoints& endpoints) {
  http::FormBody form{{{"email", trimmed(s.clublog_email)},
                       {"password", trimmed(s.clublog_password)},
                       {"callsign", text_case::to_upper(qso.station_callsign)},
                       {"api", trimmed(s.clublog_api)},
                       {"adif", std::string(record)}}};
  return reply_outcome(http::send(post(endpoints.clublog + "/realtime.php", std::move(form)), endpoints), Secrets(s));
}

Outcome upload_wavelog(std::string_view record, const LogSettings& s, const QsoRecord&,
                       const http::ServiceEndpoints& endpoints) {
  nlohmann::ordered_json body;
  body["key"] = trimmed(s.wavelog_key);
  body["station_profile_id"] = trimmed(s.wavelog_station);
  body["string"] = std::string(record);
  body["type"] = "adif";
  // `ordered_json` writes the keys in the order set above. The replace handler keeps malformed
  // UTF-8 in a setting or the record from throwing here.
  auto text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto request = post(wavelog_endpoint(s.wavelog_url), http::json_body(std::move(text)));
  return reply_outcome(http::send(request, endpoints), Secrets(s));
}

Outcome upload_qrz(std::string_view record, const LogSettings& s, const QsoRecord&,
                   const http::ServiceEndpoints& endpoints) {
  http::FormBody form{
      {{"KEY", trimmed(s.qrz_key)}, {"ACTION", "INSERT"}, {"ADIF", std::string(record)}, {"OPTION", "REPLACE"}}};
  auto request = post(endpoints.qrz_logbook + "/api", std::move(form));
  request.headers = {{"User-Agent", std::string(kOnlineUserAgent)}};
  return qrz_outcome(http::send(request, endpoints), Secrets(s));
}

// The returned function owns its copy of the endpoints, so it can outlive the caller and be copied
// into an upload thread. Settings are passed on each call, so the credentials to hide always
// belong to the request being made.
OnlineSender online_sender(http::ServiceEndpoints endpoints) {
  return [endpoints = std::move(endpoints)](LogTarget target, std::string_view record, const LogSettings& settings,
                                            const QsoRecord& qso) -> Outcome {
    switch (target) {
      case LogTarget::Eqsl: return upload_eqsl(record, settings, qso, endpoints);
      case LogTarget::ClubLog: return upload_clublog(record, settings, qso, endpoints);
      case LogTarget::WaveLog: return upload_wavelog(record, settings, qso, endpoints);
      case LogTarget::Qrz: return upload_qrz(record, settings, qso, endpoints);
      case LogTarget::Lotw: return upload_lotw(record, settings, qso);
      default: return core::fail(fmt::format("{} : cible locale, pas d'envoi en ligne", target_label(target)));
    }
  };
}

}  // namespace logbook
