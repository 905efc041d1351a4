// The weather workshop's logic, without a window: the decode job (its attempts over the recording,
// then the products' PNG files in a run folder, on a thread of its own), the names of the folders and
// files it writes, the file dialog's job, the pass key and the texts. The workshop's state, which
// shows the products as textures, and its per-frame poll are in meteo_workshop.hpp.
//
//   auto job = meteo::start_decode_job(path, meteo::attempts_for(modulation), base, sent);
//   if (!job) show(job.error());   // no thread could start
//   // job->answer then receives one DecodeResult, after which `sent` runs on the job's thread
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "image/picture.hpp"
#include "platform/file_dialog.hpp"
#include "profile/station.hpp"
#include "tracking/orbit.hpp"
#include "weather/meteor_lrpt.hpp"

namespace meteo {

enum class MeteoModulation : std::uint8_t { Auto = 0, Oqpsk = 1, Qpsk = 2 };

struct MeteoPass {
  std::string satellite;
  orbit::PredictedPass pass;
};

struct MeteoPassResult {
  std::string key;
  core::Result<std::vector<MeteoPass>> result;
};

// What the decode job answers: the products, and what became of their files.
struct DecodeAnswer {
  std::vector<meteor_lrpt::LrptImage> products;
  std::optional<std::filesystem::path> output_folder;  // when every product was written
  std::string status_text;
};
using DecodeResult = core::Result<DecodeAnswer>;

using PickerAnswer = file_dialog::Choice;
using DownloadAnswer = core::Result<std::string>;

// Starts the pass computation on a thread of its own: sender, element text, key, minimum elevation,
// latitude, longitude. Empty until the pass list is built: step 5 then starts nothing.
using PassLauncher = std::function<void(core::Sender<MeteoPassResult>, std::string, std::string, double, float, float)>;

// ---- Texts ---------------------------------------------------------------------------------------

inline constexpr std::string_view kNoAttempt = "Aucune tentative";
inline constexpr std::string_view kNothingToDecode =
    "Rien à décoder : l’enregistrement ne contient aucun échantillon IQ.";
inline constexpr std::string_view kNotSaved = "Images décodées mais non enregistrées : {}";
inline constexpr std::string_view kSaved = "{} images enregistrées dans {}";
inline constexpr std::string_view kElementsUpdated = "Éléments orbitaux Meteor mis à jour.";
inline constexpr std::string_view kDownloadFailed = "Téléchargement des orbites : {}";
// A job that ended without its answer (a crash of its thread) leaves its text and the workshop idle.
inline constexpr std::string_view kDecodeLost = "Décodage interrompu : la tâche s’est arrêtée sans réponse.";
inline constexpr std::string_view kDownloadLost = "la tâche s’est arrêtée sans réponse";
inline constexpr std::string_view kPassesLost = "Calcul des passages interrompu : la tâche s’est arrêtée sans réponse.";

// ---- Saving --------------------------------------------------------------------------------------

// The file-name form of a product title: ASCII letters and digits kept, every other character one
// '_', then the '_' at both ends removed.
std::string product_slug(std::string_view title);
// The path as typed or pasted: white space, then double quotes, removed at both ends.
std::string clean_iq_path(std::string_view typed);
// The file stem of the cleaned path, invalid UTF-8 replaced; "LRPT" when it has none.
std::string run_label(std::string_view typed);
// "Meteo" in the data folder's parent; "Meteo" relative to the working folder when it has none.
std::filesystem::path meteo_base_folder(const std::filesystem::path& data_root);
// "{:02}-{slug}.png", the number from 1.
std::string product_file_name(std::size_t number, std::string_view title);
// Writes the picture as an 8-bit RGB PNG at the path; a failure leaves no partial file.
core::Status save_png(const sstv::RgbPicture& picture, const std::filesystem::path& path);

struct SaveOutcome {
  std::optional<std::filesystem::path> folder;  // when every product was written
  std::string text;
};
// Creates base / "{local time %Y%m%d-%H%M%S}-{label}" and writes the products in order, stopping at
// the first failure; files written before it stay.
SaveOutcome save_products(const std::vector<meteor_lrpt::LrptImage>& products, const std::filesystem::path& base,
                          std::string_view label, core::TimePoint now);

// ---- Decoding ------------------------------------------------------------------------------------

// The offset-QPSK flags of the attempts, in order.
std::vector<bool> attempts_for(MeteoModulation modulation);
// "{name} {count}": "OQPSK (essai 1/2)", or "QPSK " for a single attempt.
std::string attempt_text(bool oqpsk, std::size_t k, std::size_t n);
// "Aucune image : {} trames valides, porteuse {}. …".
std::string no_image_text(const meteor_lrpt::LrptStatus& counts);

// One run of the decoder over the recording with the offset flag given.
using DecodeRun = std::function<core::Result<meteor_lrpt::LrptDecode>(bool oqpsk)>;
// The attempts: the status reset and labelled before each, then the products of the first attempt
// that gives image packets, or the last attempt's text; kNothingToDecode at once for a recording
// without a pair. `warning` receives what the end text adds about the recording (decode_warning).
core::Result<std::vector<meteor_lrpt::LrptImage>> run_attempts(const DecodeRun& run, const std::vector<bool>& attempts,
                                                               const meteor_lrpt::SharedStatus& status,
                                                               std::string& warning);
// The products saved under `base` in a run folder of `label`: the answer with the saving's text
// followed by the warning.
DecodeResult save_answer(std::vector<meteor_lrpt::LrptImage> products, const std::string& warning,
                         const std::filesystem::path& base, std::string_view label, core::TimePoint now);

// The decode job: the attempts, then the PNG files under `base`, then one answer, then `sent` (may be
// empty). Never throws; the answer is dropped when nobody listens any more.
void decode_thread(core::Sender<DecodeResult> sender, std::string path, std::vector<bool> attempts,
                   meteor_lrpt::SharedStatus status, meteor_lrpt::StopFlag stop, std::filesystem::path base,
                   std::function<void()> sent = {});

// A decode job under way: its answer's channel, the status it updates and the flag that stops it.
struct DecodeJob {
  core::Receiver<DecodeResult> answer;
  meteor_lrpt::SharedStatus status;
  meteor_lrpt::StopFlag stop;
};
// decode_thread on a thread of its own, with a fresh status and stop flag; kCannotStart's text when
// no thread can be had.
core::Result<DecodeJob> start_decode_job(std::string path, std::vector<bool> attempts, std::filesystem::path base,
                                         std::function<void()> sent = {});

// The dialog's body: the open-file dialog with the single filter "IQ WAV" (*.wav).
void iq_file_picker(core::Sender<PickerAnswer> sender);
// iq_file_picker on a thread of its own; kCannotStart's text when no thread can be had.
core::Result<core::Receiver<PickerAnswer>> start_picker_job();

// "{locator}|{min_elevation}|{length of the element text}|{UTC %Y%m%d%H}".
std::string pass_key(const station::Station& profile, core::TimePoint now);

}  // namespace meteo
