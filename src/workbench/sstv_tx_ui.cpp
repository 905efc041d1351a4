/*
 * Takes a picture through signal preparation, playback and the release of the PTT, with the state
 * held in one SstvTxPanel. A detached worker builds the signal and hands it back over a channel; a
 * playback then sends it, and its report says whether the PTT release failed, in which case a
 * second worker can try the release again. poll_tx has to be called repeatedly, because it
 * collects these results without waiting and moves the panel to its next state. The preparation
 * worker gets copies of its input and shares only a cancel flag with the panel, so dropping the
 * receiver is enough to abandon its result. The status row at the end draws from the same state
 * and feeds stop and retry clicks back into it.
 */
#include "workbench/sstv_tx_ui.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/callsign.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "core/thread.hpp"
#include "profile/station.hpp"
#include "radio/ptt.hpp"
#include "sstv/sstv_modes.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace sstv_tx_ui {

using namespace std::chrono_literals;
using ui::button;
using ui::label;
using ui::TextLook;

namespace {

// A value that arrived on a receiver, nothing yet, or a channel closed without one.
template <class T>
std::pair<core::RecvStatus, std::optional<T>> look(core::Receiver<T>& receiver) {
  // The zero timeout makes this a poll: Timeout means the worker has not answered yet, while an
  // empty value with another status means the channel closed without an answer.
  return receiver.recv_timeout(0ms);
}

// Blocks until the retry worker ends. It must run before the optional is destroyed or overwritten,
// since destroying a joinable std::thread terminates the program.
void join_retry_thread(SstvTxPanel& tx) {
  if (!tx.ptt_retry_thread) return;
  if (tx.ptt_retry_thread->joinable()) tx.ptt_retry_thread->join();
  tx.ptt_retry_thread.reset();
}

// Gives a value only when the last transmission had a configured link. With NoLink or no
// transmission yet there is nothing to send a PTT release to, so the pending release stays empty.
std::optional<rig::RigLinkConfig> link_settings(const TxLink& link) {
  if (const auto* settings = std::get_if<rig::RigLinkConfig>(&link)) return *settings;
  return std::nullopt;
}

void start_playback_of(SstvTxPanel& tx, const station::Station& profile,
                       std::shared_ptr<const sstv_tx::TxSignal> signal, std::optional<rig::RigLinkConfig> link) {
  // The link is copied into the panel before it is moved into the playback, because finish_tx
  // needs it later to choose the status text and to fill pending_release.
  if (link)
    tx.tx_link = *link;
  else
    tx.tx_link = NoLink{};
  tx.playback = sstv_tx_audio::start_playback(std::move(signal), profile.output, profile.sstv_tx_level, std::move(link),
                                              profile.sstv_tx_lead_ms, profile.sstv_tx_tail_ms, tx.audio_host);
}

}  // namespace

// Joins this panel's own retry thread before taking the other's, because assigning over a joinable
// thread terminates the program. The move leaves the other panel with a null cancel flag, which
// cancel_preparation and shutdown dereference, so that panel may only be destroyed or assigned to
// again.
SstvTxPanel& SstvTxPanel::operator=(SstvTxPanel&& other) noexcept {
  if (this != &other) {
    join_retry_thread(*this);
    picture = std::move(other.picture);
    prepared = std::move(other.prepared);
    picture_texture = std::move(other.picture_texture);
    on_air_texture = std::move(other.on_air_texture);
    preparation = std::move(other.preparation);
    cancel = std::move(other.cancel);
    playback = std::move(other.playback);
    tuning = other.tuning;
    tx_link = std::move(other.tx_link);
    pending_release = std::move(other.pending_release);
    ptt_retry = std::move(other.ptt_retry);
    ptt_retry_thread = std::move(other.ptt_retry_thread);
    // A moved-from optional still counts as filled, here with an empty thread; the reset makes the
    // source show that it has none.
    other.ptt_retry_thread.reset();
    tx_lock = std::move(other.tx_lock);
    resume_rx = other.resume_rx;
    status = std::move(other.status);
    audio_host = std::move(other.audio_host);
    other_on_air = std::move(other.other_on_air);
  }
  return *this;
}

