/*
 * Builds DRM signals on worker threads, then plays them and follows each transmission to its end.
 * Each start function copies what the worker needs into a job and hands it to launch, which opens
 * a new channel and clears the previous signal; the worker sends one answer, and
 * take_preparation_result, polled by the page's thread, installs it. start_emission then plays the
 * prepared signal and take_transmission_end cleans up, preparing the next part of a split file if
 * there is one. Workers never touch DrmWorkshop: the channel is their only way back. There is one
 * such channel, so a newer preparation replaces an older one.
 */
#include "workshop/tx_prepare.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/guarded.hpp"
#include "core/thread.hpp"
#include "core/time.hpp"
#include "modem/drm_tx_picture.hpp"
#include "radio/ptt.hpp"
#include "sstv/sstv_tx.hpp"

namespace drm_workshop {

using namespace std::chrono_literals;

namespace {

// The signal builder always takes a picture, so files and segment requests, which have none, pass
// this small one. Its size is 16 × 16 × 3 = 768 bytes, a multiple of 3, so the loop's last write
// stays inside.
sstv::RgbPicture plain_picture(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  sstv::RgbPicture picture;
  picture.width = 16;
  picture.height = 16;
  picture.rgb.resize(16 * 16 * 3);
  for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
    picture.rgb[i] = r;
    picture.rgb[i + 1] = g;
    picture.rgb[i + 2] = b;
  }
  return picture;
}

core::Result<drm_tx::DrmTxSignal> build(const SignalBuilder& builder, const sstv::RgbPicture& picture,
                                        std::string_view name, std::optional<std::uint16_t> transport_id,
                                        std::span<const std::uint8_t> bytes, const station::Choice& choice,
                                        std::string_view callsign,
                                        const std::optional<std::vector<std::uint64_t>>& segments) {
  // A builder set in the workshop's seams replaces the real one, with the same arguments.
  if (builder) return builder(picture, name, transport_id, bytes, choice, callsign, segments);
  return drm_tx::build_tx_signal(picture, name, transport_id, bytes, choice, callsign, segments);
}

// Runs the worker's body and sends its one answer; whatever escapes the body becomes an error text.
template <class Body>
void answer_once(core::Sender<DrmTxReady>& ready, Body body) {
  // Filled either by the body or by the error text below, so it holds a value when it is sent.
  std::optional<DrmTxReady> answer;
  const std::optional<std::string> escaped = core::guarded([&]() -> std::optional<std::string> {
    answer.emplace(body());
    return std::nullopt;
  });
  if (escaped) answer.emplace(core::fail(fmt::format("Préparation impossible : {}", *escaped)));
  (void)ready.send(std::move(*answer));  // a closed channel: a newer preparation took over
}

// A failed build passes its error on and the item is lost with it. An empty item marks a signal
// that must not enter the send log, such as a resend or a segment request.
DrmTxReady with_item(core::Result<drm_tx::DrmTxSignal> signal, std::optional<SentItem> item) {
  if (!signal) return core::fail(std::move(signal.error()));
  return PreparedSignal{std::move(*signal), std::move(item)};
}

// These four describe one preparation and must go together: a choice or part number left over
// would be applied to the next signal.
void clear_prepared(DrmWorkshop& w) {
  w.prepared_signal.reset();
  w.prepared_choice.reset();
  w.prepared_job.reset();
  w.preparing_part.reset();
}

// Steps 4 to 6 of every preparation: a fresh channel, the prepared signal dropped, the worker
// started. False, and the workshop not busy, when no thread could be started.
bool launch(DrmWorkshop& w, std::move_only_function<void(core::Sender<DrmTxReady>)> body) {
  auto [sender, receiver] = core::make_channel<DrmTxReady>(1);
  w.tx_ready = std::move(receiver);  // an older worker now finds its channel closed
  // Clears prepared_choice and preparing_part as well, so callers set them after launch has
  // returned, not before.
  clear_prepared(w);
  // Remembers which item this signal is made for; take_preparation_result compares it with the
  // serial at arrival.
  w.preparing_source = w.tx_source_serial;
  // The sender moves into the job, so it is destroyed when the job ends. That closes the channel
  // and lets the page notice a worker that ended without answering.
  std::move_only_function<void()> job = [body = std::move(body), sender = std::move(sender)]() mutable {
    body(std::move(sender));
  };
  const core::Status started =
      w.tx_seams.spawn ? w.tx_seams.spawn(std::move(job)) : core::spawn_detached(std::move(job));
  if (!started) {
    // Without this the channel would keep the workshop waiting for a worker that never started.
    w.tx_ready.reset();
    w.tx_text = fmt::format("Préparation impossible : {}", started.error());
    return false;
  }
  return true;
}

sstv_tx_audio::TxPlayback play(DrmWorkshop& w, std::shared_ptr<const sstv_tx::TxSignal> signal,
                               const station::Station& station, std::optional<rig::RigLinkConfig> link) {
  if (w.tx_seams.start_playback) return w.tx_seams.start_playback(std::move(signal), station, std::move(link));
  // Level, lead and tail come from the SSTV settings, which the DRM transmission shares.
  return sstv_tx_audio::start_playback(std::move(signal), station.output, station.sstv_tx_level, std::move(link),
                                       station.sstv_tx_lead_ms, station.sstv_tx_tail_ms, w.tx_seams.audio_host);
}

// The PTT link of a transmission or tune, or why none; also refused while another path is on the air.
std::optional<std::optional<rig::RigLinkConfig>> link_for_air(DrmWorkshop& w, const station::Station& station) {
  // Leaves tx_text alone, so the text of the transmission under way stays. The refusals below do
  // explain themselves.
  if (w.playback) return std::nullopt;
  if (auto refused = on_air::refusal(w.other_on_air)) {
    w.tx_text = std::move(*refused);
    return std::nullopt;
  }
  auto link = ptt::tx_link_config(station);
  if (!link) {
    w.tx_text = link.error();
    return std::nullopt;
  }
  // Two levels of optional: an empty outer one means "don't transmit", while an empty inner one
  // lets the transmission start with no PTT link.
  return std::move(*link);
}

}  // namespace

