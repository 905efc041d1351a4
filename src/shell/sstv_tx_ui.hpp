// The SSTV transmit state, owned by the application object: the small holder of what the frame
// reads of the transmit panel (its job slots, its progress, the end-of-transmission request and the
// notice). It moves to the transmit panel's own module when that panel arrives.
#pragma once

#include <optional>
#include <string>

namespace sstv_tx_ui {

struct SstvTxState {
  // Job slots: a transmission runs while one of them is occupied.
  bool preparing = false;    // signal preparation job
  bool playing = false;      // playback
  bool ptt_retry = false;    // pending PTT-release retry
  std::optional<float> progress;  // of the running transmission, 0..1
  // Raised when a transmission has ended and no transmit job remains; taken by the frame.
  bool end_of_transmission = false;
  std::string notice;  // shown by the transmit panel; empty: none
};

SstvTxState new_tx_state();
// Per-frame bookkeeping of the transmit jobs.
void poll_tx(SstvTxState& tx);
// The progress of the running transmission, or nothing.
std::optional<float> tx_progress(const SstvTxState& tx);
// Stops the transmit workers and waits for them.
void shutdown(SstvTxState& tx);

}  // namespace sstv_tx_ui
