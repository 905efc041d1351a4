// The weather workshop's state and its per-frame poll: the answers of the IQ file dialog, the decode
// job, the element download and the pass computation are taken here, the decoded products shown as
// textures, and the pass computation started again whenever its inputs change. The decode job runs
// its attempts and writes the products' PNG files on its own thread; the GUI thread only uploads.
//
//   meteo::MeteoWorkshop w = meteo::new_workshop(data_root);
//   meteo::start_decode(w);             // "Décoder"
//   meteo::poll(w, ctx, station);        // every frame, whatever page is shown
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "ui/texture.hpp"
#include "platform/file_dialog.hpp"
#include "profile/station.hpp"
#include "ui/gui.hpp"
#include "image/picture.hpp"
#include "tracking/orbit.hpp"
#include "weather/meteor_lrpt.hpp"

namespace meteo {

enum class MeteoModulation : std::uint8_t { Auto = 0, Oqpsk = 1, Qpsk = 2 };

// One decoded product ready for display. Dropping it releases its texture.
struct MeteoPicture {
  std::string title;
  ui::GuiTexture texture;
  sstv::RgbPicture picture;            // the product at full size
  int texture_width = 0, texture_height = 0;  // smaller than the picture when the GPU needs it
};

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

struct MeteoWorkshop {
  std::optional<meteor_lrpt::LrptStatus> status_view{};
  std::string iq_path{};
  MeteoModulation modulation = MeteoModulation::Auto;
  bool fit_width = true;
  std::vector<MeteoPicture> pictures{};
  // Products of the last decode whose textures are still to be made, one a frame, so that no frame
  // uploads hundreds of megabytes.
  std::vector<meteor_lrpt::LrptImage> pending_products{};
  std::size_t selected_picture = 0;
  std::string status_text{};
  std::optional<std::filesystem::path> output_folder{};
  std::vector<MeteoPass> passes{};
  std::string pass_key{};
  std::optional<core::Receiver<PickerAnswer>> picker_rx{};
  std::optional<core::Receiver<DecodeResult>> decode_rx{};
  meteor_lrpt::SharedStatus decode_status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
  meteor_lrpt::StopFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::optional<core::Receiver<MeteoPassResult>> pass_rx{};
  std::optional<core::Receiver<DownloadAnswer>> download_rx{};
  // "Meteo" beside the data folder, fixed at start-up.
  std::filesystem::path meteo_folder{};
  PassLauncher pass_launcher{};
};

// The workshop with its initial values, saving under meteo_base_folder(data_root).
MeteoWorkshop new_workshop(const std::filesystem::path& data_root);

// ---- Texts ---------------------------------------------------------------------------------------

inline constexpr std::string_view kNoAttempt = "Aucune tentative";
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
std::string no_image_text(const meteor_lrpt::LrptDecoder& decoder);

// One run of the decoder over the recording with the offset flag given.
using DecodeRun = std::function<core::Result<meteor_lrpt::LrptDecode>(bool oqpsk)>;
// The attempts: the status reset and labelled before each, then the products of the first attempt
// that gives image packets, or the last attempt's text. `warning` receives the reader's warning of
// a recording that became unreadable part-way.
core::Result<std::vector<meteor_lrpt::LrptImage>> run_attempts(const DecodeRun& run, const std::vector<bool>& attempts,
                                                               const meteor_lrpt::SharedStatus& status, std::string& warning);
// The products saved under `base` in a run folder of `label`: the answer with the saving's text
// followed by the warning.
DecodeResult save_answer(std::vector<meteor_lrpt::LrptImage> products, const std::string& warning,
                         const std::filesystem::path& base, std::string_view label, core::TimePoint now);

// The decode job: the attempts, then the PNG files under `base`, then one answer. Never throws; the
// answer is dropped when nobody listens any more.
void decode_thread(core::Sender<DecodeResult> sender, std::string path, std::vector<bool> attempts,
                   meteor_lrpt::SharedStatus status, meteor_lrpt::StopFlag stop, std::filesystem::path base,
                   ui::RepaintHandle repaint = {});

// "Décoder": starts the job over the cleaned `iq_path` with fresh status and stop flag, empties the
// pictures, the folder and the status line. Does nothing while a decode runs or the path is empty.
void start_decode(MeteoWorkshop& workshop, const ui::RepaintHandle& repaint = {});
// Whether "Décoder" is enabled.
bool can_decode(const MeteoWorkshop& workshop);
// "Parcourir…": the dialog on its own thread.
void start_picker(MeteoWorkshop& workshop);
// The dialog's body: the open-file dialog with the single filter "IQ WAV" (*.wav).
void iq_file_picker(core::Sender<PickerAnswer> sender);

// ---- The frame ------------------------------------------------------------------------------------

// One texture per product, in order, named "meteo-{index}"; a product larger than the GPU's largest
// texture is uploaded scaled down.
std::vector<MeteoPicture> make_pictures(const std::vector<meteor_lrpt::LrptImage>& products, ui::GuiContext& ctx);
// The picture of one product at `index` of the list.
MeteoPicture make_picture(meteor_lrpt::LrptImage product, std::size_t index, ui::GuiContext& ctx);
// Whether the last decode's products are shown or on their way (the textures made one a frame).
bool has_pictures(const MeteoWorkshop& workshop);

// "{locator}|{min_elevation}|{length of the element text}|{UTC %Y%m%d%H}".
std::string pass_key(const station::Station& profile, core::TimePoint now);

// The five steps, in order. Reads the profile's locator, minimum elevation and element text, and
// writes the element text.
void poll(MeteoWorkshop& workshop, ui::GuiContext& ctx, station::Station& profile);
// The same at a given instant (tests).
void poll(MeteoWorkshop& workshop, ui::GuiContext& ctx, station::Station& profile, core::TimePoint now);

}  // namespace meteo
