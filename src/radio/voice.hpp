// Voice messages: a microphone recording made into one Ogg Opus file (mono, coded at 16 kHz) and
// back into 48 kHz samples, and the recorder and player threads that the workshop polls.
//
//   auto bytes = voice::encode_message(samples, rate, 8000);      // the whole .ogg file, or a text
//   auto heard = voice::decode_message(*bytes);                   // 48 kHz mono
//   auto secs  = voice::message_seconds(*bytes);                  // absent for bytes that are not Ogg
//
//   auto rec = voice::start_recorder(name);                       // returns at once
//   each frame:  if (auto s = rec.status.try_recv(); s && !*s) … // "Micro : {}"
//                level = rec.take_peak();  seconds = voice::recorded_seconds(rec);
//   done:        auto [samples, rate] = voice::take_recording(std::move(rec));
//
//   auto player = voice::start_player(*heard, output_name);
//   each frame:  if (player.is_finished()) { auto text = player.take_error(); … drop it }
//   dropping the player earlier stops playback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "platform/audio.hpp"

namespace voice {

// ---------------------------------------------------------------------------------------------
// The message format and codec

inline constexpr std::uint32_t kCodingRate = 16000;
inline constexpr std::size_t kFrame = 960;  // 60 ms at 16 kHz, one packet
inline constexpr std::size_t kPacketBuffer = 1500;
inline constexpr std::uint64_t kGranuleStep = 2880;  // one frame counted at 48 kHz
inline constexpr float kSilence = 0.0001f;
inline constexpr float kLevelTarget = 0.9f;
inline constexpr float kLargestGain = 30.0f;
inline constexpr std::uint32_t kDecodingRate = 48000;
inline constexpr std::size_t kDecodeBuffer = 5760;  // 120 ms at 48 kHz, the longest packet
inline constexpr std::uint32_t kSerial = 0x53535456;
inline constexpr std::string_view kVendor = "Quelmar";
// A recording holds at most 30 s; decoding never produces more than this (the rest of a crafted
// file is not decoded).
inline constexpr std::size_t kLongestDecode = 32 * kDecodingRate;

using Bytes = std::vector<std::uint8_t>;

struct OggPackets {
  std::vector<Bytes> packets;      // file order, every logical stream
  std::uint64_t last_granule = 0;  // the last granule position other than all ones
};

// Half a second at least, at any rate above 0; resampled to 16 kHz, the mean removed, normalised
// (peak at 0.9, gain 30 at most) and coded in 60 ms frames.
core::Result<Bytes> encode_message(std::span<const float> samples, std::uint32_t rate, std::int32_t bitrate);
// The samples after the pre-skip up to the last granule position, at 48 kHz.
core::Result<std::vector<float>> decode_message(std::span<const std::uint8_t> bytes);
// (last granule − pre-skip) ÷ 48000, 0 when negative.
std::optional<float> message_seconds(std::span<const std::uint8_t> bytes);

// Linear interpolation between the rates; a lower rate is first low-passed with 65 Blackman
// taps at 0.45 × to ÷ from. Equal rates copy; a rate of 0 gives nothing.
std::vector<float> resample(std::span<const float> samples, std::uint32_t from, std::uint32_t to);

// Pages read back to back from offset 0 ("OggS" at each), CRC, serial and sequence not checked;
// fewer than 27 trailing bytes are ignored. Absent when unreadable or no packet completes.
std::optional<OggPackets> read_ogg_packets(std::span<const std::uint8_t> bytes);

// Appends one page of the message's stream, CRC included. The header type's 0x04 marks the last
// page; 0x02 the first, which as in any Ogg stream carries one packet and granule position 0. At
// most 255 lacing values: the packets of a longer list continue on further pages. An empty list
// appends nothing.
void write_ogg_page(Bytes& out, std::uint8_t header_type, std::uint64_t granule, std::uint32_t sequence,
                    std::span<const Bytes> packets);

// ---------------------------------------------------------------------------------------------
// Recording and playback

struct VoiceStop {};

struct SharedSamples {
  std::mutex mutex;
  std::vector<float> samples;
};

// A float as its bits, for atomic exchange.
using PeakCell = std::atomic<std::uint32_t>;

struct VoiceRecorder {
  core::Sender<VoiceStop> stop;         // a message, or the handle gone, ends the recording
  core::Receiver<core::Status> status;  // one message: the start notice, or the error text
  std::shared_ptr<SharedSamples> samples;
  std::shared_ptr<std::atomic<std::uint32_t>> rate;  // 0 until the device's configuration is known
  std::shared_ptr<PeakCell> peak;

