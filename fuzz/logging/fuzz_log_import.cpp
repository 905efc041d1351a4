// Any bytes as the sibling program's settings file: the import reports, never crashes, and leaves
// the log settings valid (ticks only added, no duplicate, taken texts trimmed and not blank).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "logging/qso_log.hpp"

namespace {

// Set once in LLVMFuzzerInitialize, then overwritten by each import_file call. The import receives
// no path, so it has to find the file through USERPROFILE.
std::filesystem::path g_file;

// Only the name of the rule is printed; the input that broke it is kept by libFuzzer when the
// process aborts.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// An unchanged value passes whatever it is, even empty. A changed one must be non-empty, trimmed
// and valid UTF-8: from "" to "abc" passes, from "" to " abc" or from "x" to "" fails.
bool taken_or_kept(const std::string& after, const std::string& before) {
  return after == before || (!after.empty() && core::trim(after) == after && core::is_valid_utf8(after));
}

}  // namespace

// libFuzzer calls this once, before the first input, so USERPROFILE is set before any import runs.
// mkdtemp replaces the X's in place, hence the writable array, and gives each process its own
// directory, so parallel runs do not overwrite each other's file.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/quelmar-fuzz-import-XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  ::setenv("USERPROFILE", dir, 1);
  g_file = std::filesystem::path(dir) / "vantoline_settings.json";
  return 0;
}

namespace {

// Runs one full import of the given bytes from a fresh starting state, then compares the settings
// before and after it. No settings carry over from one call to the next.
void import_file(std::string_view bytes) {
  {
    // The inner block closes the stream, so the bytes are flushed before the import reads them.
    // Truncating drops the tail of a longer earlier input.
    std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  using station::LogTarget;
  station::LogSettings before;
  // Starting with two ticks gives the checks below an order to see preserved, and lets a file that
  // ticks one of them again show up as a duplicate.
  before.selected = {LogTarget::Qrz, LogTarget::Hrd};
  before.adif_path = "log.adi";
  station::LogSettings s = before;
  const std::string message = qso_log::import_sibling_log_file(s);

  const bool unreadable = message.starts_with("Réglages Lumivox illisibles (");
  const bool none = message == "Aucun réglage de log trouvé dans Lumivox.";
  const bool taken = message.ends_with(" réglages repris de Lumivox.");
  // The outcome is recognised by its exact wording, so a change to these messages in the import
  // has to be made here too.
  check(unreadable || none || taken, "known message");
  if (unreadable) check(s == before, "unreadable file changes nothing");

  // The size must be tested first: std::equal reads as many elements from s.selected as
  // before.selected has, and would run past the end of a shorter list.
  check(s.selected.size() >= before.selected.size() &&
            std::equal(before.selected.begin(), before.selected.end(), s.selected.begin()),
        "ticks only added");
  for (std::size_t i = 0; i < s.selected.size(); ++i) {
    check(s.selected[i] != LogTarget::Adif, "no tick of the ADIF file");
    // Comparing each tick with all those after it also finds duplicates that are not next to each
    // other.
    for (std::size_t j = i + 1; j < s.selected.size(); ++j) check(s.selected[i] != s.selected[j], "no duplicate");
  }
  check(s.adif_path == before.adif_path && s.wavelog_station == before.wavelog_station, "never imported");
  // Pointers to members let one loop read the same field from both the old and the new settings. A
  // new text setting has to be added to this list to be covered.
  for (auto field :
       {&station::LogSettings::eqsl_user, &station::LogSettings::eqsl_password, &station::LogSettings::eqsl_nickname,
        &station::LogSettings::clublog_email, &station::LogSettings::clublog_password,
        &station::LogSettings::clublog_api, &station::LogSettings::wavelog_url, &station::LogSettings::wavelog_key,
        &station::LogSettings::qrz_key, &station::LogSettings::lotw_tqsl, &station::LogSettings::lotw_station,
        &station::LogSettings::lotw_password})
    check(taken_or_kept(s.*field, before.*field), "text trimmed");
  for (auto field : {&station::LogSettings::hrd, &station::LogSettings::n1mm, &station::LogSettings::dxlog,
                     &station::LogSettings::wintest, &station::LogSettings::winref, &station::LogSettings::log4om,
                     &station::LogSettings::log32})
    check(taken_or_kept((s.*field).host, (before.*field).host), "host trimmed");
  if (none) {
    // Ports and ticks do not count: only they may have changed.
    station::LogSettings rest = s;
    rest.selected = before.selected;
    for (auto field : {&station::LogSettings::hrd, &station::LogSettings::n1mm, &station::LogSettings::dxlog,
                       &station::LogSettings::wintest, &station::LogSettings::winref, &station::LogSettings::log4om,
                       &station::LogSettings::log32})
      (rest.*field).port = (before.*field).port;
    // With ticks and ports put back in the copy, comparing the whole struct also covers fields
    // that are not listed by name above.
    check(rest == before, "nothing taken");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The bytes alone as the whole file, which also exercises the path for input that is not JSON at
  // all.
  import_file(bytes);
  // The same bytes as the "logbook" member, so the search reaches the members without first
  // having to find the envelope.
  import_file("{\"logbook\":" + std::string(bytes) + "}");
  // The first byte picks a known key, the rest is its value.
  static constexpr std::string_view kKeys[] = {
      "f_eq_user",     "f_eq_pass",     "f_eq_nick",    "f_cl_email",  "f_cl_pass",      "f_cl_apikey",
      "f_wl_url",      "f_wl_apikey",   "qrz_api_key",  "f_lotw_tqsl", "f_lotw_station", "f_lotw_pass",
      "hrd_ip",        "hrd_port",      "f_n1mm_ip",    "f_n1mm_port", "f_dxlog_ip",     "f_dxlog_port",
      "f_wt_ip",       "f_wt_port",     "f_wr_ip",      "f_wr_port",   "f_l4_ip",        "f_l4_port",
      "f_l32_ip",      "f_l32_port",    "logsel_hrd",   "logsel_n1mm", "logsel_dxlog",   "logsel_wintest",
      "logsel_winref", "logsel_log4om", "logsel_log32", "logsel_eqsl", "logsel_clublog", "logsel_wavelog",
      "logsel_qrz",    "logsel_lotw"};
  if (!bytes.empty()) {
    // The cast keeps the index within the table where char is signed. For example the byte '2' is
    // 50, and 50 % 38 = 12 picks "hrd_ip".
    const std::string_view key = kKeys[static_cast<std::uint8_t>(bytes[0]) % std::size(kKeys)];
    // The value is inserted without quotes or escaping, so it can be any JSON type, broken JSON,
    // or text that closes the object early and adds more members. The input 2"a" becomes
    // {"logbook":{"hrd_ip":"a"}}.
    import_file(std::string("{\"logbook\":{\"") + std::string(key) + "\":" + std::string(bytes.substr(1)) + "}}");
  }
  return 0;
}
