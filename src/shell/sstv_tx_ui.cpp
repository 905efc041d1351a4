/*
 * Builds the transmit state idle and resets it at shutdown, which leaves the notice and
 * end-of-transmission request untouched.
 */
#include "shell/sstv_tx_ui.hpp"

namespace sstv_tx_ui {

SstvTxState new_tx_state() { return {}; }

void poll_tx(SstvTxState&) {}

std::optional<float> tx_progress(const SstvTxState& tx) { return tx.progress; }

void shutdown(SstvTxState& tx) {
  tx.preparing = tx.playing = tx.ptt_retry = false;
  tx.progress.reset();
}

}  // namespace sstv_tx_ui