  // The peak since the last call (0 after it).
  float take_peak();
};

struct PlayerError {
  std::mutex mutex;
  std::optional<std::string> text;
};

// Dropping the handle stops playback (the thread still plays its 150 ms tail).
class VoicePlayer {
 public:
  VoicePlayer() = default;
  VoicePlayer(core::Sender<VoiceStop> stop, std::shared_ptr<std::atomic<bool>> finished,
              std::shared_ptr<PlayerError> error)
      : stop_(std::move(stop)), finished_(std::move(finished)), error_(std::move(error)) {}
  VoicePlayer(VoicePlayer&&) = default;
  VoicePlayer& operator=(VoicePlayer&& other) noexcept;
  ~VoicePlayer() { send_stop(); }

  // Every sample played, playback stopped, or the thread failed.
  bool is_finished() const { return finished_ && finished_->load(); }
  // The thread's error text, taken (absent after).
  std::optional<std::string> take_error();

 private:
  void send_stop() { (void)stop_.try_send(VoiceStop{}); }
  core::Sender<VoiceStop> stop_;
  std::shared_ptr<std::atomic<bool>> finished_;
  std::shared_ptr<PlayerError> error_;
};

// Names of the input devices (with an input configuration and a readable name), in host order.
std::vector<std::string> list_microphones(std::shared_ptr<audio::Host> host = nullptr);

// The named device, or for an empty name the host's default one.
core::Result<audio::DevicePtr> default_input(std::string_view name, std::shared_ptr<audio::Host> host = nullptr);
core::Result<audio::DevicePtr> default_output(std::string_view name, std::shared_ptr<audio::Host> host = nullptr);

// Starts the thread and returns at once; every failure arrives on `status`. `host` null means the
// default audio host.
VoiceRecorder start_recorder(std::string device_name, std::shared_ptr<audio::Host> host = nullptr);
// Samples so far ÷ rate; 0 while the rate is unknown.
float recorded_seconds(const VoiceRecorder& recorder);
// Stops the recorder without waiting and returns what it holds, with the rate (0 if never known).
std::pair<std::vector<float>, std::uint32_t> take_recording(VoiceRecorder recorder);

// Plays 48 kHz samples on the named output (empty: the default one), resampled to its rate.
VoicePlayer start_player(std::vector<float> samples, std::string device_name,
                         std::shared_ptr<audio::Host> host = nullptr);

// State of one capture callback.
struct CaptureState {
  std::shared_ptr<SharedSamples> samples;
  std::shared_ptr<PeakCell> peak;
  std::uint16_t channels = 1;
  std::size_t max_samples = 0;  // rate × 30 in float, truncated
};

// Each whole frame averaged into one sample, up to the maximum; the block's peak raises `peak`.
void capture_callback(CaptureState& state, std::span<const float> block);
void capture_callback(CaptureState& state, std::span<const std::int16_t> block);
void capture_callback(CaptureState& state, std::span<const std::uint16_t> block);

// State of one playback callback.
struct PlaybackState {
  std::shared_ptr<const std::vector<float>> samples;  // at the device's rate
  std::shared_ptr<std::atomic<bool>> finished;
  std::uint16_t channels = 1;
  std::size_t position = 0;
};

// Each whole frame gets the next sample (silence past the end) on every channel; `finished` once
// the end is reached.
void playback_callback(PlaybackState& state, std::span<float> block);
void playback_callback(PlaybackState& state, std::span<std::int16_t> block);
void playback_callback(PlaybackState& state, std::span<std::uint16_t> block);

// Errors of a running voice stream are dropped: neither recording nor playback stops on them.
void ignore_stream_error(const std::string& text);

}  // namespace voice
