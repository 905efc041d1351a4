/*
 * Turns a stream of audio blocks into one mono 16-bit WAV file and a single report. The first
 * block creates the file and fixes its rate; each later block has its gap measured, then silence
 * and samples written, with the counts gathered in report_. The first error stays in report_ and
 * turns later blocks away. finish closes the file, computes the RMS and runs the purge, and
 * run_pass_writer calls it once the channel has ended.
 */
#include "tracking/pass_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <sndfile.h>

#include "core/thread.hpp"
#include "tracking/pass_sheets.hpp"

namespace passes {

// Keeps the libsndfile handle out of the header. sf is null after finish, which tells the
// destructor not to close it again.
struct PassWriter::File {
  SNDFILE* sf = nullptr;
  std::uint32_t rate = 0;
};

float level_dbfs(float linear) {
  // The negated test also catches NaN, which would otherwise reach log10. 0.5 gives about -6.02.
  if (!(linear > 0.0f)) return -120.0f;
  return std::max(-120.0f, 20.0f * std::log10(linear));
}

PassWriter::PassWriter(std::filesystem::path wav_path, std::function<core::TimePoint()> now_utc)
    : path_(std::move(wav_path)), now_utc_(std::move(now_utc)) {}

PassWriter::~PassWriter() {
  if (file_ && file_->sf) sf_close(file_->sf);
}

void PassWriter::fail(std::string text) {
  // Only the first error is kept, since later ones tend to follow from it.
  if (!report_.error) report_.error = std::move(text);
}

void PassWriter::add(const audio::AudioChunk& chunk) {
  if (report_.error) return;
  const std::uint64_t length = chunk.samples.size();
  if (!file_) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(chunk.rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path_.c_str(), SFM_WRITE, &info);
    if (!sf) {
      fail(fmt::format("création de « {} » impossible ({})", path_.filename().string(), sf_strerror(nullptr)));
      return;
    }
    // The header follows every write: a file cut off by a crash still tells its length.
    sf_command(sf, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    file_ = std::make_unique<File>(File{sf, chunk.rate});
    report_.sample_rate = chunk.rate;
    const std::uint64_t rate = chunk.rate == 0 ? 1 : chunk.rate;
    // The clock is read when the block arrives, so its length is taken off: 4800 samples at 48000
    // Hz move the start back by 100000 µs.
    report_.audio_start = now_utc_() - std::chrono::microseconds(static_cast<std::int64_t>(length * 1'000'000 / rate));
    // The first block sets the base of the numbering, so a stream joined at sample 96000 opens
    // with no silence.
    expected_index_ = chunk.first_sample;
  }
  if (chunk.rate != file_->rate) return;

  std::uint64_t gap = 0;
  if (chunk.first_sample >= expected_index_) {
    gap = chunk.first_sample - expected_index_;
  } else {
    // The receive worker started again and counts from 0: measure the gap by the wall clock.
    std::int64_t elapsed_us = 0;
    if (report_.audio_start)
      elapsed_us = std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::microseconds>(now_utc_() - *report_.audio_start).count());
    // 128 bits keep microseconds times rate from overflowing. With 60 s elapsed at 48000 Hz,
    // 2880000 samples are due; 2400000 held plus a block of 4800 leave a gap of 475200.
    const auto expected_total = static_cast<unsigned __int128>(elapsed_us) * chunk.rate / 1'000'000;
    const unsigned __int128 have = static_cast<unsigned __int128>(report_.samples) + length;
    gap = expected_total > have ? static_cast<std::uint64_t>(expected_total - have) : 0;
  }
  const std::uint64_t zeros = std::min<std::uint64_t>(gap, static_cast<std::uint64_t>(chunk.rate) * kMaxGapSeconds);

  write_zeros(zeros);
  if (!report_.error) write_samples(chunk.samples);
  // A failed write still counts: the block was taken.
  report_.silence += zeros;
  report_.samples += zeros + length;
  // Follows the source's numbering, not the file's length, so a gap cut short by the limit is not
  // counted again at the next block.
  expected_index_ = chunk.first_sample + length;
}

void PassWriter::write_zeros(std::uint64_t count) {
  if (count == 0) return;
  // Long gaps go out in pieces: 100000 zeros are written as 65536 and then 34464.
  buffer_.assign(std::min<std::uint64_t>(count, 65536), 0);
  while (count > 0 && !report_.error) {
    const auto n = static_cast<sf_count_t>(std::min<std::uint64_t>(count, buffer_.size()));
    if (sf_write_short(file_->sf, buffer_.data(), n) != n)
      fail(fmt::format("écriture de « {} » impossible ({})", path_.filename().string(), sf_strerror(file_->sf)));
    count -= static_cast<std::uint64_t>(n);
  }
}

void PassWriter::write_samples(const std::vector<float>& samples) {
  buffer_.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    float x = samples[i];
    // The clamp would let NaN through, and one NaN would spoil the sum of squares for the whole
    // recording.
    if (std::isnan(x)) x = 0.0f;
    x = std::clamp(x, -1.0f, 1.0f);
    report_.peak = std::max(report_.peak, std::abs(x));
    sum_squares_ += static_cast<double>(x * x);
    // The cast drops the fraction: 0.5 becomes 16383, and full scale is ±32767.
    buffer_[i] = static_cast<std::int16_t>(std::clamp(x * 32767.0f, -32768.0f, 32767.0f));
  }
  if (buffer_.empty()) return;
  const auto n = static_cast<sf_count_t>(buffer_.size());
  if (sf_write_short(file_->sf, buffer_.data(), n) != n)
    fail(fmt::format("écriture de « {} » impossible ({})", path_.filename().string(), sf_strerror(file_->sf)));
}

WriterReport PassWriter::finish(std::uint32_t keep, std::uint64_t byte_limit) {
  if (file_ && file_->sf) {
    const int closed = sf_close(file_->sf);
    file_->sf = nullptr;
    if (closed != 0)
      fail(fmt::format("fermeture de « {} » impossible ({})", path_.filename().string(), sf_error_number(closed)));
  }
  // Inserted silence is left out of the divisor, as it added nothing to sum_squares_.
  const std::uint64_t audio = report_.samples - report_.silence;
  report_.rms = audio != 0 ? static_cast<float>(std::sqrt(sum_squares_ / static_cast<double>(audio))) : 0.0f;
  if (report_.samples != 0) {
    // A bare file name has an empty parent, which stands for the current folder.
    auto purged = purge_recordings(path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path(), keep,
                                   byte_limit);
    if (purged)
      report_.purged = std::move(*purged);
    else
      fail(fmt::format("purge : {}", purged.error()));
  }
  return report_;
}

void run_pass_writer(WriterJob job) {
  PassWriter writer(job.wav_path, job.now_utc);
  while (auto chunk = job.chunks.recv()) writer.add(*chunk);
  (void)job.reports.send(writer.finish(job.keep, job.byte_limit));
}

core::Status spawn_pass_writer(WriterJob job) {
  return core::spawn_detached([job = std::move(job)]() mutable { run_pass_writer(std::move(job)); });
}

}  // namespace passes
