#include "shell/station_app.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "platform/audio_portaudio.hpp"
#include "platform/http.hpp"
#include "profile/station_json.hpp"
#include "shell/data_dir.hpp"
#include "shell/frame.hpp"
#include "shell/globe_start.hpp"
#include "shell/logo.hpp"
#include "shell/main_window.hpp"
#include "shell/pass_link.hpp"
#include "shell/radio_steps.hpp"
#include "ui/theme.hpp"
#include "workbench/sstv_reception.hpp"
#include "workshop/tx_prepare.hpp"

using namespace ui;

namespace quelmar {

namespace {

constexpr std::uint64_t kIssNorad = 25544;
constexpr std::uint64_t kOldIssHz = 145800000;
constexpr std::uint64_t kNewIssHz = 437550000;

double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

}  // namespace

std::array<float, 4> StationApp::clear_color() const { return main::premultiplied_clear_color(); }

StationApp::StationApp() { main::register_panels(*this); }

core::Status StationApp::save_profile(Storage& storage) {
  secret_store::MemoryStore scratch;  // a vault is always there after app_new; this covers a bare object
  station::CredentialVault fallback(scratch);
  auto saved = station::save_profile(station, arming::held_values(arming), vault ? *vault : fallback);
  if (!saved) return core::fail(saved.error());
  for (auto& line : saved->problems) journal.push(std::move(line));
  storage.set_string(kStationKey, std::move(saved->text));
  return {};
}

void StationApp::save(Storage& storage) { (void)save_profile(storage); }

void StationApp::update(GuiContext& ctx) {
  Storage* storage = ctx.storage();
  if (pending_save_ && storage) {
    if (auto result = storage->result_of(*pending_save_)) {
      status.set(*result ? std::string("Profil enregistré") : "Sauvegarde : " + result->error());
      pending_save_.reset();
    } else {
      ctx.request_repaint_after(std::chrono::milliseconds(50));
    }
  }
  const bool save_request = main::run_frame(*this, ctx);
  if (save_request && storage) {
    // "Profil enregistré" waits for the file to be written; a failure says why.
    if (auto saved = save_profile(*storage); !saved) {
      status.set(saved.error().starts_with("Sauvegarde : ") ? saved.error() : "Sauvegarde : " + saved.error());
    } else {
      pending_save_ = storage->flush();
      ctx.request_repaint_after(std::chrono::milliseconds(20));
    }
  }
}

void StationApp::on_exit() {
  // The last pictures of a running armed pass are still its satellite's, after the user's own
  // satellite has come back.
  const std::optional<std::uint64_t> armed_satellite =
      arming.running ? std::optional(arming.running->pass.norad) : std::nullopt;
  // A running armed pass ends: its put-aside values return to the profile; the summary is dropped.
  (void)arming::summarise_last_armed_pass(arming, station);
  sstv_tx_ui::shutdown(sstv_tx);
  drm_workshop::shutdown_tx(drm_workshop);
  drm_workshop::shutdown_tx(turbo_workshop);
  sstv_reception::save_pending_receptions(sstv_rx, library, station);
  // The window is closing: a worker that is ending may still hand over its last picture.
  sstv_reception::finish_stopping_receptions(sstv_rx, library, station, std::chrono::seconds(2));
  if (armed_satellite) {
    const std::uint64_t own = std::exchange(station.satellite_id, *armed_satellite);
    main::report_pass_link(*this);
    station.satellite_id = own;
  } else {
    main::report_pass_link(*this);
  }
  passes::shutdown_pass_recording(passes);
}

}  // namespace quelmar