// ---- Jobs and workers ------------------------------------------------------------------------------

sstv::RgbPicture file_placeholder() { return plain_picture(30, 40, 60); }
sstv::RgbPicture bsr_placeholder() { return plain_picture(20, 30, 50); }

void prepare_file_worker(FileJob job, core::Sender<DrmTxReady> ready, SignalBuilder builder) {
  answer_once(ready, [&] {
    sstv::RgbPicture placeholder = file_placeholder();
    auto signal =
        build(builder, placeholder, job.name, job.transport_id, job.bytes, job.choice, job.callsign, std::nullopt);
    // The name and bytes are moved only now, after build has read them; moving them earlier would
    // build a signal from emptied data.
    return with_item(std::move(signal), SentItem{std::move(job.name), std::move(job.bytes), job.choice,
                                                 std::move(placeholder), job.transport_id});
  });
}

// The JPEG is encoded first, and a failure there ends the job with that error. The encoded bytes
// go into the item with the picture, so a later resend uses exactly what was sent and doesn't
// encode again.
void prepare_picture_worker(PictureJob job, core::Sender<DrmTxReady> ready, SignalBuilder builder) {
  answer_once(ready, [&]() -> DrmTxReady {
    auto file = drm_tx::encode_picture_jpeg(job.picture, job.choice, job.callsign, core::now());
    if (!file) return core::fail(std::move(file.error()));
    auto signal =
        build(builder, job.picture, file->name, job.transport_id, file->bytes, job.choice, job.callsign, std::nullopt);
    return with_item(std::move(signal), SentItem{std::move(file->name), std::move(file->bytes), job.choice,
                                                 std::move(job.picture), job.transport_id});
  });
}

