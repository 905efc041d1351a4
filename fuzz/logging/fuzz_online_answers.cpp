// Any answer of the four online logbooks (any status, any body) and any run of TQSL: each gives one
// outcome, valid UTF-8, within its length rule, and never a credential of the settings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "logging/lotw_upload.hpp"
#include "logging/online_logbooks.hpp"

namespace {

// Ends the process so that libFuzzer keeps the input. The offending text is printed by length, as
// it may be a slice without a closing zero byte.
void check(bool ok, const char* what, std::string_view text) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n%.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
  }
}

// Several values hold characters that change when escaped or encoded (a space, &, a quote), and
// one has spaces around it, so hiding them is tested on more than plain words.
station::LogSettings settings() {
  station::LogSettings s;
  s.eqsl_user = "Q2XYZ";
  s.eqsl_password = "pw";
  s.clublog_email = "a@b.c";
  s.clublog_password = "k&y";
  s.clublog_api = "AB CD";
  s.wavelog_key = "w\"k";
  s.qrz_key = "QK9";
  s.lotw_password = " tq ";
  return s;
}

const station::LogSettings kSettings = settings();
// Built from kSettings, so it must stay below it: objects at namespace scope in one file are
// initialised in the order they are defined.
const logbook::Secrets kSecrets(kSettings);
// Must be kept in step with settings(). The last password is listed without its outer spaces,
// which is the stricter test: a text containing " tq " also contains "tq".
const std::string_view kCredentials[] = {"Q2XYZ", "pw", "a@b.c", "k&y", "AB CD", "w\"k", "QK9", "tq"};

// Valid, free of credentials, and at most `limit` characters after `prefix` when it has it.
void check_text(std::string_view text, std::string_view prefix = {}, std::size_t limit = SIZE_MAX) {
  check(core::is_valid_utf8(text), "valid UTF-8", text);
  for (auto c : kCredentials) check(text.find(c) == std::string_view::npos, "no credential", text);
  // A text without the prefix passes here with no length check, so callers that require the prefix
  // test for it themselves.
  if (!prefix.empty() && text.starts_with(prefix))
    check(core::char_count(text.substr(prefix.size())) <= limit, "cut to its length", text);
}

// Does nothing below 400. For 404 the text must begin with "HTTP 404 " and may have at most 160
// characters after that.
void check_http_failure(std::string_view text, long status) {
  if (status >= 400) {
    const std::string prefix = "HTTP " + std::to_string(status) + " ";
    check(text.starts_with(prefix), "HTTP status text", text);
    check_text(text, prefix, 160);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr long kStatuses[] = {200, 201, 204, 302, 400, 403, 404, 429, 500, 503};
  const std::uint8_t pick = data[0];
  // The same byte also picks the TQSL exit status below. For example 13 gives 13 % 10 = 3, so
  // status 302, and 13 % 3 = 1, so exit status 1.
  const long status = kStatuses[pick % std::size(kStatuses)];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const core::Result<http::Response> answer = http::Response{status, body, false};

  const auto eqsl = logbook::eqsl_outcome(answer, kSecrets);
  if (eqsl) {
    check(*eqsl == "QSO ajouté" || *eqsl == "déjà présent (doublon)", "eQSL success text", *eqsl);
  } else {
    check_text(eqsl.error());
    check(!eqsl.error().empty(), "eQSL failure text", eqsl.error());
    check_http_failure(eqsl.error(), status);
    // Statuses from 400 up were measured above without their prefix. Texts starting with "Error"
    // or "Warning" are exempt from this limit, but not from the UTF-8 and credential checks.
    if (status < 400 && !eqsl.error().starts_with("Error") && !eqsl.error().starts_with("Warning"))
      check(core::char_count(eqsl.error()) <= 160, "eQSL text cut", eqsl.error());
  }

  const auto reply = logbook::reply_outcome(answer, kSecrets);
  if (reply) {
    check(status < 400 && reply->starts_with("réponse : "), "reply success", *reply);
    check_text(*reply, "réponse : ", 80);
  } else {
    // A failure with a status below 400 passes without any check here, as the helper returns at
    // once.
    check_http_failure(reply.error(), status);
  }

  const auto qrz = logbook::qrz_outcome(answer, kSecrets);
  if (qrz) {
    check(*qrz == "QSO ajouté au logbook QRZ", "QRZ success text", *qrz);
  } else if (status < 400) {
    // Below 400 a failure must be worded as a refusal. The prefix is required first because
    // check_text would skip the length limit without it.
    check(qrz.error().starts_with("refusé : "), "QRZ refusal", qrz.error());
    check_text(qrz.error(), "refusé : ", 160);
  } else {
    check_http_failure(qrz.error(), status);
  }

  // TQSL: the exit status from the first byte, the body split into its errors and its output.
  process::Output ran;
  ran.status = pick % 3 == 0 ? 0 : (pick % 3 == 1 ? 1 : 137);
  // The cut is made by bytes and may fall inside a UTF-8 character, so either half can be invalid
  // even when the body is valid. Of 5 bytes, 2 go to the errors and 3 to the output.
  const std::size_t split = body.size() / 2;
  ran.err = body.substr(0, split);
  ran.out = body.substr(split);
  const auto tqsl = logbook::tqsl_outcome(ran, true, kSecrets);
  if (tqsl) {
    // Success requires exit status 0, but the reverse is not demanded: a run with status 0 may
    // still be reported as a failure.
    check(ran.status == 0 && *tqsl == "envoyé par TQSL", "TQSL success", *tqsl);
  } else {
    check(tqsl.error().starts_with("TQSL : "), "TQSL failure", tqsl.error());
    check_text(tqsl.error(), "TQSL : ", 160);
  }
  // Here the run itself is a failed result with the body as its error text. Whatever that text
  // says, the outcome must not be a success.
  const auto not_started = logbook::tqsl_outcome(core::fail(core::sanitize_utf8(body)), false, kSecrets);
  check(!not_started && not_started.error().starts_with("TQSL introuvable ("), "start failure", "");
  return 0;
}
