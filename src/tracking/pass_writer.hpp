// The pass writer: one thread per recording that drains the receive tap into a mono 16-bit WAV
// file, fills gaps with silence (at most 10 s each), measures peak and RMS, purges old recordings
// at the end and reports once.
//
//   auto [chunks_tx, chunks_rx] = core::make_channel<audio::AudioChunk>(passes::kTapCapacity);
//   auto [report_tx, report_rx] = core::make_channel<passes::WriterReport>(0);
//   passes::spawn_pass_writer({std::move(chunks_rx), folder / "…_el42.wav", 20, 5'000'000'000, std::move(report_tx)});
//   ...                                  // the receive worker offers blocks through the tap's sender
//   chunks_tx = {};                      // closing the channel ends the writer, which then reports
//
// PassWriter is the writer without its thread: tests feed it blocks and read the file at any point.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/locked.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/audio.hpp"

namespace passes {

// The receive worker's side of a recording: a sender while a pass is recorded, empty otherwise.
// The same type as sstv_rx::PassTap.
using PassTap = core::Locked<std::optional<core::Sender<audio::AudioChunk>>>;

// Blocks queued between the receive worker and the writer; beyond it blocks are dropped.
inline constexpr std::size_t kTapCapacity = 512;
// The longest silence written for one gap, in seconds.
inline constexpr std::uint64_t kMaxGapSeconds = 10;

// The writer's only message, sent once when it ends.
struct WriterReport {
  std::vector<std::string> purged;             // stems deleted by the retention purge
  std::optional<std::string> error;            // the first error
  std::uint64_t samples = 0;                   // written, inserted silence included
  std::uint64_t silence = 0;                   // zero samples inserted for gaps
  std::uint32_t sample_rate = 0;               // the file's rate; 0 when no block was written
  std::optional<core::TimePoint> audio_start;  // UTC instant of the file's first sample
  float peak = 0.0f;                           // largest absolute sample, linear 0…1
  float rms = 0.0f;                            // over the audio samples, silence excluded
};

// The level of a linear value in dBFS, never below -120 (and -120 for 0 or less).
float level_dbfs(float linear);

// The WAV file of one recording. The file is created with the first block; its header sizes are
// kept current as it grows, so a file cut off by a crash still reads back with its audio.
class PassWriter {
 public:
  explicit PassWriter(std::filesystem::path wav_path, std::function<core::TimePoint()> now_utc = core::now);
  ~PassWriter();
  PassWriter(const PassWriter&) = delete;
  PassWriter& operator=(const PassWriter&) = delete;

  // One block from the tap: dropped after an error or at another rate than the file's.
  void add(const audio::AudioChunk& chunk);
  // Closes the file, computes the RMS and, when something was written, purges the folder.
  WriterReport finish(std::uint32_t keep, std::uint64_t byte_limit);
  // The counts so far (the RMS is computed by finish).
  const WriterReport& report() const { return report_; }

 private:
  struct File;
  void write_zeros(std::uint64_t count);
  void write_samples(const std::vector<float>& samples);
  void fail(std::string text);

  std::filesystem::path path_;
  std::function<core::TimePoint()> now_utc_;
  std::unique_ptr<File> file_;
  WriterReport report_;
  std::uint64_t expected_index_ = 0;
  double sum_squares_ = 0.0;
  std::vector<std::int16_t> buffer_;
};

struct WriterJob {
  core::Receiver<audio::AudioChunk> chunks;
  std::filesystem::path wav_path;
  std::uint32_t keep = 0;
  std::uint64_t byte_limit = 0;
  core::Sender<WriterReport> reports;
  std::function<core::TimePoint()> now_utc = core::now;
};

// The thread body: every block until the channel is closed and empty, then the one report.
void run_pass_writer(WriterJob job);
// Starts run_pass_writer on a detached thread; the error text when no thread could start.
core::Status spawn_pass_writer(WriterJob job);

}  // namespace passes