void resend_worker(ResendJob job, core::Sender<DrmTxReady> ready, SignalBuilder builder) {
  answer_once(ready, [&] {
    // The resend uses the stored bytes, transport id and options, not the profile's present
    // options. The segment count depends on the options, so with others the requested numbers
    // could point to different data.
    const SentItem& item = job.item;
    return with_item(build(builder, item.picture, item.name, item.transport_id, item.bytes, item.choice, job.callsign,
                           std::move(job.segments)),
                     std::nullopt);
  });
}

void bsr_worker(BsrJob job, core::Sender<DrmTxReady> ready, SignalBuilder builder) {
  answer_once(ready, [&] {
    const drm_mot::Bytes report = drm_mot::build_bsr(job.request);
    // The report goes out as a file named kBsrName without a transport id of its own, and without
    // an item, so it never enters the send log.
    return with_item(
        build(builder, bsr_placeholder(), kBsrName, std::nullopt, report, job.choice, job.callsign, std::nullopt),
        std::nullopt);
  });
}

// ---- Options ---------------------------------------------------------------------------------------

drm_tx::DrmTxParams tx_params(const station::Choice& choice, std::string_view label) {
  drm_tx::DrmTxParams params = drm_tx::params_from_choice(choice, label);
  params.label = std::string(label);
  return params;
}

// Reed-Solomon is kept only if at most three bytes follow the last dot. "notes.txt" has 9 - 5 - 1
// = 3 and keeps its level; "photo.jpeg" has 4 and gets 0, as does a name with no dot.
// "data.tar.gz" counts only "gz". Without a name, as for a picture, the copy is unchanged.
station::Choice choice_for_file(const station::Choice& choice, std::optional<std::string_view> name) {
  station::Choice copy = choice;
  if (!name) return copy;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || name->size() - dot - 1 > 3) copy.rs = 0;
  return copy;
}

// The request is sent with the options seen in the received signal, not those of the profile.
// Values not usable as they are get a default: mode 255 becomes 1, a qam index above 2 becomes 16
// points, and an unknown bandwidth becomes wide. Index 2, for example, gives 64 points.
station::Choice bsr_choice(const drm_rx::DrmRxStatus& status) {
  static constexpr std::uint8_t kPoints[] = {4, 16, 64};
  station::Choice c;
  c.mode = status.mode == 255 ? 1 : status.mode;
  c.qam = status.qam < 3 ? kPoints[status.qam] : 16;
  c.wide = status.bandwidth ? *status.bandwidth == drm_cells::Bandwidth::Wide : true;
  c.protection = static_cast<std::uint8_t>(status.protection & 0xFF);
  c.long_interleave = status.long_interleave;
  c.turbo = status.turbo.has_value();
  // The value is capped at 255 before the cast, so a larger one can't wrap round to a small rate.
  // Without turbo the rate is 2.
  c.rate = status.turbo ? static_cast<std::uint8_t>(std::min<std::uint64_t>(*status.turbo, 255)) : 2;
  c.rs = 0;
  c.quality = 60;
  c.rs_v2 = true;
  c.repeat = c.wf_start = c.wf_end = false;
  c.clip = 0;
  c.wf_start_text.clear();
  c.wf_end_text.clear();
  return c;
}

// The ids in the send log are passed as taken, because take_received_bsr finds the picture a
// request is about by its id alone.
std::uint16_t new_transport_id(const DrmWorkshop& w) {
  std::vector<std::uint16_t> in_use;
  in_use.reserve(w.send_log.size());
  for (const SentItem& item : w.send_log) in_use.push_back(item.transport_id);
  return drm_mot::new_transport_id(in_use);
}

// ---- Starting preparations -------------------------------------------------------------------------

