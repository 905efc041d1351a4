/*
 * Uploads one contact by writing it to a temporary ADIF file and running the external TQSL program
 * on it. The command line is built from the settings, the run is waited for, and its exit status
 * and captured streams become the outcome text. The temporary file has to exist for the whole run
 * and is removed on leaving the function.
 */
#include "logging/lotw_upload.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/text.hpp"
#include "logging/adif.hpp"

namespace logbook {

std::string tqsl_not_found_text(std::string_view system_error) {
  return fmt::format("TQSL introuvable ({}) : indiquer le chemin de {}", system_error, kTqslProgram);
}

std::vector<std::string> tqsl_command(const station::LogSettings& s, const std::string& file) {
  const std::string_view program = core::trim(s.lotw_tqsl);
  std::vector<std::string> argv = {program.empty() ? "tqsl" : std::string(program), "-d", "-u", "-x", "-l",
                                   std::string(core::trim(s.lotw_station))};
  // Unlike the program path and station location, the password is passed untrimmed, since blanks
  // may belong to it. An empty one leaves out "-p" altogether.
  if (!s.lotw_password.empty()) {
    argv.emplace_back("-p");
    argv.push_back(s.lotw_password);
  }
  argv.push_back(file);
  return argv;
}

Outcome tqsl_outcome(const core::Result<process::Output>& ran, bool started, const Secrets& secrets) {
  // `started` separates a failure to launch, which asks for the program's path, from an error
  // after TQSL was already running.
  if (!ran) return core::fail(started ? ran.error() : tqsl_not_found_text(ran.error()));
  if (ran->status == 0) return std::string("envoyé par TQSL");
  // A line break between the two streams keeps their last and first words apart.
  const std::string said = secrets.hide(core::sanitize_utf8(ran->err) + "\n" + core::sanitize_utf8(ran->out));
  // Secrets are hidden again after the words are joined, because joining can bring together one
  // that was split across a line break. Both passes come before the cut, so no fragment of one is
  // left at character 160.
  return core::fail("TQSL : " + core::take_chars(secrets.hide(join_words(said)), 160));
}

Outcome upload_lotw(std::string_view record, const station::LogSettings& settings, const QsoRecord&) {
  const std::string content = std::string(adif_header()) + std::string(record) + "\n";
  auto file = core::write_private_temp_file("quelmar-lotw-", ".adi", content);
  if (!file) return core::fail(file.error());
  // The guard is created only after the file was written, and it keeps a reference into `file`,
  // which is declared earlier and so outlives it. The error_code overload keeps the destructor
  // from throwing.
  struct RemoveAtEnd {
    const std::filesystem::path& path;
    ~RemoveAtEnd() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remove_at_end{*file};

  process::RunOptions options;
  // tqsl_outcome quotes the error stream first, so it has to be captured along with the output.
  options.capture_errors = true;
  options.timeout = std::chrono::milliseconds::max();  // TQSL is waited for as long as it runs
  bool started = false;
  const auto ran = process::run(tqsl_command(settings, file->string()), options, started);
  return tqsl_outcome(ran, started, Secrets(settings));
}

}  // namespace logbook