SstvTxPanel::~SstvTxPanel() { join_retry_thread(*this); }

SstvTxPanel new_tx_state() { return SstvTxPanel{}; }

// A pending release counts even though nothing is playing: the radio may still be keyed, so
// reception is not resumed until the release is acknowledged.
bool engaged(const SstvTxPanel& tx) { return tx.playback || tx.ptt_retry || tx.pending_release; }

bool busy(const SstvTxPanel& tx) { return tx.preparation || engaged(tx); }

// The prepared signal belongs to the old picture and is dropped with it, which makes
// start_transmission do nothing until a new preparation has finished.
void set_tx_picture(SstvTxPanel& tx, sstv::RgbPicture picture) {
  tx.picture = std::move(picture);
  tx.prepared.reset();
  tx.status = "Image chargée. Préparer le signal avant émission.";
}

void take_composition(SstvTxPanel& tx, const sstv::RgbPicture& picture) {
  // An identical picture leaves everything as it is, so rendering the same composition again does
  // not throw away a signal that is ready.
  if (tx.picture && *tx.picture == picture) return;
  tx.cancel->store(true);
  tx.preparation.reset();
  set_tx_picture(tx, picture);
}

// The checks come before any change to the panel, so a refused request leaves an earlier prepared
// signal usable.
void start_preparation(SstvTxPanel& tx, const station::Station& profile) {
  const IdentificationOptions options = identification_options(profile);
  const auto mode = sstv_modes::mode_by_vis(profile.sstv_tx_mode);
  if (!tx.picture || !mode) {
    tx.status = "Choisir une image et un mode SSTV avant de préparer le signal.";
    return;
  }
  if (auto refused = cw_text_refusal(options)) {
    tx.status = std::move(*refused);
    return;
  }
  // Each job gets its own flag. Reusing the old one would mean clearing it, and a cancelled worker
  // that had not yet looked at it would carry on.
  tx.cancel = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = core::make_channel<PreparationResult>();
  tx.preparation = std::move(receiver);
  tx.prepared.reset();
  tx.status = "Préparation de l’audio SSTV… Cliquez sur ÉMETTRE une fois prêt.";
  // The job owns copies of the picture, mode and options, so the panel may change or go away while
  // the detached worker runs.
  auto started =
      core::spawn_detached([job = PreparationJob{*tx.picture, *mode, options, tx.cancel, std::move(sender)}]() mutable {
        prepare_worker(std::move(job));
      });
  if (!started) {
    // Without a worker no answer will ever come; dropping the receiver keeps busy() from staying
    // true.
    tx.preparation.reset();
    tx.status = started.error();
  }
}

void prepare_worker(PreparationJob job) {
  // The 48000 Hz rate must match the one picture_fraction divides by, or the progress line drifts
  // from the sound.
  auto signal = sstv_tx::generate(job.picture, job.mode, 48000, *job.cancel);
  // The identification goes after the picture and only onto a signal that was generated; an error
  // is sent on unchanged for poll_tx to show.
  if (signal) sstv_tx::append_identification(*signal, job.options);
  (void)job.result.send(std::move(signal));
}

void cancel_preparation(SstvTxPanel& tx) { tx.cancel->store(true); }

void start_transmission(SstvTxPanel& tx, const station::Station& profile) {
  if (!tx.prepared) return;
  if (auto refused = on_air::refusal(tx.other_on_air)) {
    tx.status = std::move(*refused);
    return;
  }
  // Three outcomes are possible: an error refuses the transmission, an empty optional means
  // sending without a PTT link, and settings mean a keyed link.
  auto link = ptt::tx_link_config(profile);
  if (!link) {
    tx.status = link.error();
    return;
  }
  tx.tuning = false;
  // Setting this share is what makes tx_progress report a picture on the air; start_tune clears
  // it, so a tune shows none.
  tx.on_air_texture = tx.picture_texture;
  start_playback_of(tx, profile, tx.prepared, std::move(*link));
  tx.status = "Ouverture audio et préparation du PTT…";
}

