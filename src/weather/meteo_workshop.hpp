// The weather workshop's state and its per-frame poll: the answers of the IQ file dialog, the decode
// job, the element download and the pass computation are taken here, the decoded products shown as
// textures, and the pass computation started again whenever its inputs change. The decode job runs
// its attempts and writes the products' PNG files on its own thread (meteo.hpp); the GUI thread only
// uploads.
//
//   meteo::MeteoWorkshop w = meteo::new_workshop(data_root);
//   meteo::start_decode(w);             // "Décoder"
//   meteo::poll(w, ctx, station);        // every frame, whatever page is shown
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/time.hpp"
#include "image/picture.hpp"
#include "platform/http.hpp"
#include "profile/station.hpp"
#include "ui/gui.hpp"
#include "ui/texture.hpp"
#include "weather/meteo.hpp"
#include "weather/meteo_orbits.hpp"
#include "weather/meteor_lrpt.hpp"

namespace meteo {

// One decoded product ready for display. Dropping it releases its texture.
struct MeteoPicture {
  std::string title;
  ui::GuiTexture texture;
  sstv::RgbPicture picture;                   // the product at full size
  int texture_width = 0, texture_height = 0;  // smaller than the picture when the GPU needs it
};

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
  // The pass computation's start: a thread of its own (start_pass_worker) unless a test puts its own.
  PassLauncher pass_launcher{};
  // Where the element service is; tests put their loopback server and a shorter time-out here.
  http::ServiceEndpoints endpoints{};
};

// The workshop with its initial values, saving under meteo_base_folder(data_root).
MeteoWorkshop new_workshop(const std::filesystem::path& data_root);

// ---- Decoding ------------------------------------------------------------------------------------

// "Décoder": starts the job over the cleaned `iq_path` with fresh status and stop flag, empties the
// pictures, the folder and the status line. Does nothing while a decode runs or the path is empty.
void start_decode(MeteoWorkshop& workshop, const ui::RepaintHandle& repaint = {});
// Whether "Décoder" is enabled.
bool can_decode(const MeteoWorkshop& workshop);
// "Parcourir…": the dialog on its own thread.
void start_picker(MeteoWorkshop& workshop);

// ---- Orbits ----------------------------------------------------------------------------------------

// "Télécharger les orbites (CelesTrak)" pressed at `now`: started (the profile's meteo_fetch becomes
// now) when no download runs and the gate allows, else the status line says why. `sent` runs on the
// job's thread after its answer (may be empty).
void request_download(MeteoWorkshop& workshop, station::Station& profile, core::TimePoint now,
                      std::function<void()> sent = {});
// Whether the busy indicator turns: a download or a pass computation runs.
bool orbits_busy(const MeteoWorkshop& workshop);

// ---- The frame ------------------------------------------------------------------------------------

// One texture per product, in order, named "meteo-{index}"; a product larger than the GPU's largest
// texture is uploaded scaled down.
std::vector<MeteoPicture> make_pictures(const std::vector<meteor_lrpt::LrptImage>& products, ui::GuiContext& ctx);
// The picture of one product at `index` of the list.
MeteoPicture make_picture(meteor_lrpt::LrptImage product, std::size_t index, ui::GuiContext& ctx);
// Whether the last decode's products are shown or on their way (the textures made one a frame).
bool has_pictures(const MeteoWorkshop& workshop);

// The five steps, in order. Reads the profile's locator, minimum elevation and element text, and
// writes the element text.
void poll(MeteoWorkshop& workshop, ui::GuiContext& ctx, station::Station& profile);
// The same at a given instant (tests).
void poll(MeteoWorkshop& workshop, ui::GuiContext& ctx, station::Station& profile, core::TimePoint now);

}  // namespace meteo