void start_preparation(DrmWorkshop& w, const station::Station& station, std::string name,
                       std::vector<std::uint8_t> bytes, std::optional<std::size_t> part) {
  FileJob job;
  // Must come before the name is moved into the job on the next line.
  job.choice = choice_for_file(station.drm_tx, name);
  job.name = std::move(name);
  job.bytes = std::move(bytes);
  job.callsign = station.callsign;
  job.transport_id = new_transport_id(w);
  const bool started = launch(w, [job = std::move(job), builder = w.tx_seams.build_signal](auto ready) mutable {
    prepare_file_worker(std::move(job), std::move(ready), std::move(builder));
  });
  // launch has already written the reason into tx_text.
  if (!started) return;
  // Stores the profile's Choice, not the per-file one, because check_prepared_signal compares it
  // with the profile; the per-file copy could differ at once and the signal would be dropped.
  w.prepared_choice = station.drm_tx;
  w.preparing_part = part;
  w.tx_text = "Préparation du signal DRM…";
}

void start_picture_preparation(DrmWorkshop& w, const station::Station& station, sstv::RgbPicture picture) {
  // The profile's options are used unchanged: the extension rule of choice_for_file applies to
  // files only.
  PictureJob job{std::move(picture), station.drm_tx, station.callsign, new_transport_id(w)};
  const bool started = launch(w, [job = std::move(job), builder = w.tx_seams.build_signal](auto ready) mutable {
    prepare_picture_worker(std::move(job), std::move(ready), std::move(builder));
  });
  if (!started) return;
  w.prepared_choice = station.drm_tx;
  w.tx_text = "Préparation du signal DRM…";
}

void start_resend(DrmWorkshop& w, const station::Station& station, SentItem item, std::vector<std::uint64_t> segments) {
  ResendJob job{std::move(item), station.callsign, std::move(segments)};
  const bool started = launch(w, [job = std::move(job), builder = w.tx_seams.build_signal](auto ready) mutable {
    resend_worker(std::move(job), std::move(ready), std::move(builder));
  });
  // The offer is dropped even if the worker couldn't start. prepared_choice stays empty, so
  // changing the options doesn't discard the resend, which has its own.
  w.resend_offer.reset();
  if (started) w.tx_text = "Préparation du renvoi des segments demandés…";
}

void take_bsr_request(DrmWorkshop& w, const station::Station& station) {
  // The exchange comes first, so the request is used up even when no segment is known to be
  // missing; otherwise it would fire later by surprise.
  if (!std::exchange(w.bsr_requested, false) || !w.status.missing) return;
  BsrJob job{*w.status.missing, bsr_choice(w.status), station.callsign};
  const bool started = launch(w, [job = std::move(job), builder = w.tx_seams.build_signal](auto ready) mutable {
    bsr_worker(std::move(job), std::move(ready), std::move(builder));
  });
  if (started) w.tx_text = "Préparation de la demande des segments manquants (BSR)…";
}

// ---- Poll steps ------------------------------------------------------------------------------------

void take_preparation_result(DrmWorkshop& w) {
  if (!w.tx_ready) return;
  std::optional<DrmTxReady> ready = w.tx_ready->try_recv();
  if (!ready) {
    // An open channel with no answer means the worker is still busy, so the next poll looks again.
    if (!w.tx_ready->is_disconnected()) return;
    ready = w.tx_ready->try_recv();  // sent just before the worker ended
    if (!ready) ready.emplace(core::fail(std::string("Préparation impossible : la préparation s’est interrompue.")));
  }
  // Closed before the answer is examined, so each way out below ends the wait.
  w.tx_ready.reset();
  if (!*ready) {
    w.tx_text = std::move(ready->error());
    return;
  }
  PreparedSignal& prepared = **ready;
  // The item to send changed while it was prepared: its signal would send what the page no
  // longer shows (the change's own status text stays).
  if (prepared.item && w.preparing_source != w.tx_source_serial) {
    w.preparing_part.reset();
    return;
  }
  // std::round makes 12.5 s show as 13; the format alone would round the tie to the even 12.
  w.tx_text = fmt::format("{} · {:.0f} s : prêt à émettre.", prepared.signal.label.value_or(std::string()),
                          std::round(prepared.signal.duration_seconds()));
  // Shared and constant, because the playback and the page hold the same signal at once.
  w.prepared_signal = std::make_shared<const drm_tx::DrmTxSignal>(std::move(prepared.signal));
  w.prepared_job = std::move(prepared.item);
}