void start_tune(SstvTxPanel& tx, const station::Station& profile) {
  if (auto refused = on_air::refusal(tx.other_on_air)) {
    tx.status = std::move(*refused);
    return;
  }
  auto link = ptt::tx_link_config(profile);
  if (!link) {
    tx.status = link.error();
    return;
  }
  // finish_tx and status_pills read this flag to tell a tune from a picture, so it is set before
  // the playback starts.
  tx.tuning = true;
  tx.on_air_texture.reset();
  start_playback_of(tx, profile, sstv_tx::tune_signal(), std::move(*link));
  tx.status = fmt::format("Tune {} Hz en cours : régler la puissance et l’ALC, puis ■ STOP.",
                          static_cast<int>(sstv_tx::TUNE_HZ));
}

// Only raises the stop flag. The playback stays in place, and the panel stays engaged, until
// finish_tx receives its report.
void request_stop(SstvTxPanel& tx) {
  if (tx.playback && tx.playback->stop) tx.playback->stop->exchange(true);
  tx.status = "Arrêt demandé · libération du PTT…";
}

// Closes a playback once its report is in, and returns at once while it is still running. The
// order of the status tests matters: an error comes first, then a tune, so a tune without a PTT
// link ends with the tune text and not the manual PTT one.
void finish_tx(SstvTxPanel& tx) {
  if (!tx.playback) return;
  auto [state, report] = look(tx.playback->report);
  if (state == core::RecvStatus::Timeout) return;
  if (!report) {
    tx.status = "Le worker TX s’est interrompu. Vérifier le poste et utiliser PTT OFF.";
    // The worker ended without saying whether it released the PTT, so the release is treated as
    // outstanding whenever a link was configured.
    tx.pending_release = link_settings(tx.tx_link);
    tx.playback.reset();
    return;
  }
  if (report->ptt_off_failed) tx.pending_release = link_settings(tx.tx_link);
  if (!report->result)
    tx.status = fmt::format("Émission : {}", report->result.error());
  else if (tx.tuning)
    tx.status = "Tune terminé · PTT relâché.";
  else if (std::holds_alternative<NoLink>(tx.tx_link) || std::holds_alternative<std::monostate>(tx.tx_link))
    tx.status = "Audio TX terminé ou arrêté · relâcher le PTT manuel si utilisé.";
  else if (report->stopped)
    tx.status = "Émission arrêtée · commande PTT terminée.";
  else
    tx.status = "Image envoyée · commande PTT terminée.";
  tx.playback->join();
  tx.playback.reset();
  tx.tuning = false;
}

// Does nothing without a pending release or while an earlier retry has not answered, so two
// workers never try to release the PTT at once through this panel.
void start_ptt_retry(SstvTxPanel& tx) {
  if (!tx.pending_release || tx.ptt_retry) return;
  auto [sender, receiver] = core::make_channel<core::Status>();
  tx.ptt_retry = std::move(receiver);
  // emplace destroys the previous thread object, which must not be joinable at that moment;
  // detaching avoids a wait on the caller's side.
  if (tx.ptt_retry_thread && tx.ptt_retry_thread->joinable()) tx.ptt_retry_thread->detach();
  tx.ptt_retry_thread.emplace(ptt_worker, *tx.pending_release, std::move(sender));
}

// Opens its own link from a copy of the settings and releases only if that succeeded. The status
// sent is that of the first step that failed, or of the release.
void ptt_worker(rig::RigLinkConfig settings, core::Sender<core::Status> result) {
  ptt::PttLink link(std::move(settings));
  core::Status status = ptt::reopen(link);
  if (status) status = ptt::release(link);
  link.keyed = false;  // the release was the whole job; the link must not try again on closing
  (void)result.send(std::move(status));
}

