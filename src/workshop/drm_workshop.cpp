/*
 * Keeps one digital workshop's state in step with its receive thread, its send jobs and its file
 * dialogs, from a single call per frame. update exchanges the profile for a Turbo workshop and
 * runs poll, which drains thread messages, copies the shared status and spectrum, then collects
 * finished preparations, transmissions and picker answers. The results land in the DrmWorkshop
 * fields that the pages draw. start_rx and stop_rx create and drop the link to the receive thread.
 */
#include "workshop/drm_workshop.hpp"

#include <mutex>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/thread.hpp"
#include "workshop/folder_scan.hpp"
#include "workshop/tx_file.hpp"
#include "workshop/tx_prepare.hpp"
#include "workshop/tx_sources.hpp"

namespace drm_workshop {

using namespace std::chrono_literals;

// ---- Records ---------------------------------------------------------------------------------------

void FolderListing::refresh() {
  entries = scan_folder(folder, extensions);
  // A set, so that each cached thumbnail is looked up without walking the whole list of entries.
  const std::set<fs::path> listed(entries.begin(), entries.end());
  std::erase_if(thumbnails, [&](const auto& item) { return !listed.contains(item.first); });
  loaded = true;
}

// For kind "DRM" the folders are data_root/DRM/recues and data_root/DRM/a-envoyer. The listings
// stay empty, with `loaded` false, until refresh runs.
WorkshopFolders WorkshopFolders::for_kind(const fs::path& data_root, std::string_view kind) {
  const fs::path base = data_root / std::string(kind);
  return {FolderListing(base / "recues", {"png"}),
          FolderListing(base / "a-envoyer", {"jpg", "jpeg", "png", "bmp", "jp2"})};
}

DrmWorkshop DrmWorkshop::new_drm(const fs::path& data_root) {
  DrmWorkshop w;
  w.folders = WorkshopFolders::for_kind(data_root, "DRM");
  return w;
}

// The `turbo` flag set here later decides the profile exchange and the name of the waterfall
// texture.
DrmWorkshop DrmWorkshop::new_turbo(const fs::path& data_root) {
  DrmWorkshop w;
  w.turbo = true;
  w.folders = WorkshopFolders::for_kind(data_root, "Turbo");
  return w;
}

// Swapping twice restores the start, so the destructor repeats the same two exchanges. For the
// same reason a second TurboSwap nested on the same station would bring the DRM values back: code
// called inside the scope must not create another.
TurboSwap::TurboSwap(station::Station& station, bool turbo) : station_(station), turbo_(turbo) {
  if (!turbo_) return;
  std::swap(station_.drm_tx, station_.turbo_tx);
  std::swap(station_.drm_listen, station_.turbo_listen);
}

TurboSwap::~TurboSwap() {
  if (!turbo_) return;
  std::swap(station_.drm_tx, station_.turbo_tx);
  std::swap(station_.drm_listen, station_.turbo_listen);
}

// ---- The frame -------------------------------------------------------------------------------------

namespace {

// Step 1: the Choice of profiles written before the second Reed-Solomon setting.
void migrate_choice(station::Choice& choice) {
  // The flag makes this a one-time step: an old profile with rs 0 becomes 2, while a 0 chosen
  // after the migration stays 0. The exchange in update lets each workshop migrate its own Choice.
  if (choice.rs_v2) return;
  choice.rs_v2 = true;
  if (choice.rs == 0) choice.rs = 2;
}

void upload_waterfall(DrmWorkshop& w, ui::TextureRegistry& textures) {
  const std::vector<std::uint8_t> rgba = w.waterfall.rgba();
  const int rows = static_cast<int>(w.waterfall.rows.size());
  const std::string name = waterfall_texture_name(w.turbo);
  const ImTextureID id = textures.load_rgba(name, static_cast<int>(kWaterfallColumns), rows, rgba.data(), true);
  // A replaced texture may keep its handle; the owner then stays as it is.
  if (!w.waterfall_texture || w.waterfall_texture->id() != id) w.waterfall_texture.emplace(textures, name, id);
}

// Step 5: status, spectrum, end of the reception, else the repaint and a waterfall row.
void receiver_status(DrmWorkshop& w, ui::GuiContext& ctx, const LabelHandOff& hand_off,
                     std::chrono::steady_clock::time_point now) {
  DrmRxLink& link = *w.rx;
  // try_to_lock keeps the interface from waiting on the receive thread. When the lock is taken,
  // the previous copy stays for this frame and the next frame tries again.
  if (std::unique_lock lock(link.shared.status->mutex, std::try_to_lock); lock) {
    const DrmRxStatus& shared = link.shared.status->value;
    // Compared with the last copied label, so this must come before the copy below; a label that
    // does not change is then handed over once, not on every frame.
    if (shared.label.size() >= 3 && shared.label != w.status.label && !hand_off.sstv_transmitting && hand_off.on_label)
      hand_off.on_label(shared.label);
    w.status = clone_rx_status(shared);
  }
  if (std::unique_lock lock(link.shared.spectrum->mutex, std::try_to_lock); lock)
    w.spectrum = link.shared.spectrum->value;

  // The end is tested before the last drain: once the thread is done, nothing more can be queued
  // behind the messages taken here.
  if (link.is_done()) {
    // An object sent just before the thread ended.
    while (auto message = link.messages.try_recv()) take_rx_message(w, ctx, std::move(*message));
    std::optional<std::string> end;
    {
      std::lock_guard lock(link.shared.end_text->mutex);
      end = link.shared.end_text->value;
    }
    // A text left by the thread wins over the file summary. A live reception that ends without one
    // leaves `rx_text` as it was. With 12 pictures received in all and 10 at the start, the
    // summary reports 2.
    if (end)
      w.rx_text = fmt::format("Réception DRM : {}", *end);
    else if (!link.live)
      w.rx_text = fmt::format("Fin du fichier WAV : {} trame(s) décodée(s), {} image(s) reçue(s).", w.status.fac_ok,
                              w.pictures_received - w.pictures_at_start);
    // Destroys what `link` refers to, so nothing may use it afterwards.
    w.rx.reset();
    return;
  }
  // Asks for another frame even without user input, since the thread's results are only collected
  // when a frame runs.
  ctx.request_repaint_after(100ms);
  if (w.waterfall.add(w.spectrum, now)) upload_waterfall(w, ctx.textures());
}

// Step 8: a picker's answer once it came (also one sent just before its thread ended); the
// channel is dropped then, or when the thread ended without answering.
template <typename Answer>
std::optional<Answer> take_answer(std::optional<core::Receiver<Answer>>& pending) {
  // The answer may arrive between the first try and the disconnection test; the second try picks
  // it up before the channel is dropped. An empty result means either still waiting or ended
  // without an answer, and callers treat both as nothing to do.
  if (!pending) return std::nullopt;
  auto answer = pending->try_recv();
  if (!answer) {
    if (!pending->is_disconnected()) return std::nullopt;
    answer = pending->try_recv();
  }
  pending.reset();
  return answer;
}

// The answer has three layers: none yet, an error to show, or a choice that is empty when the
// dialog was cancelled. The other answer functions unwrap theirs in the same order.
void recording_answer(DrmWorkshop& w, station::Station& station) {
  auto answer = take_answer(w.recording_dialog);
  if (!answer) return;
  if (!*answer) {
    w.rx_text = answer->error();
    return;
  }
  if (const auto& path = **answer) start_rx_from_file(w, station, path->string());
}

void file_answer(DrmWorkshop& w) {
  auto answer = take_answer(w.file_dialog);
  if (!answer) return;
  if (!*answer) {
    w.tx_text = answer->error();
    return;
  }
  if (!**answer) return;
  auto file = read_file_to_send(***answer);
  if (!file) {
    w.tx_text = file.error();  // the previous file and its signal stay
    return;
  }
  w.tx_text = loaded_file_text(*file);
  // Only ever switches sending in parts on; a smaller file leaves the user's setting alone.
  if (file->bytes.size() > kSingleSendBytes) w.send_in_parts = true;
  w.tx_file.emplace(std::move(file->name), std::move(file->bytes));
  // Another file of the same name and length must not go out as the parts of the previous one.
  w.parts_to_send.reset();
  w.parts_sent.clear();
  w.prepared_signal.reset();
  // Tells whatever was computed from the previous item that its source has changed.
  ++w.tx_source_serial;
}

void picture_answer(DrmWorkshop& w, ui::GuiContext& ctx) {
  auto answer = take_answer(w.picture_dialog);
  if (!answer) return;
  if (!*answer) {
    w.tx_text = answer->error();
    return;
  }
  if (!**answer) return;
  auto picture = load_received_picture(***answer);
  if (!picture) {
    w.tx_text = picture.error();
    return;
  }
  choose_send_picture(w, ctx, *picture);
}

// The listing is read again after the copy so that the new photos appear in the send gallery at
// once.
void photos_answer(DrmWorkshop& w) {
  auto answer = take_answer(w.photos_dialog);
  if (!answer) return;
  if (!*answer) {
    w.tx_text = answer->error();
    return;
  }
  if (!**answer) return;
  const std::size_t copied = copy_photos(w.folders.to_send.folder, ***answer);
  w.folders.to_send.refresh();
  w.tx_text = fmt::format("{} photo(s) ajoutée(s) à la galerie d’envoi.", copied);
}

}  // namespace

void update(DrmWorkshop& workshop, ui::GuiContext& ctx, station::Station& station, const LabelHandOff& hand_off) {
  update(workshop, ctx, station, hand_off, std::chrono::steady_clock::now());
}

// Takes the time as a parameter, so a caller can drive the waterfall's pace with its own clock.
void update(DrmWorkshop& workshop, ui::GuiContext& ctx, station::Station& station, const LabelHandOff& hand_off,
            std::chrono::steady_clock::time_point now) {
  const TurboSwap swap(station, workshop.turbo);
  // Set after the exchange, so the flag lands in the Choice that belongs to this workshop.
  station.drm_tx.turbo = workshop.turbo;
  poll(workshop, ctx, station, hand_off, now);
}

// The migration comes first because the later steps read the Choice. Messages are drained before
// receiver_status, which may drop the link at the end of a reception.
void poll(DrmWorkshop& w, ui::GuiContext& ctx, station::Station& station, const LabelHandOff& hand_off,
          std::chrono::steady_clock::time_point now) {
  migrate_choice(station.drm_tx);
  take_bsr_request(w, station);
  // Marked as started even when listening is off or no input is set, so the automatic start is
  // considered on the first poll only.
  if (!w.started) {
    w.started = true;
    if (station.drm_listen && !station.input.empty()) start_rx(w, station, std::nullopt);
  }
  // The link is tested again for each message, as the handler receives the whole workshop and
  // could change it.
  while (w.rx) {
    auto message = w.rx->messages.try_recv();
    if (!message) break;
    take_rx_message(w, ctx, std::move(*message));
  }
  if (w.rx) receiver_status(w, ctx, hand_off, now);
  take_preparation_result(w);
  take_transmission_end(w, station, ctx);
  recording_answer(w, station);
  file_answer(w);
  picture_answer(w, ctx);
  photos_answer(w);
}

// ---- Starting and stopping -------------------------------------------------------------------------

std::string waterfall_texture_name(bool turbo) { return turbo ? "drm-waterfall-turbo" : "drm-waterfall"; }

bool rx_running(const DrmWorkshop& w) { return w.rx && !w.rx->is_done(); }

bool tx_busy(const DrmWorkshop& w) { return w.tx_ready || w.playback; }

bool on_air(const DrmWorkshop& w) { return w.playback.has_value(); }

// The thread is started before any reception state changes: a missing input or a failed start only
// replaces the status line, and a reception already running goes on.
void start_rx(DrmWorkshop& w, station::Station& station, const std::optional<std::string>& path) {
  if (!path && station.input.empty()) {
    w.rx_text = "Choisir l’entrée audio de réception dans Radio & audio.";
    return;
  }
  auto [link, input] = new_rx_link(station.input, path);
  input.receiver = w.rx_seams.receiver;
  input.clock = w.rx_seams.clock;
  input.audio_host = w.rx_seams.audio_host;
  // The input is moved into the lambda and out again into the worker, which needs `mutable`; the
  // detached thread then owns it and refers to nothing on this stack.
  const auto started = core::spawn_detached([input = std::move(input)]() mutable { rx_worker(std::move(input)); });
  if (!started) {
    w.rx_text = fmt::format("Réception DRM : {}", started.error());
    return;
  }
  // Only live listening is remembered in the profile; decoding a file leaves the switch as it was.
  if (!path) station.drm_listen = true;
  w.rx = std::move(link);  // the previous thread, if any, sees its stop
  w.status = DrmRxStatus{};
  w.waterfall.rows.clear();
  // The total keeps counting across receptions; this mark lets the end of a file report its own
  // pictures.
  w.pictures_at_start = w.pictures_received;
  w.rx_text = path ? fmt::format("Décodage DRM de {}…", *path) : fmt::format("Écoute DRM sur {}", station.input);
}

void start_rx_from_file(DrmWorkshop& w, station::Station& station, const std::string& path) {
  w.rx_wav_path = path;
  start_rx(w, station, path);
}

void stop_rx(DrmWorkshop& w, station::Station& station) {
  // Read before the reset, which destroys the link. Stopping a file decode does not turn off the
  // profile's live listening.
  if (w.rx && w.rx->live) station.drm_listen = false;
  w.rx.reset();
  w.rx_text = "Réception DRM arrêtée.";
}

// The result of the send is ignored because nobody may be waiting any more when the dialog closes.
void pick_recording_to_decode(core::Sender<RecordingAnswer> answer) {
  const file_dialog::Filter filter{"WAV", {"*.wav"}};
  (void)answer.send(file_dialog::open_file("Enregistrement DRM à décoder", std::span(&filter, 1)));
}

// The answer comes back through `recording_dialog`, which recording_answer reads on a later poll.
void start_recording_picker(DrmWorkshop& w) { start_picker(w.recording_dialog, w.rx_text, pick_recording_to_decode); }

}  // namespace drm_workshop