void take_transmission_end(DrmWorkshop& w, const station::Station& station, ui::GuiContext& ctx) {
  if (!w.playback) return;
  // Keeps frames coming during playback, so the end is noticed and the progress moves even without
  // user input.
  ctx.request_repaint_after(200ms);
  // A zero timeout makes this a poll that never blocks drawing.
  auto [state, report] = w.playback->report.recv_timeout(0ms);
  if (state == core::RecvStatus::Timeout) return;
  // A playback thread gone without its report may have left PTT keyed.
  sstv_tx_audio::TxReport end;
  if (report)
    end = std::move(*report);
  else
    end.ptt_off_failed = true;
  const bool was_tuning = std::exchange(w.tuning, false);
  bool completed = false;
  // Tested first, because a transmitter possibly still keyed matters more than how the
  // transmission ended. Only the last branch sets completed, so a stopped, failed or tuning
  // playback never marks a part as sent.
  if (end.ptt_off_failed)
    w.tx_text = "⚠ PTT peut-être resté en émission : couper l’émission sur le poste.";
  else if (was_tuning)
    w.tx_text = "Tune terminé · PTT relâché.";
  else if (end.stopped)
    w.tx_text = "Émission DRM arrêtée.";
  else if (!end.result)
    w.tx_text = fmt::format("Émission DRM impossible : {}", end.result.error());
  else {
    w.tx_text = "Émission DRM terminée.";
    completed = true;
  }
  // Moves the segment map to its end, since the last progress read may have come slightly earlier.
  if (completed && w.on_air_timeline) w.on_air_seconds = w.on_air_timeline->end;
  // The thread is joined before the playback that owns it is destroyed.
  if (w.playback->thread.joinable()) w.playback->join();
  w.playback.reset();

  // Cleared whatever the outcome. A part that was interrupted stays unsent in parts_sent and can
  // be chosen again.
  const std::optional<std::size_t> part = std::exchange(w.sending_part, std::nullopt);
  if (!completed || !part || !w.parts_to_send || *part >= w.parts_sent.size()) return;
  w.parts_sent[*part] = true;
  // Looks for the first unsent part, not the following one. If parts 1 and 3 of 4 are now sent,
  // the flags are true, false, true, false, so i is 1 and part 2 is prepared next.
  const auto next = std::ranges::find(w.parts_sent, false);
  const std::size_t count = w.parts_sent.size();
  if (next == w.parts_sent.end()) {
    w.tx_text = fmt::format("Les {} parties sont envoyées.", count);
    return;
  }
  const auto i = static_cast<std::size_t>(next - w.parts_sent.begin());
  if (i >= w.parts_to_send->parts.size()) return;
  const TxPart& next_part = w.parts_to_send->parts[i];
  // The name and bytes are copied, so the part stays available in parts_to_send. This only
  // prepares: the user still has to press TX.
  start_preparation(w, station, next_part.name, next_part.bytes, i);
  // An open channel shows that the worker started; if it didn't, the error text from launch must
  // stay.
  if (w.tx_ready)
    w.tx_text = fmt::format("Partie {} / {} envoyée. Préparation de la partie {} : appuyer ensuite sur TX.", *part + 1,
                            count, i + 1);
}