void on_mode_changed(SstvTxPanel& tx) {
  tx.cancel->store(true);
  tx.preparation.reset();
  tx.prepared.reset();
  tx.status = "Mode TX modifié : préparer le signal dans le nouveau mode.";
}

// Like a mode change: a running preparation would carry the old identification, so it is dropped.
void on_identification_changed(SstvTxPanel& tx) {
  // With nothing prepared or in preparation there is no outdated signal, and the current status
  // text is left alone.
  if (!tx.prepared && !tx.preparation) return;
  tx.cancel->store(true);
  tx.preparation.reset();
  tx.prepared.reset();
  tx.status = "Identification modifiée : préparer à nouveau le signal.";
}

// Collects the playback report, the prepared signal and the retry result, in that order. Each
// receiver is reset as soon as it has answered or closed, so a result is handled once.
void poll_tx(SstvTxPanel& tx, ui::GuiContext& gui) {
  const bool was_engaged = engaged(tx);
  finish_tx(tx);

  if (tx.preparation) {
    auto [state, result] = look(*tx.preparation);
    if (state != core::RecvStatus::Timeout) {
      tx.preparation.reset();
      if (!result) {
        tx.status = "Préparation TX interrompue";
      } else if (!*result) {
        tx.status = result->error();
      } else {
        // The signal becomes shared and constant, so the playback can hold the same object while
        // the panel prepares another one.
        auto signal = std::make_shared<const sstv_tx::TxSignal>(std::move(**result));
        const auto& picture = signal->picture;
        const ImTextureID id = gui.textures().load_rgb(kPreparedTexture, static_cast<int>(picture.width),
                                                       static_cast<int>(picture.height), picture.rgb.data(), true);
        tx.picture_texture = std::make_shared<const TxTexture>(
            TxTexture{id, static_cast<int>(picture.width), static_cast<int>(picture.height)});
        tx.status =
            fmt::format("{} prêt · {:.1f} s · {} × {}", signal->label ? *signal->label : std::string(signal->mode.name),
                        signal->duration_seconds(), picture.width, picture.height);
        // Moved last, because the status text above still reads the signal through this pointer.
        tx.prepared = std::move(signal);
      }
    }
  }

  if (tx.ptt_retry) {
    auto [state, result] = look(*tx.ptt_retry);
    if (state != core::RecvStatus::Timeout) {
      tx.ptt_retry.reset();
      if (!result) {
        tx.status = "Tentative PTT OFF interrompue, vérifier le poste.";
      } else {
        if (*result) {
          // Only an acknowledged release clears the pending one. After a failure it stays, and the
          // retry button with it.
          tx.pending_release.reset();
          tx.status = "PTT OFF acquitté.";
        } else {
          tx.status = result->error();
        }
        // Sending the result is the worker's last step, so this join does not hold up the frame
        // noticeably.
        join_retry_thread(tx);
      }
    }
  }

  // Set only on the change from engaged to not engaged. A playback whose release failed stays
  // engaged through pending_release, so reception resumes after the successful retry instead.
  if (was_engaged && !engaged(tx)) tx.resume_rx = true;
  // Nothing else need cause a redraw while a worker runs; the timed repaint brings the next poll.
  if (busy(tx)) gui.request_repaint_after(50ms);
}