namespace quelmar::main {

std::array<float, 4> premultiplied_clear_color() {
  const double alpha = 180.0 / 255.0;
  const double c = std::round(linear_to_srgb(srgb_to_linear(12.0 / 255.0) * alpha) * 255.0) / 255.0;
  return {static_cast<float>(c), static_cast<float>(c), static_cast<float>(c), static_cast<float>(alpha)};
}

bool apply_iss_migration(station::Station& profile) {
  if (profile.iss_437) return false;
  profile.iss_437 = true;
  bool changed = false;
  if (profile.doppler_nominal == kOldIssHz) {
    profile.doppler_nominal = kNewIssHz;
    changed = true;
  }
  for (auto& armed : profile.arm_satellites) {
    if (armed.norad == kIssNorad && armed.frequency == kOldIssHz) {
      armed.frequency = kNewIssHz;
      changed = true;
    }
  }
  return changed;
}

void start_test_reception(StationApp& app) {
  const char* device = std::getenv("QUELMAR_TEST_RX_INPUT");
  if (!device || !*device) return;
  station::Station profile = app.station;  // the stored profile keeps its own device
  profile.input = device;
  sstv_reception::start_sstv_rx(app.sstv_rx, app.library, profile, std::nullopt, std::nullopt);
}

void use_test_release_api(update_check::UpdateCheck& check) {
  const char* api = std::getenv("QUELMAR_TEST_RELEASES_API");
  if (!api || !*api) return;
  http::set_loopback_only(true);
  // Over TLS only, its certificate checked: a plain-http address is not taken (the check then
  // asks the real host, which the loopback rule refuses).
  if (!std::string_view(api).starts_with("https://")) return;
  check.endpoints.releases = api;
  if (const char* ca = std::getenv("QUELMAR_TEST_CA_FILE"); ca && *ca) check.endpoints.ca_file = ca;
}

std::unique_ptr<StationApp> app_new(CreationContext& creation) { return app_new(creation, secret_store::open()); }

std::unique_ptr<StationApp> app_new(CreationContext& creation, secret_store::Opened secrets) {
  auto app = std::make_unique<StationApp>();
  Storage* storage = creation.storage;
  const std::optional<std::string> stored = storage ? storage->get_string(kStationKey) : std::optional<std::string>();

  apply_theme();
  ImGui::GetIO().FontAllowUserScaling = false;  // the zoom keys are ours alone

  const assets::RgbaImage logo = load_logo();
  app->logo_texture =
      creation.gui.textures().load_rgba("quelmar-logo", logo.width, logo.height, logo.rgba.data(), true);

  app->secrets = std::move(secrets.store);
  app->vault = std::make_unique<station::CredentialVault>(*app->secrets);
  auto loaded = station::load_profile(stored, *app->vault);
  app->station = std::move(loaded.station);
  app->status.set(loaded.status);
  if (!loaded.readable && stored && storage) {
    // Kept aside before any save can replace it, and written out at once.
    const std::string key =
        fmt::format("{}.illisible-{}", kStationKey, core::format_time(core::to_local(core::now()), "%Y%m%d-%H%M%S"));
    storage->set_string(key, *stored);
    storage->flush();
    app->status.set(
        fmt::format("{} • Copie gardée sous la clé « {} » de {}", loaded.status, key, storage->file().string()));
  }
  if (apply_iss_migration(app->station)) app->status.set("Profil chargé · ISS SSTV passée de 145,800 à 437,550 MHz");
  // The reader's whole text stays readable in the journal; the top bar may only show its start.
  const std::string unreadable = loaded.readable ? std::string() : app->status.text();
  // A folder where nothing can be saved outweighs how the profile was read.
  if (!creation.folder_note.empty()) app->status.set(creation.folder_note);
  app->tracking = tracking::new_tracking_state(app->station);

  app->sstv_tx = sstv_tx_ui::new_tx_state();
  app->data_root = data_dir::data_root();
  app->tracker_link.program_folder = data_dir::executable_folder();
  app->library = sstv_library::open_library(app->data_root);
  app->composer = sstv_composer::open_composer();
  sstv_qso::read_contacts(app->qso, app->library);
  app->sstv_rx.export_path =
      fmt::format("reception-{}.bmp", core::format_time(core::to_local(core::now()), "%Y%m%d-%H%M%S"));
  app->sstv_rx.reference_time = core::now();
  static_assert(std::is_same_v<passes::PassTap, sstv_rx::PassTap>);
  app->passes = passes::new_pass_recorder(app->sstv_rx.shared.pass_tap, app->data_root);
  app->journal.push(fmt::format("Quelmar {} • Initialisation. Aucune liaison radio ouverte.", kProgramVersion));
  if (!creation.folder_note.empty()) app->journal.push(creation.folder_note);
  app->arming = arming::new_arming_state();
  std::tie(app->notifier, app->notify_results) = notify::spawn_worker();
  if (!unreadable.empty()) app->journal.push(unreadable);
  if (storage && !storage->load_note().empty()) app->journal.push(storage->load_note());
  if (!secrets.notice.empty()) app->journal.push(secrets.notice);
  for (auto& line : loaded.problems) app->journal.push(std::move(line));
  app->land_outlines = parse_land_geojson();
  std::string globe_problem;
  app->globe = start_globe_preparation(parse_land_geojson(), globe_problem);
  if (!globe_problem.empty()) app->journal.push(globe_problem);
  app->sstv_rx.status = "Écoute RX arrêtée";
  app->drm_workshop = drm_workshop::DrmWorkshop::new_drm(app->data_root);
  app->turbo_workshop = drm_workshop::DrmWorkshop::new_turbo(app->data_root);
  app->page = Page::Overview;
  app->weather_workshop = meteo::new_workshop(app->data_root);
  // Workers initialise PortAudio; its environment is set here, while no other thread reads it.
  audio::prepare_environment();
  main::start_device_detection(*app, creation.gui.repaint());
  use_test_release_api(app->update_check);
  update_check::start_check(app->update_check, false);
  start_test_reception(*app);
  return app;
}

int main() {
  const auto portable = data_dir::portable_data_dir();
  NativeOptions options;
  options.title = "Quelmar • Station satellite";
  options.app_id = "quelmar";
  options.width = 1360;
  options.height = 900;
  options.min_width = 1000;
  options.min_height = 700;
  options.icon = load_logo();
  if (portable) options.persistence_path = *portable / "ui-state.ron";
  return run_native(options, [](CreationContext& creation) -> std::unique_ptr<GuiApp> { return app_new(creation); });
}

}  // namespace quelmar::main
