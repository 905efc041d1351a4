#include "workbench/sstv_reception.hpp"

#include <thread>
#include <utility>

#include <fmt/format.h>

namespace sstv_reception {

namespace {

// Every picture waiting in the channel, in arrival order, through the automatic save; a failure
// leaves its text in the status (a later one replaces it) and the others are still stored.
void store_waiting(sstv_workbench::SstvRxState& rx, sstv_library::Library& library, sstv_rx::Reception& reception,
                   const station::Station& profile) {
  while (auto received = reception.pictures.try_recv()) {
    auto saved = sstv_library::save_received_if_auto(library, rx.awaiting_pass_link, std::move(*received), profile);
    if (!saved) rx.status = fmt::format("Sauvegarde : {}", saved.error());
  }
}

}  // namespace

void save_pending_receptions(sstv_workbench::SstvRxState& rx, sstv_library::Library& library,
                             const station::Station& profile) {
  if (!rx.worker) return;
  sstv_rx::Reception& reception = rx.worker->reception;
  reception.stop->store(true);
  {
    std::lock_guard lock(reception.live_picture->mutex);
    rx.picture = reception.live_picture->value.clone();
  }
  // Read before the drain: what the worker sent before it ended is then in the channel.
  const bool ended = reception.has_ended();
  store_waiting(rx, library, reception, profile);
  if (profile.sstv_keep_partial && rx.picture.lines > 0 && !rx.picture.complete)
    sstv_workbench::keep_current_picture(rx, library);
  if (!ended) rx.stopping.push_back(std::move(reception));
  rx.worker.reset();
}

bool take_stopping_receptions(sstv_workbench::SstvRxState& rx, sstv_library::Library& library,
                              const station::Station& profile) {
  for (auto it = rx.stopping.begin(); it != rx.stopping.end();) {
    const bool ended = it->has_ended();
    store_waiting(rx, library, *it, profile);
    it = ended ? rx.stopping.erase(it) : it + 1;
  }
  return !rx.stopping.empty();
}

void finish_stopping_receptions(sstv_workbench::SstvRxState& rx, sstv_library::Library& library,
                                const station::Station& profile, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (take_stopping_receptions(rx, library, profile) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void start_sstv_rx(sstv_workbench::SstvRxState& rx, sstv_library::Library& library, const station::Station& profile,
                   std::optional<std::string> wav_path, std::optional<core::TimePoint> wav_start) {
  save_pending_receptions(rx, library, profile);

  sstv_rx::SstvRxParams params;
  params.device_name = profile.input;
  params.wav_path = std::move(wav_path);
  params.wav_start = wav_start;
  params.clock_correction_ppm = profile.sstv_clock_ppm;
  params.auto_clock = profile.sstv_auto_clock;
  params.forced_vis = profile.sstv_mode_vis;
  params.gain = rx.shared.gain;
  params.auto_slant = rx.shared.auto_slant;
  params.pass_tap = rx.shared.pass_tap;
  params.audio_host = rx.audio_host;
  params.pipeline = rx.pipeline;
  const bool live = !params.wav_path;
  rx.worker = sstv_workbench::RxWorker{sstv_rx::start_reception(std::move(params)), live};

  // The panel starts afresh; its textures are made anew by the next frame.
  rx.picture = sstv::RxPicture::waiting();
  rx.uploaded_version.reset();
  rx.picture_texture.reset();
  // A new worker counts revisions from the start again: the sync tab's keys would match old pictures.
  rx.sync_key.reset();
  rx.corrected_key.reset();
  rx.bins.clear();
  rx.bin_width = 0.0f;
  rx.level = 0.0f;
  rx.clipping = false;
  rx.smoothed.clear();
  rx.floor.reset();
  rx.waterfall.clear();
  rx.waterfall_texture.reset();
  rx.last_refresh.reset();

  rx.export_path = (library.data_dir /
                    fmt::format("reception-{}.png", core::format_time(core::to_local(core::now()), "%Y%m%d-%H%M%S")))
                       .string();
}

}  // namespace sstv_reception