// Computes elapsed time minus the start of the picture, divided by the picture's duration, and
// clamps it to 0..1. For Robot36 with a height of 240 the duration is 240 × 0.150 = 36 s; after
// 907680 samples t is 18.91 s, and (18.91 − 0.91) / 36 gives 0.5.
float picture_fraction(const sstv_modes::SstvMode& mode, std::uint64_t played) {
  using sstv_modes::ModeFamily;
  const double scan = mode.scan_seconds;
  double start = 0.91, period = 0.0, lines = 1.0;
  switch (mode.family) {
    case ModeFamily::Pd:
      // One PD period carries two picture lines, hence four scans here and the division by two in
      // the span: a height of 256 takes 128 periods.
      period = 4 * scan + 0.00208 + 0.02;
      lines = 2;
      break;
    case ModeFamily::Martin: period = 3 * scan + 0.002288 + 0.004862; break;
    case ModeFamily::Scottie:
      start = 0.919;
      period = 3 * scan + 0.0045 + 0.009;
      break;
    case ModeFamily::Robot36: period = 0.141 + 0.009; break;
    case ModeFamily::Robot72: period = 0.291 + 0.009; break;
    case ModeFamily::Wraase: period = 3 * scan + 0.0005 + 0.0055225; break;
  }
  const double t = static_cast<double>(played) / 48000.0;
  const double span = static_cast<double>(mode.height) * period / lines;
  // A family the switch does not handle leaves the period at zero; returning 1 avoids dividing by
  // it.
  if (span <= 0) return 1.0f;
  return static_cast<float>(std::clamp((t - start) / span, 0.0, 1.0));
}

// Empty for a tune, which has no on-air texture, and when nothing is playing.
std::optional<TxProgress> tx_progress(const SstvTxPanel& tx) {
  if (!tx.on_air_texture || !tx.playback) return std::nullopt;
  const std::uint64_t p = tx.playback->progress ? tx.playback->progress->load() : 0;
  float fraction = 0.0f;
  // A labelled signal is measured over its whole length. Otherwise the mode's timing is used, so
  // the line reaches the bottom when the picture ends and stays there during the identification.
  if (tx.playback->has_label)
    fraction = static_cast<float>(static_cast<double>(p) /
                                  static_cast<double>(std::max<std::uint64_t>(tx.playback->total_samples, 1)));
  else
    fraction = picture_fraction(tx.playback->mode, p);
  return TxProgress{tx.on_air_texture, fraction};
}

// Cancels the preparation, stops the playback and waits for it. finish_tx comes after the join
// because it does not wait itself and would find no report from a worker still running.
void shutdown(SstvTxPanel& tx) {
  tx.cancel->store(true);
  if (tx.playback) {
    if (tx.playback->stop) tx.playback->stop->exchange(true);
    tx.playback->join();
  }
  finish_tx(tx);
  join_retry_thread(tx);
}

// ---- Identification options -------------------------------------------------------------------

// The rule the receiver's FSK decoder applies to what it hears.
bool fsk_callsign_ok(std::string_view text) { return callsign::is_fsk_id_callsign(text); }

// Upper case as the signal core has it, so that a callsign the FSK rule accepts here is the one sent.
std::string station_callsign(const station::Station& profile) {
  return text_case::to_upper(core::trim(profile.callsign));
}

// Turns the profile into what is really sent. A blank CW text becomes "DE" and the callsign;
// otherwise the text is put in upper case first, so "de {call} k" also matches the placeholder and
// becomes "DE N0CALL K" for the callsign n0call.
IdentificationOptions identification_options(const station::Station& profile) {
  const std::string callsign = station_callsign(profile);
  std::string text;
  const auto trimmed = core::trim(profile.sstv_cw_text);
  if (trimmed.empty()) {
    text = fmt::format("DE {}", callsign);
  } else {
    text = text_case::to_upper(trimmed);
    constexpr std::string_view kCall = "{CALL}";
    // The search goes on behind the inserted callsign, so inserted text is not searched again and
    // the loop ends.
    for (std::size_t at = text.find(kCall); at != std::string::npos; at = text.find(kCall, at + callsign.size()))
      text.replace(at, kCall.size(), callsign);
  }
  IdentificationOptions options;
  // A callsign that fails the FSK rule leaves the option empty, even when the profile asks for it.
  if (profile.sstv_fsk_id && fsk_callsign_ok(callsign)) options.fsk_callsign = callsign;
  if (profile.sstv_cw_id && !core::trim(text).empty()) {
    options.cw_text = text;
    // Profile values outside the ranges are pulled to the nearest limit: a speed of 100 is sent as
    // 40, a tone of 200 as 300.
    options.cw_wpm = std::clamp<std::uint32_t>(profile.sstv_cw_wpm, 5, 40);
    options.cw_tone_hz = static_cast<double>(std::clamp<std::uint32_t>(profile.sstv_cw_hz, 300, 2700));
  }
  return options;
}

