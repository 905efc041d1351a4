// The send side of a digital workshop: the four preparation jobs, each on a detached thread of its
// own that sends exactly one DrmTxReady (a newer preparation drops the older channel, so an older
// result is lost); the transport-id rule; emission and tune through the transmit playback; the
// poll's preparation, end-of-transmission, BSR-request and received-BSR steps.
//
//   drm_workshop::start_preparation(w, station, name, bytes, std::nullopt);  // a file
//   drm_workshop::take_preparation_result(w);                                  // poll step 6
//   drm_workshop::start_emission(w, station);                                  // "▶ TX"
//   drm_workshop::take_transmission_end(w, station, ctx);                      // poll step 7
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modem/drm_mot.hpp"
#include "modem/drm_tx.hpp"
#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

inline constexpr std::size_t kSendLogSize = 8;
inline constexpr std::string_view kBsrName = "bsr.bin";

// ---- Jobs and workers ------------------------------------------------------------------------------

struct FileJob {
  std::string name;
  std::vector<std::uint8_t> bytes;
  station::Choice choice;  // the per-file copy
  std::string callsign;
  std::uint16_t transport_id = 0;
};

struct PictureJob {
  sstv::RgbPicture picture;
  station::Choice choice;
  std::string callsign;
  std::uint16_t transport_id = 0;
};

struct ResendJob {
  SentItem item;
  std::string callsign;
  std::vector<std::uint64_t> segments;
};

struct BsrJob {
  drm_mot::MissingReport request;
  station::Choice choice;
  std::string callsign;
};

// The placeholders sent with a file (and part or voice message) and with a BSR.
sstv::RgbPicture file_placeholder();
sstv::RgbPicture bsr_placeholder();

// Each sends exactly one DrmTxReady; whatever escapes the modem becomes "Préparation impossible : {}".
void prepare_file_worker(FileJob job, core::Sender<DrmTxReady> ready, SignalBuilder build = {});
void prepare_picture_worker(PictureJob job, core::Sender<DrmTxReady> ready, SignalBuilder build = {});
void resend_worker(ResendJob job, core::Sender<DrmTxReady> ready, SignalBuilder build = {});
void bsr_worker(BsrJob job, core::Sender<DrmTxReady> ready, SignalBuilder build = {});

// ---- Options ---------------------------------------------------------------------------------------

// The transmit parameters of a Choice with the label as the caller gives it.
drm_tx::DrmTxParams tx_params(const station::Choice& choice, std::string_view label);
// The Choice for a file: no Reed-Solomon unless the name is absent or ends in an extension of at
// most three bytes.
station::Choice choice_for_file(const station::Choice& choice, std::optional<std::string_view> name);
// The options a BSR goes out with: those of the transmission being received.
station::Choice bsr_choice(const drm_rx::DrmRxStatus& status);

// A new id, none of those in the send log.
std::uint16_t new_transport_id(const DrmWorkshop& workshop);

// ---- Starting preparations -------------------------------------------------------------------------

// A file, a file part (its index) or a voice message, with the profile's `drm_tx` options.
void start_preparation(DrmWorkshop& workshop, const station::Station& station, std::string name,
                       std::vector<std::uint8_t> bytes, std::optional<std::size_t> part);
// The picture to send, encoded as JPEG.
void start_picture_preparation(DrmWorkshop& workshop, const station::Station& station, sstv::RgbPicture picture);
// Only `segments` of a sent item, with its own id, name and options.
void start_resend(DrmWorkshop& workshop, const station::Station& station, SentItem item,
                  std::vector<std::uint64_t> segments);
// Poll step 2: the BSR of the object being received when `bsr_requested` was set.
void take_bsr_request(DrmWorkshop& workshop, const station::Station& station);

// ---- Poll steps ------------------------------------------------------------------------------------

// Step 6: the preparation's result, when it came.
void take_preparation_result(DrmWorkshop& workshop);
// Step 7: the repaint while on the air and the end-of-transmission report, when it came; a part
// completed marks it sent and prepares the next unsent one.
void take_transmission_end(DrmWorkshop& workshop, const station::Station& station, ui::GuiContext& ctx);
// A received "bsr.bin": matched against the send log; `sender` is the status label.
void take_received_bsr(DrmWorkshop& workshop, std::string_view sender, std::span<const std::uint8_t> bytes);

// ---- Emission and tune -----------------------------------------------------------------------------

// "Récepteur seul…", "Émission SSTV en cours." (the SSTV panel not idle), "Choisir la sortie…", or none.
std::optional<std::string> emission_block_reason(const station::Station& station, bool sstv_idle);
// "▶ TX": the prepared signal on the air, its item entered in the send log.
void start_emission(DrmWorkshop& workshop, const station::Station& station);
// "🎵 Tune": the looped 1750 Hz tone.
void start_tune(DrmWorkshop& workshop, const station::Station& station);
// The stop button: the playback's stop flag.
void stop_transmission(DrmWorkshop& workshop);
// The window is closing: a transmission or tune on the air is stopped and its thread waited for, so
// that PTT is released before the program ends.
void shutdown_tx(DrmWorkshop& workshop);
// The item first in the send log, its id's older entry removed, the oldest beyond kSendLogSize dropped.
void enter_send_log(DrmWorkshop& workshop, SentItem item);

}  // namespace drm_workshop
