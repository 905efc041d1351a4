/*
 * Decodes one IQ recording into pictures on a thread of its own and saves them as PNG files in a
 * folder named after the local time and the recording. start_decode_job hands back a channel, a
 * status and a stop flag while the thread works. There decode_and_save takes the recording through
 * run_attempts, then the products through save_answer, and decode_thread sends the outcome. Status
 * and flag are shared by the thread and the caller. Failures travel as results, and decode_thread
 * turns exceptions into results too, so the listener gets a text instead of silence.
 */
#include "weather/meteo.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "image/image_export.hpp"

namespace meteo {

namespace fs = std::filesystem;

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void reset_status(meteor_lrpt::LrptStatus& status, std::string attempt) {
  status = meteor_lrpt::LrptStatus{};
  status.attempt = std::move(attempt);
}

}  // namespace

// ---- Saving --------------------------------------------------------------------------------------

std::string product_slug(std::string_view title) {
  std::string out;
  // The range test must come before the cast: narrowing alone would let U+0141 through as 'A'.
  // Working on code points gives one '_' for a character of several bytes, so "Météo 1" becomes
  // "M_t_o_1".
  for (const char32_t cp : core::decode_utf8(title))
    out += cp < 0x80 && ascii_alnum(static_cast<char>(cp)) ? static_cast<char>(cp) : '_';
  const auto first = out.find_first_not_of('_');
  // A title without an ASCII letter or digit has nothing left to keep: the slug is empty, and
  // product_file_name then gives "03-.png" for number 3.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::string clean_iq_path(std::string_view typed) {
  // White space goes first, so that quotes behind it become the ends. White space inside the
  // quotes is kept.
  std::string_view s = core::trim(typed);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

std::string run_label(std::string_view typed) {
  const fs::path path(clean_iq_path(typed));
  const std::string stem = path.stem().string();
  if (stem.empty()) return "LRPT";
  return core::sanitize_utf8(stem);
}

// has_relative_path ends the loop at a bare root, which is its own parent_path and would otherwise
// loop for ever. "a/SSTV" gives "a/Meteo", and "SSTV" alone gives "Meteo".
fs::path meteo_base_folder(const fs::path& data_root) {
  // "a/SSTV/" names SSTV too: its parent is "a", not "a/SSTV".
  fs::path root = data_root;
  while (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  const fs::path parent = root.parent_path();
  return parent.empty() ? fs::path("Meteo") : parent / "Meteo";
}

// Two digits are the least width, not a limit: 3 gives "03" and 100 gives "100". The number keeps
// the names in one folder distinct even when two titles have the same slug.
std::string product_file_name(std::size_t number, std::string_view title) {
  return fmt::format("{:02}-{}.png", number, product_slug(title));
}

core::Status save_png(const sstv::RgbPicture& picture, const fs::path& path) {
  // The pixels must fill the stated size at three bytes each, 12 bytes for 2 by 2, because the
  // size and the bytes are handed on separately.
  if (picture.rgb.size() != picture.width * picture.height * 3)
    return core::fail(std::string("Image incohérente : taille des pixels inattendue"));
  return image::save_image_by_extension(path, static_cast<int>(picture.width), static_cast<int>(picture.height),
                                        picture.rgb);
}

SaveOutcome save_products(const std::vector<meteor_lrpt::LrptImage>& products, const fs::path& base,
                          std::string_view label, core::TimePoint now) {
  const std::string stamp = core::format_time(core::to_local(now), "%Y%m%d-%H%M%S");
  const fs::path folder = base / fs::path(fmt::format("{}-{}", stamp, label));
  std::error_code ec;
  // The error_code overload reports a failure instead of throwing. A throw here would end in
  // decode_thread's handlers and lose the products, which save_answer otherwise still delivers.
  fs::create_directories(folder, ec);
  if (ec) return {std::nullopt, fmt::format(fmt::runtime(kNotSaved), core::errno_text(ec))};
  for (std::size_t i = 0; i < products.size(); ++i) {
    const auto written = save_png(products[i].picture, folder / product_file_name(i + 1, products[i].title));
    if (!written) return {std::nullopt, fmt::format(fmt::runtime(kNotSaved), written.error())};
  }
  return {folder, fmt::format(fmt::runtime(kSaved), products.size(), folder.string())};
}

// ---- Decoding ------------------------------------------------------------------------------------

std::vector<bool> attempts_for(MeteoModulation modulation) {
  switch (modulation) {
    case MeteoModulation::Oqpsk: return {true};
    case MeteoModulation::Qpsk: return {false};
    // The order matters: run_attempts stops at the first attempt with image packets, so QPSK is
    // tried only when OQPSK gave none. The default label gives a value outside the enumerators the
    // same two attempts.
    case MeteoModulation::Auto:
    default: return {true, false};
  }
}

std::string attempt_text(bool oqpsk, std::size_t k, std::size_t n) {
  return fmt::format("{} {}", oqpsk ? "OQPSK" : "QPSK", n >= 2 ? fmt::format("(essai {}/{})", k, n) : std::string());
}

std::string no_image_text(const meteor_lrpt::LrptStatus& counts) {
  return fmt::format(
      "Aucune image : {} trames valides, porteuse {}. Vérifier que l’enregistrement est un IQ centré sur 137,9 ou "
      "137,1 MHz pendant un passage.",
      counts.frames_ok, counts.code_locked ? "trouvée" : "non accrochée");
}

core::Result<std::vector<meteor_lrpt::LrptImage>> run_attempts(const DecodeRun& run, const std::vector<bool>& attempts,
                                                               const meteor_lrpt::SharedStatus& status,
                                                               std::string& warning) {
  // This text is what an empty attempt list returns; otherwise an attempt replaces it or returns
  // directly.
  core::Result<std::vector<meteor_lrpt::LrptImage>> answer = core::fail(std::string(kNoAttempt));
  const std::size_t n = attempts.size();
  for (std::size_t k = 1; k <= n; ++k) {
    const bool oqpsk = attempts[k - 1];
    if (status) {
      // The lock covers the reset alone and ends with this block. It must not be held during the
      // run, which decode_and_save gives the same shared status.
      std::lock_guard lock(status->mutex);
      reset_status(status->value, attempt_text(oqpsk, k, n));
    }
    auto decoded = run(oqpsk);
    // A failed run ends the whole job; only a run that finished without image packets leads to the
    // next attempt.
    if (!decoded) return core::fail(decoded.error());
    warning = meteor_lrpt::decode_warning(*decoded);
    // The number of pairs belongs to the recording and not to the modulation, so another attempt
    // could not help.
    if (decoded->pairs == 0) return core::fail(std::string(kNothingToDecode) + warning);
    if (decoded->decoder.status().image_packets != 0) return meteor_lrpt::build_images(decoded->decoder);
    // Kept only until the next attempt ends. With two attempts, 0 packets then 12, this text is
    // dropped and the second attempt's images are returned; with 0 and 0, the second text remains.
    answer = core::fail(no_image_text(decoded->decoder.status()) + warning);
  }
  return answer;
}

DecodeResult save_answer(std::vector<meteor_lrpt::LrptImage> products, const std::string& warning, const fs::path& base,
                         std::string_view label, core::TimePoint now) {
  // Saving reads the products before they are moved into the answer, so these two steps cannot be
  // swapped. A failed save is still a successful result: the folder is empty and the text tells
  // why.
  SaveOutcome saved = save_products(products, base, label, now);
  return DecodeAnswer{std::move(products), std::move(saved.folder), saved.text + warning};
}

namespace {

DecodeResult decode_and_save(const std::string& path, const std::vector<bool>& attempts,
                             const meteor_lrpt::SharedStatus& status, const meteor_lrpt::StopFlag& stop,
                             const fs::path& base) {
  std::string warning;
  // Capturing by reference is enough because run_attempts calls this only while the present call
  // lasts. The path goes to the decoder as received; run_label cleans its own copy for the label.
  const DecodeRun run = [&](bool oqpsk) { return meteor_lrpt::decode_recording(path, oqpsk, status, stop); };
  auto products = run_attempts(run, attempts, status, warning);
  if (!products) return core::fail(products.error());
  return save_answer(std::move(*products), warning, base, run_label(path), core::now());
}

}  // namespace

void decode_thread(core::Sender<DecodeResult> sender, std::string path, std::vector<bool> attempts,
                   meteor_lrpt::SharedStatus status, meteor_lrpt::StopFlag stop, fs::path base,
                   std::function<void()> sent) {
  DecodeResult answer = core::fail(std::string(kNoAttempt));
  // An exception leaving a thread's function would end the program. bad_alloc is caught before
  // std::exception, its base class, or its own text would never be used.
  try {
    answer = decode_and_save(path, attempts, status, stop, base);
  } catch (const std::bad_alloc&) {
    answer = core::fail(std::string("Décodage : mémoire insuffisante"));
  } catch (const std::exception& e) {
    answer = core::fail(fmt::format("Décodage : erreur interne ({})", e.what()));
  } catch (...) {
    answer = core::fail(std::string("Décodage : erreur interne"));
  }
  (void)sender.send(std::move(answer));
  // Runs after the send, so whoever it wakes can already look for the answer. The test is needed
  // because calling an empty std::function throws; the call is outside the try block, so the
  // callback itself must not throw.
  if (sent) sent();
}

core::Result<DecodeJob> start_decode_job(std::string path, std::vector<bool> attempts, fs::path base,
                                         std::function<void()> sent) {
  // The status and the flag are copied into the thread's closure, not moved, since the returned
  // DecodeJob needs them too. Shared ownership keeps them alive whichever side finishes first.
  auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = core::make_channel<DecodeResult>(1);
  // The closure is mutable because its captures are moved out in the body; const captures would be
  // copied instead.
  const auto started = core::spawn_detached([tx = std::move(tx), path = std::move(path), attempts = std::move(attempts),
                                             status, stop, base = std::move(base), sent = std::move(sent)]() mutable {
    decode_thread(std::move(tx), std::move(path), std::move(attempts), std::move(status), std::move(stop),
                  std::move(base), std::move(sent));
  });
  if (!started) return core::fail(started.error());
  return DecodeJob{std::move(rx), std::move(status), std::move(stop)};
}

void iq_file_picker(core::Sender<PickerAnswer> sender) {
  const file_dialog::Filter filter{"IQ WAV", {"*.wav"}};
  (void)sender.send(file_dialog::open_file("", std::span(&filter, 1)));
}

core::Result<core::Receiver<PickerAnswer>> start_picker_job() {
  auto [tx, rx] = core::make_channel<PickerAnswer>(1);
  const auto started = core::spawn_detached([tx = std::move(tx)]() mutable { iq_file_picker(std::move(tx)); });
  if (!started) return core::fail(started.error());
  // The move must be written out: rx is a structured binding, which a return statement does not
  // move by itself.
  return std::move(rx);
}

// ---- The pass key -------------------------------------------------------------------------------

std::string pass_key(const station::Station& profile, core::TimePoint now) {
  // The UTC hour makes the key change as the hour turns, whatever the computer's time zone: 13:59
  // ends in "13" and 14:00 in "14".
  return fmt::format("{}|{}|{}|{}", profile.locator, profile.min_elevation, profile.meteo_orbital_data.size(),
                     core::format_time(core::to_utc(now), "%Y%m%d%H"));
}

}  // namespace meteo