void take_received_bsr(DrmWorkshop& w, std::string_view sender, std::span<const std::uint8_t> bytes) {
  const std::string who = sender.empty() ? std::string("le correspondant") : std::string(sender);
  const std::optional<drm_mot::BsrRequest> request = drm_mot::parse_bsr(bytes);
  if (!request) {
    w.rx_text = fmt::format("BSR de {} illisible.", who);
    return;
  }
  // Only transmissions still in the log can be matched; an older one that dropped off its end is
  // reported as not ours.
  const auto found = std::ranges::find(w.send_log, request->transport_id, &SentItem::transport_id);
  if (found == w.send_log.end()) {
    w.rx_text = fmt::format("BSR de {} reçu, pour une image qui n’est pas l’une des miennes.", who);
    return;
  }
  const auto index = static_cast<std::size_t>(found - w.send_log.begin());
  w.rx_text = fmt::format("BSR de {} : il lui manque {} segment(s) de {}.", who, request->segments.size(), found->name);
  // The offer keeps the item's position in the log, so it is valid only until the log changes;
  // start_emission therefore drops it when it adds an entry.
  w.resend_offer.emplace(index, request->segments);
}

// ---- Emission and tune -----------------------------------------------------------------------------

std::optional<std::string> emission_block_reason(const station::Station& station, bool sstv_idle) {
  // The first reason that applies is the one shown; an empty result means transmission is allowed.
  if (station.receiver_only) return "Récepteur seul (SDR) : émission désactivée.";
  if (!sstv_idle) return "Émission SSTV en cours.";
  if (station.output.empty()) return "Choisir la sortie audio TX dans Radio & audio.";
  return std::nullopt;
}

void enter_send_log(DrmWorkshop& w, SentItem item) {
  // Removing an entry with the same id first keeps ids unique, so a request matches one item. The
  // newest is at the front, and the resize drops the oldest.
  std::erase_if(w.send_log, [&](const SentItem& e) { return e.transport_id == item.transport_id; });
  w.send_log.insert(w.send_log.begin(), std::move(item));
  if (w.send_log.size() > kSendLogSize) w.send_log.resize(kSendLogSize);
}

void start_emission(DrmWorkshop& w, const station::Station& station) {
  if (!w.prepared_signal) return;
  auto link = link_for_air(w, station);
  if (!link) return;
  // The prepared signal isn't given up, so it can be sent again.
  w.playback = play(w, w.prepared_signal, station, std::move(*link));
  w.tuning = false;
  w.tx_text = "Émission DRM en cours…";
  w.on_air_timeline = w.prepared_signal->timeline;
  w.on_air_seconds = 0.0;
  // The part number moves from prepared to on the air, so a second emission of the same signal
  // marks no part.
  w.sending_part = std::exchange(w.preparing_part, std::nullopt);
  if (w.prepared_job) {
    // Moving the job out means the item is logged once, at its first emission. Inserting at the
    // front shifts the other entries, so an offer that holds a position would point to the wrong
    // one and is dropped.
    enter_send_log(w, std::move(*w.prepared_job));
    w.prepared_job.reset();
    w.resend_offer.reset();
  }
}

void start_tune(DrmWorkshop& w, const station::Station& station) {
  auto link = link_for_air(w, station);
  if (!link) return;
  w.playback = play(w, sstv_tx::tune_signal(), station, std::move(*link));
  w.tuning = true;
  // A tune has no segments to follow. The prepared signal is left in place and can be sent
  // afterwards.
  w.on_air_timeline.reset();
  w.tx_text = "Tune 1750 Hz en cours : régler la puissance et l’ALC, puis ■ STOP TUNE.";
}

void stop_transmission(DrmWorkshop& w) {
  // Only raises the flag; the playback stays set until take_transmission_end receives its report.
  if (w.playback && w.playback->stop) w.playback->stop->store(true);
}

void shutdown_tx(DrmWorkshop& w) {
  if (!w.playback) return;
  // Asks the playback to stop before waiting for its thread, so closing needn't last as long as
  // the rest of the signal.
  stop_transmission(w);
  w.playback->join();
}

}  // namespace drm_workshop
