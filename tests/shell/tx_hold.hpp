// Holds the SSTV transmit side in one of its running states for the shell's tests: the workers'
// sending ends are kept here, so the states last until the test clears them.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "workbench/sstv_tx_ui.hpp"

namespace tx_hold {

struct Senders {
  std::optional<core::Sender<sstv_tx_ui::PreparationResult>> preparation;
  std::optional<core::Sender<sstv_tx_audio::TxReport>> report;
  std::optional<core::Sender<core::Status>> retry;
};
inline Senders& senders() {
  static Senders held;
  return held;
}

// A preparation that never answers.
inline void preparing(sstv_tx_ui::SstvTxPanel& tx, bool on) {
  tx.preparation.reset();
  if (!on) return;
  auto [sender, receiver] = core::make_channel<sstv_tx_ui::PreparationResult>();
  senders().preparation = std::move(sender);
  tx.preparation = std::move(receiver);
}

// A playback that never reports; `on_air` adds the picture on the air at 40 % of a labelled signal.
inline void playing(sstv_tx_ui::SstvTxPanel& tx, bool on, bool on_air = false) {
  tx.playback.reset();
  tx.on_air_texture.reset();
  if (!on) return;
  auto [sender, receiver] = core::make_channel<sstv_tx_audio::TxReport>();
  senders().report = std::move(sender);
  sstv_tx_audio::TxPlayback playback;
  playback.report = std::move(receiver);
  playback.stop = std::make_shared<std::atomic<bool>>(false);
  playback.progress = std::make_shared<std::atomic<std::uint64_t>>(40);
  playback.total_samples = 100;
  playback.has_label = true;
  tx.playback = std::move(playback);
  tx.tx_link = sstv_tx_ui::NoLink{};
  if (on_air) tx.on_air_texture = std::make_shared<const sstv_tx_ui::TxTexture>();
}

// A PTT worker that never answers.
inline void ptt_retry(sstv_tx_ui::SstvTxPanel& tx, bool on) {
  tx.ptt_retry.reset();
  if (!on) return;
  auto [sender, receiver] = core::make_channel<core::Status>();
  senders().retry = std::move(sender);
  tx.ptt_retry = std::move(receiver);
}

}  // namespace tx_hold
