// The send side's records: what a prepared or sent item is, the one message of a preparation
// worker, one part of a file sent in parts, and the seams the send side is built over (the modem's
// signal builder, the transmit playback, the thread start), replaced by fakes in the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "image/picture.hpp"
#include "modem/drm_tx_signal.hpp"
#include "platform/audio.hpp"
#include "profile/station.hpp"
#include "radio/rig.hpp"
#include "radio/sstv_tx_audio.hpp"

namespace drm_workshop {

// The identity of one prepared or sent item.
struct SentItem {
  std::string name;                 // the object name as transmitted
  std::vector<std::uint8_t> bytes;  // the object's bytes as transmitted
  station::Choice choice;           // the options the signal was built with
  sstv::RgbPicture picture;         // the picture itself, or the placeholder of a file
  std::uint16_t transport_id = 0;
};

// A prepared signal with what it carries; no item for a BSR or a re-send of segments.
struct PreparedSignal {
  drm_tx::DrmTxSignal signal;
  std::optional<SentItem> item;
};

// The one message of a preparation worker: the signal, or a French error text.
using DrmTxReady = core::Result<PreparedSignal>;

// One part of a file sent in several parts.
struct TxPart {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// The file to send cut into parts, with what the split was made for.
struct PartsToSend {
  std::string file_name;
  std::size_t file_length = 0;
  std::size_t part_size = 0;
  std::vector<TxPart> parts;
};

// The last recorded voice message of a workshop.
struct VoiceMessage {
  std::vector<float> samples;  // as captured, mono
  std::string file_name;       // "{UTC}-{call}-vocal.ogg"
  std::vector<std::uint8_t> ogg;
  std::vector<float> decoded;  // `ogg` decoded back, mono 48000 Hz, for listening
  std::uint32_t rate = 0;      // of `samples`
  std::int32_t bitrate = 0;    // bit/s of `ogg`
};

// The send page's cached estimate of the item to send, with the tag it was computed for.
struct EstimateReady {
  std::size_t bytes = 0;
  std::size_t segments = 0;
  double seconds = 0.0;
};
struct EstimateFailed {
  std::string text;
};
struct SendEstimate {
  std::string tag;
  std::variant<std::monostate, EstimateReady, EstimateFailed> result;
};

// The modem's whole transmission (drm_tx::build_tx_signal's arguments).
using SignalBuilder = std::function<core::Result<drm_tx::DrmTxSignal>(
    const sstv::RgbPicture& picture, std::string_view name, std::optional<std::uint16_t> transport_id,
    std::span<const std::uint8_t> bytes, const station::Choice& choice, std::string_view callsign,
    const std::optional<std::vector<std::uint64_t>>& segments)>;

// What the playback gets: the shared signal, the station (device, level, lead and tail) and the link.
using PlaybackStarter =
    std::function<sstv_tx_audio::TxPlayback(std::shared_ptr<const sstv_tx::TxSignal> signal,
                                            const station::Station& station, std::optional<rig::RigLinkConfig> link)>;

// Starts a detached thread; the error text when the system refuses.
using ThreadStarter = std::function<core::Status(std::move_only_function<void()> job)>;

// The send side's seams; empty: the program's own.
struct TxSeams {
  SignalBuilder build_signal;
  PlaybackStarter start_playback;
  ThreadStarter spawn;
  std::shared_ptr<audio::Host> audio_host;  // for the program's playback; null: the default host
};

}  // namespace drm_workshop