std::optional<std::string> cw_text_refusal(const IdentificationOptions& options) {
  if (!options.cw_text) return std::nullopt;
  // The length is counted in characters and not bytes, and a text of exactly the maximum is
  // accepted.
  const std::size_t n = core::char_count(*options.cw_text);
  if (n <= sstv_tx::MAX_CW_CHARS) return std::nullopt;
  return fmt::format(
      "Texte CW trop long : {} caractères, au plus {}. Raccourcir le texte CW ou l’indicatif dans Ma station.", n,
      sstv_tx::MAX_CW_CHARS);
}

// ---- The transmit status row ------------------------------------------------------------------

namespace {
constexpr ImU32 kOnAir = IM_COL32(255, 128, 128, 255);
constexpr ImU32 kHintColour = IM_COL32(144, 163, 186, 255);
}  // namespace

std::string_view ptt_setting_hint(const rig::RigLinkConfig& link) {
  if (std::holds_alternative<rig::RigLinkConfig::Hamlib>(link.link)) return kPttHintRigctld;
  return kPttHint;
}

void status_pills(SstvTxPanel& tx) {
  if (!tx.playback) return;
  ImGui::PushID("tx-status-pills");
  if (tx.tuning) {
    label("● TUNE 1750 Hz", TextLook{.colour = kOnAir, .wrap = false});
    ImGui::SameLine();
    if (button("■ STOP TUNE")) request_stop(tx);
  } else {
    label("● TX SSTV", TextLook{.colour = kOnAir, .wrap = false});
    ImGui::SameLine();
    // At least 1, so an empty signal does not divide by zero. The total includes the
    // identification, so this bar can still be moving when the picture's own progress from
    // tx_progress has reached its end.
    const auto total = std::max<std::uint64_t>(tx.playback->total_samples, 1);
    const float fraction = static_cast<float>(
        static_cast<double>(tx.playback->progress ? tx.playback->progress->load() : 0) / static_cast<double>(total));
    ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(200, 0));
    ui::probe::record("##tx-progress");
    ImGui::SameLine();
    if (button("■ STOP TX / PTT OFF")) request_stop(tx);
  }
  ImGui::PopID();
}

// Draws the row of a running playback, then, for an unconfirmed release, the status with a retry
// button and a hint. The two parts are independent and either may be absent.
void retry_ptt_off(SstvTxPanel& tx) {
  status_pills(tx);
  if (tx.pending_release) {
    ImGui::PushID("tx-ptt-retry");
    // On one line when it fits; otherwise the text wraps and the button follows under it.
    const TextLook one_line{.colour = kOnAir, .wrap = false};
    const float button_room = ui::text_size("Réessayer PTT OFF", {}).x + 40;
    const bool fits = ui::text_size(tx.status, one_line).x + button_room <= ImGui::GetContentRegionAvail().x;
    label(tx.status, TextLook{.colour = kOnAir, .wrap = !fits});
    if (fits) ImGui::SameLine();
    // Disabled while a retry is running; the button comes back when poll_tx has taken the result.
    ImGui::BeginDisabled(tx.ptt_retry.has_value());
    const bool clicked = button("Réessayer PTT OFF");
    ImGui::EndDisabled();
    if (clicked && !tx.ptt_retry) start_ptt_retry(tx);
    // start_ptt_retry copies the settings and leaves pending_release filled, so it can still be
    // read after a click.
    label(ptt_setting_hint(*tx.pending_release), TextLook{.size = 13, .colour = kHintColour});
    ImGui::PopID();
  }
}

}  // namespace sstv_tx_ui
