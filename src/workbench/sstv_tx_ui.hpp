// The SSTV transmit state and controller, owned by the application object: the picture to send,
// its preparation on a worker thread, the transmission of the prepared signal and of the tune
// through the transmit playback, the playback's report, a new PTT release after an unconfirmed
// one, the progress of the picture on the air and the stop at exit; with the identification
// options and the transmit status row. It sits in the shell library because it draws with the
// shell's GUI context and widgets.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "image/picture.hpp"
#include "platform/audio.hpp"
#include "radio/on_air.hpp"
#include "radio/rig.hpp"
#include "radio/sstv_tx_audio.hpp"
#include "sstv/sstv_tx.hpp"
#include "ui/gui.hpp"

namespace station {
struct Station;
}

namespace sstv_tx_ui {

using IdentificationOptions = sstv_tx::TxIdentification;

// A GUI texture made by the controller: the registry's id and the size it was made at.
struct TxTexture {
  ImTextureID id = nullptr;
  int width = 0;
  int height = 0;
};
using TextureShare = std::shared_ptr<const TxTexture>;

inline constexpr const char* kPreparedTexture = "tx-prepared";

// The PTT link of the last transmission or tune: none yet, no link (VOX or hand), or settings.
struct NoLink {};
using TxLink = std::variant<std::monostate, NoLink, rig::RigLinkConfig>;

using PreparationResult = core::Result<sstv_tx::TxSignal>;

struct PreparationJob {
  sstv::RgbPicture picture;
  sstv_modes::SstvMode mode;
  IdentificationOptions options;
  std::shared_ptr<std::atomic<bool>> cancel;
  core::Sender<PreparationResult> result;
};

struct SstvTxPanel {
  std::optional<sstv::RgbPicture> picture;
  std::shared_ptr<const sstv_tx::TxSignal> prepared;
  TextureShare picture_texture;
  TextureShare on_air_texture;
  std::optional<core::Receiver<PreparationResult>> preparation;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<sstv_tx_audio::TxPlayback> playback;
  bool tuning = false;
  TxLink tx_link;
  std::optional<rig::RigLinkConfig> pending_release;
  std::optional<core::Receiver<core::Status>> ptt_retry;
  std::optional<std::thread> ptt_retry_thread;
  std::optional<std::string> tx_lock;
  bool resume_rx = false;
  std::string status;
  // The audio host the playbacks use; null: the program's default host.
  std::shared_ptr<audio::Host> audio_host;
  // Whether another transmit path is on the air; asked before each transmission or tune.
  on_air::OtherTransmission other_on_air;

  SstvTxPanel() = default;
  SstvTxPanel(SstvTxPanel&&) = default;
  SstvTxPanel& operator=(SstvTxPanel&& other) noexcept;
  ~SstvTxPanel();
};

SstvTxPanel new_tx_state();

// A preparation runs, or a playback, a PTT worker or a pending release is present.
bool busy(const SstvTxPanel& tx);
// A playback or a PTT worker is present, or a release is pending.
bool engaged(const SstvTxPanel& tx);

void set_tx_picture(SstvTxPanel& tx, sstv::RgbPicture picture);
void take_composition(SstvTxPanel& tx, const sstv::RgbPicture& picture);
void start_preparation(SstvTxPanel& tx, const station::Station& profile);
void prepare_worker(PreparationJob job);
void cancel_preparation(SstvTxPanel& tx);
void start_transmission(SstvTxPanel& tx, const station::Station& profile);
void start_tune(SstvTxPanel& tx, const station::Station& profile);
void request_stop(SstvTxPanel& tx);
void finish_tx(SstvTxPanel& tx);
void start_ptt_retry(SstvTxPanel& tx);
void ptt_worker(rig::RigLinkConfig settings, core::Sender<core::Status> result);
void on_mode_changed(SstvTxPanel& tx);
void on_identification_changed(SstvTxPanel& tx);
void poll_tx(SstvTxPanel& tx, ui::GuiContext& gui);

struct TxProgress {
  TextureShare texture;
  float fraction = 0.0f;
};
std::optional<TxProgress> tx_progress(const SstvTxPanel& tx);
// The fraction of the picture sent after `played` samples of a signal in `mode` at 48000 Hz.
float picture_fraction(const sstv_modes::SstvMode& mode, std::uint64_t played);

void shutdown(SstvTxPanel& tx);

// Identification options.
bool fsk_callsign_ok(std::string_view text);
IdentificationOptions identification_options(const station::Station& profile);
// The preparation's refusal of a CW text (the callsign put in included) above sstv_tx::MAX_CW_CHARS.
std::optional<std::string> cw_text_refusal(const IdentificationOptions& options);
// The profile's callsign trimmed and in upper case.
std::string station_callsign(const station::Station& profile);

// The hint under a refused PTT: where the PTT is set (and, for rigctld, its own PTT option).
inline constexpr std::string_view kPttHint =
    "PTT refusé par le poste ? Vérifier le réglage PTT (« PTT par CAT » ou « PTT VOX / manuel ») dans l’onglet "
    "Réglages de l’atelier SSTV, et la liaison radio dans Radio & audio.";
inline constexpr std::string_view kPttHintRigctld =
    "PTT refusé par rigctld ? Le lancer avec sa commande PTT (option -P, par exemple -P RIG) ou choisir « PTT VOX / "
    "manuel » dans l’onglet Réglages de l’atelier SSTV.";
std::string_view ptt_setting_hint(const rig::RigLinkConfig& link);

// The transmit status row: what is on the air with its stop button, and the new PTT release.
void status_pills(SstvTxPanel& tx);
void retry_ptt_off(SstvTxPanel& tx);

}  // namespace sstv_tx_ui
