/*
 * Turns received audio into pictures, callsigns and spectra on a worker thread, taking its samples
 * either from a capture channel or from a WAV recording. The worker builds one pipeline once the
 * sample rate is known, then pushes each block through spectrum ring, callsign search and decoder
 * in that order. Finished pictures and callsigns leave through channels, while the picture in
 * progress and the spectrum are copied into mutex-protected slots. Both input paths end in the
 * same closing step, which writes any error into the live picture and then raises the ended flag.
 * The functions at the end start such a worker and collect its last pictures after asking it to
 * stop.
 */
#include "sstv/sstv_rx.hpp"

#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>

#include "core/file.hpp"
#include "core/guarded.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "sstv/fsk_id.hpp"

namespace sstv_rx {

namespace {
constexpr std::size_t kBlock = 4096;  // WAV blocks and the largest block of gap silence
constexpr std::size_t kChunkQueue = 32;
// Upper limit on one wait for audio, so a stop request or a device error is noticed within about
// 100 ms even when no chunk arrives.
constexpr auto kChunkWait = std::chrono::milliseconds(100);
constexpr auto kSpectrumPeriod = std::chrono::milliseconds(100);
constexpr auto kPicturePeriod = std::chrono::milliseconds(250);
// Thirty minutes, the same limit that the refusal text names.
constexpr std::uint64_t kMaxWavSeconds = 1800;
}  // namespace

std::shared_ptr<Locked<sstv::RxPicture>> SstvRxParams::waiting_slot() {
  auto slot = std::make_shared<Locked<sstv::RxPicture>>();
  slot->value = sstv::RxPicture::waiting();
  return slot;
}

// ---------------------------------------------------------------------------------------------
// The real pipeline

namespace {

class DecoderPipeline final : public Pipeline {
 public:
  // The FSK receiver and the ring take their rate from decoder_, not from the moved-from
  // parameter. Members are initialised in declaration order, so decoder_ must stay declared before
  // the other two.
  explicit DecoderPipeline(sstv::SstvDecoder decoder)
      : decoder_(std::move(decoder)),
        fsk_(decoder_.capture_rate()),
        ring_(spectrum::make_ring(decoder_.capture_rate())) {}

  void decode(std::span<const float> samples, bool auto_slant) override {
    decoder_.set_auto_slant(auto_slant);
    decoder_.process(samples);
  }
  void start_manually() override { sstv::start_manually(decoder_); }
  void reset_after_sample_loss() override { sstv::reset_after_sample_loss(decoder_); }
  const sstv::RxPicture& picture() const override { return decoder_.status(); }
  sstv::RxPicture release_picture() override { return decoder_.release_picture(); }
  std::vector<sstv::RxPicture> take_finished() override { return decoder_.take_finished(); }

  std::vector<std::string> find_callsigns(std::span<const float> samples) override { return fsk_.process(samples); }
  void reset_callsigns() override { fsk_.reset(); }

  void push_ring(std::span<const float> samples) override { sstv::push_sample_ring(ring_, samples); }
  SpectrumFrame spectrum() const override { return spectrum::compute_frame(ring_); }

 private:
  sstv::SstvDecoder decoder_;
  fsk_id::FskIdDecoder fsk_;
  spectrum::SpectrumRing ring_;
};

}  // namespace

core::Result<std::unique_ptr<Pipeline>> make_pipeline(std::uint32_t rate, double clock_correction_ppm, bool auto_clock,
                                                      std::optional<sstv_modes::SstvMode> forced) {
  // The decoder is the only part whose creation is checked here. Its error text passes unchanged
  // to the caller, and the FSK receiver and ring are built only after it succeeds.
  auto decoder = sstv::SstvDecoder::create(rate, clock_correction_ppm, auto_clock, forced);
  if (!decoder) return core::fail(decoder.error());
  return std::unique_ptr<Pipeline>(std::make_unique<DecoderPipeline>(std::move(*decoder)));
}

// ---------------------------------------------------------------------------------------------
// The WAV reader

namespace {

constexpr std::string_view kWavRefused = "WAV invalide ou supérieur à 30 minutes";

// The channel count a RIFF/RF64 WAV header declares, read by hand: libsndfile refuses to open a
// file of 0 or very many channels, which is a channel-count refusal, not a reading failure.
std::optional<std::uint32_t> declared_channels(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  // Only the first 4096 bytes are searched. A fmt chunk that starts later gives no answer, and the
  // caller then reports a reading failure instead.
  std::array<unsigned char, 4096> head{};
  const std::size_t n = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(head[at]) | std::uint32_t(head[at + 1]) << 8 | std::uint32_t(head[at + 2]) << 16 |
           std::uint32_t(head[at + 3]) << 24;
  };
  const auto is = [&](std::size_t at, const char* id) { return std::memcmp(head.data() + at, id, 4) == 0; };
  if (n < 12 || !(is(0, "RIFF") || is(0, "RF64")) || !is(8, "WAVE")) return std::nullopt;
  // The bound keeps the four id bytes and four size bytes of the chunk header inside the bytes
  // really read.
  for (std::size_t at = 12; at + 8 <= n;) {
    const std::uint32_t size = u32(at + 4);
    if (is(at, "fmt ")) {
      // The channel count follows the 8-byte chunk header and the 2-byte format tag, so it
      // occupies bytes 10 and 11 from the chunk start, low byte first.
      if (at + 12 > n) return std::nullopt;
      return std::uint32_t(head[at + 10]) | std::uint32_t(head[at + 11]) << 8;
    }
    // A chunk larger than the bytes read would end beyond them. Leaving here also keeps the 32-bit
    // sum on the next line from wrapping on a huge declared size.
    if (size > n) return std::nullopt;
    // RIFF chunks are padded to an even length: a 5-byte chunk at offset 12 advances by 8 + 5 + 1,
    // so the next one is read at 26.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// Owns one open libsndfile handle and delivers its samples as floats. Instances come only from
// open(), which has already rejected other containers and unsupported sample encodings.
class WavReader {
 public:
  static core::Result<WavReader> open(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
      // With no handle, libsndfile reports the error of the latest failed open, so the text is
      // copied before anything else is done with the file.
      const std::string text = sf_strerror(nullptr);
      if (auto channels = declared_channels(path); channels && (*channels < 1 || *channels > 8))
        return core::fail(std::string(kWavRefused));
      return core::fail(fmt::format("Lecture WAV impossible : {}", core::unopened_wav_reason(path, text)));
    }
    // From here the reader owns the handle, so each refusal below closes the file through the
    // destructor.
    WavReader reader(file, info);
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64)
      return core::fail("Lecture WAV impossible : le fichier n’est pas un WAV");
    switch (subtype) {
      case SF_FORMAT_PCM_U8:
      case SF_FORMAT_PCM_S8:
      case SF_FORMAT_PCM_16:
      case SF_FORMAT_PCM_24:
      case SF_FORMAT_PCM_32: reader.is_float_ = false; break;
      case SF_FORMAT_FLOAT: reader.is_float_ = true; break;
      case SF_FORMAT_DOUBLE: return core::fail("Lecture WAV impossible : échantillons flottants de 64 bits");
      default: return core::fail("Lecture WAV impossible : codage des échantillons non pris en charge");
    }
    return reader;
  }

  // Emptying the source's handle keeps its destructor from closing the file that the new object
  // now owns. The integer buffer is not carried over, since read() resizes it before use.
  WavReader(WavReader&& o) noexcept : file_(std::exchange(o.file_, nullptr)), info_(o.info_), is_float_(o.is_float_) {}
  WavReader& operator=(WavReader&&) = delete;
  ~WavReader() {
    if (file_) sf_close(file_);
  }

  int channels() const { return info_.channels; }
  std::uint32_t rate() const { return info_.samplerate > 0 ? static_cast<std::uint32_t>(info_.samplerate) : 0; }
  std::uint64_t frames() const { return info_.frames > 0 ? static_cast<std::uint64_t>(info_.frames) : 0; }

  // Interleaved samples into `out` as floats (integers as value / 2^(bits − 1)); 0 at the end.
  core::Result<std::size_t> read(std::span<float> out) {
    // libsndfile counts single samples here, not frames, and wants a multiple of the channel
    // count. run_wav meets this with a buffer of 4096 whole frames.
    sf_count_t got = 0;
    if (is_float_) {
      got = sf_read_float(file_, out.data(), static_cast<sf_count_t>(out.size()));
    } else {
      // libsndfile left-aligns every integer width in 32 bits, so one scale serves them all.
      ints_.resize(out.size());
      got = sf_read_int(file_, ints_.data(), static_cast<sf_count_t>(out.size()));
      // A 16-bit sample of 16384 arrives as 1073741824 and becomes 0.5. The division is done in
      // double because a float cannot hold every 32-bit integer exactly.
      for (sf_count_t i = 0; i < got; ++i)
        out[static_cast<std::size_t>(i)] =
            static_cast<float>(static_cast<double>(ints_[static_cast<std::size_t>(i)]) / 2147483648.0);
    }
    // Zero samples mean the end of the file only when libsndfile reports no error, otherwise a
    // damaged file would look like a normal ending.
    if (got <= 0 && sf_error(file_) != SF_ERR_NO_ERROR)
      return core::fail(fmt::format("Lecture WAV impossible : {}", sf_strerror(file_)));
    return static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
  }

 private:
  WavReader(SNDFILE* file, SF_INFO info) : file_(file), info_(info) {}
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  bool is_float_ = false;
  std::vector<int> ints_;
};

// White space at both ends (the same as the workbench's test for a blank path), then double quotes
// at both ends.
std::string clean_path(std::string_view path) {
  // Trimming comes first so that quotes behind outer spaces are found. Spaces inside the quotes
  // are kept as part of the path.
  path = core::trim(path);
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  return std::string(path);
}

// wav_start + n / rate, with the duration in whole microseconds (truncated, saturating).
std::optional<core::TimePoint> wav_time(const std::optional<core::TimePoint>& start, std::uint64_t n,
                                        std::uint32_t rate) {
  if (!start) return std::nullopt;
  // For example, 4096 samples at 48000 Hz give 85333.3 µs, cut to 85333.
  const double us = static_cast<double>(n) * 1'000'000.0 / static_cast<double>(rate);
  constexpr double limit = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1000);
  // Converting a double beyond the integer range is undefined, so the value is capped before the
  // cast.
  const auto whole = static_cast<std::int64_t>(std::min(us, limit));
  return *start + std::chrono::microseconds(whole);
}

// ---------------------------------------------------------------------------------------------
// The worker

class Worker {
 public:
  explicit Worker(SstvRxParams& p) : p_(p) {}

  void run() {
    // The guard turns an exception from either body into error text, so finish() runs in that case
    // too and the ended flag is still raised.
    finish(core::guarded([&] { return p_.wav_path ? run_wav() : run_live(); }));
  }

  void run_on(core::Receiver<audio::AudioChunk>& chunks, core::Receiver<std::string>& errors) {
    finish(core::guarded([&] { return live_loop(chunks, errors); }));
  }

 private:
  using Clock = std::chrono::steady_clock;

  // The reception bodies below return the error text that ended them, or nothing; nothing escapes
  // the thread (core::guarded).

  std::optional<std::string> run_live() {
    auto [chunk_tx, chunk_rx] = core::make_channel<audio::AudioChunk>(kChunkQueue);
    auto [error_tx, error_rx] = core::make_channel<std::string>();
    auto host = p_.audio_host ? p_.audio_host : audio::default_host();
    auto stream = audio::open_capture_stream(*host, p_.device_name, std::move(chunk_tx), std::move(error_tx));
    if (!stream) return stream.error();
    auto result = live_loop(chunk_rx, error_rx);
    stream->reset();  // the capture stops before its channels go
    return result;
  }

  std::optional<std::string> live_loop(core::Receiver<audio::AudioChunk>& chunks, core::Receiver<std::string>& errors) {
    while (true) {
      // Stop is tested first, so a requested stop ends without an error. A device error already
      // queued is then reported in preference to the general interruption text below.
      if (p_.stop->load()) return std::nullopt;
      if (auto text = errors.try_recv()) return *text;
      auto [status, chunk] = chunks.recv_timeout(kChunkWait);
      if (status == core::RecvStatus::Timeout) continue;
      if (status == core::RecvStatus::Disconnected) return std::string("Capture audio interrompue");
      auto& samples = chunk->samples;
      // The gain is read again for every sample, so a change takes effect inside a chunk. Samples
      // are changed in place, which means the tap, the ring and the decoder all receive the
      // amplified and limited values.
      for (float& s : samples) s = std::clamp(s * p_.gain->load(), -1.0f, 1.0f);
      offer_to_tap(*chunk);

      // The first chunk sets the pipeline's rate and is exempt from the position check, because
      // expected_ has no meaning yet. Later chunks must continue at the sample after the previous
      // one. With 9600 expected and 10080 received, 480 samples of silence keep the decoder's
      // timing; a position that went backwards resets the decoder instead. A callsign cannot be
      // read across either kind of break, so that search restarts.
      if (!pipeline_) {
        if (auto refused = set_up(chunk->rate)) return refused;
      } else if (chunk->first_sample != expected_) {
        pipeline_->reset_callsigns();
        if (chunk->first_sample > expected_) {
          feed_silence(chunk->first_sample - expected_);
        } else {
          pipeline_->reset_after_sample_loss();
        }
      }
      // The exchange consumes the request, so one request starts one picture. A request made
      // before the first chunk waits here until a pipeline exists.
      if (p_.force_start->exchange(false)) pipeline_->start_manually();

      pipeline_->push_ring(samples);
      if (Clock::now() - spectrum_timer_ >= kSpectrumPeriod) {
        std::lock_guard lock(p_.live_spectrum->mutex);
        p_.live_spectrum->value = pipeline_->spectrum();
        spectrum_timer_ = Clock::now();
      }
      for (auto& call : pipeline_->find_callsigns(samples)) (void)p_.callsigns.send(std::move(call));
      pipeline_->decode(samples, p_.auto_slant->load());

      // One time stamp serves both calls. Finished pictures must take the held start time before
      // track_start looks at the row count, which may already belong to the next picture.
      const auto now = std::optional<core::TimePoint>(core::now());
      send_finished(now);
      track_start(now);
      const auto& picture = pipeline_->picture();
      // A changed revision is published at once. Otherwise the picture is refreshed about every
      // 250 ms, and the clone keeps readers independent of the decoder's own copy.
      if (picture.revision != published_revision_ || Clock::now() - picture_timer_ > kPicturePeriod) {
        {
          std::lock_guard lock(p_.live_picture->mutex);
          p_.live_picture->value = picture.clone();
        }
        published_revision_ = picture.revision;
        picture_timer_ = Clock::now();
      }
      expected_ = chunk->first_sample + samples.size();
    }
  }

  void offer_to_tap(const audio::AudioChunk& chunk) {
    // The lock is held through the send, so the sender cannot be removed from the slot between the
    // test and its use.
    std::lock_guard lock(p_.pass_tap->mutex);
    if (!p_.pass_tap->value) return;
    // A copy is needed because the worker still has to decode the same samples.
    audio::AudioChunk copy{chunk.samples, chunk.first_sample, chunk.rate};
    (void)p_.pass_tap->value->try_send(std::move(copy));  // never waits for the recorder
  }

  // Lost input reaches the decoder alone, as silence, from one reused block.
  void feed_silence(std::uint64_t count) {
    static const std::array<float, kBlock> zeros{};
    while (count > 0) {
      // A gap of 10000 samples goes in as blocks of 4096, 4096 and 1808.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kBlock));
      pipeline_->decode(std::span<const float>(zeros.data(), n), p_.auto_slant->load());
      count -= n;
    }
  }

  // Empty when the pipeline is ready; the decoder's text when it refuses the settings.
  std::optional<std::string> set_up(std::uint32_t rate) {
    std::optional<sstv_modes::SstvMode> forced;
    // A code that matches no table row leaves forced empty, exactly as if no mode had been chosen.
    if (p_.forced_vis) forced = sstv_modes::mode_by_vis(*p_.forced_vis);
    auto made = p_.pipeline ? p_.pipeline(rate, p_.clock_correction_ppm, p_.auto_clock, forced)
                            : make_pipeline(rate, p_.clock_correction_ppm, p_.auto_clock, forced);
    if (!made) return made.error();
    pipeline_ = std::move(*made);
    return std::nullopt;
  }

  void send_finished(const std::optional<core::TimePoint>& now) {
    for (auto& picture : pipeline_->take_finished()) {
      // The exchange hands the start time to the first finished picture only. A second picture
      // finished in the same step is sent without one.
      ReceivedPicture message{std::move(picture), std::exchange(held_start_, std::nullopt), now};
      (void)p_.pictures.send(std::move(message));
    }
  }

  void track_start(const std::optional<core::TimePoint>& now) {
    // The row count of the current picture marks its start. With counts 0, 0, 3, 8 over four
    // steps, the third step's time is kept and the fourth leaves it alone. A falling count means
    // another picture has taken over, so the old time is dropped and the next rise sets a new one.
    const std::size_t lines = pipeline_->picture().lines;
    if (lines < last_lines_) {
      held_start_.reset();
    } else if (lines > last_lines_ && !held_start_) {
      held_start_ = now;
    }
    last_lines_ = lines;
  }

  std::optional<std::string> run_wav() {
    auto reader = WavReader::open(clean_path(*p_.wav_path));
    if (!reader) return reader.error();
    const int channels = reader->channels();
    const std::uint32_t rate = reader->rate();
    // The product is formed in 64 bits. At 48000 Hz the limit is 86400000 frames, and a recording
    // of exactly that length is still accepted.
    if (channels < 1 || channels > 8 || reader->frames() > static_cast<std::uint64_t>(rate) * kMaxWavSeconds)
      return std::string(kWavRefused);
    if (auto refused = set_up(rate)) return refused;

    std::vector<float> block;
    block.reserve(kBlock);
    std::vector<float> raw(kBlock * static_cast<std::size_t>(channels));
    std::uint64_t processed = 0;
    // The running sum and channel index live outside the read loop, so a frame split between two
    // reads would still be averaged correctly.
    float sum = 0.0f;
    int channel = 0;
    while (true) {
      auto got = reader->read(raw);
      if (!got) return got.error();
      if (*got == 0) break;
      for (std::size_t i = 0; i < *got; ++i) {
        // A stop leaves at once: the partly filled block is not decoded and the last published
        // picture stays in the slot.
        if (p_.stop->load()) return std::nullopt;
        sum += raw[i];
        if (++channel < channels) continue;
        // Channels are averaged before gain and limiting: 0.6 and 0.2 with a gain of 2 give 0.8.
        block.push_back(std::clamp(sum / static_cast<float>(channels) * p_.gain->load(), -1.0f, 1.0f));
        sum = 0.0f;
        channel = 0;
        if (block.size() == kBlock) {
          wav_step(block, processed, rate);
          // Runs after wav_step has sent the finished pictures, the same order as in the live
          // loop.
          track_start(wav_time(p_.wav_start, processed, rate));
          block.clear();
          std::lock_guard lock(p_.live_picture->mutex);
          p_.live_picture->value = pipeline_->picture().clone();
        }
      }
    }
    // The remainder holds fewer than 4096 samples and may be empty. It still has to pass through,
    // since a picture can finish in it.
    wav_step(block, processed, rate);
    {
      std::lock_guard lock(p_.live_spectrum->mutex);
      // A recording publishes its spectrum only here, so the slot shows the ring as it stands at
      // the end of the file.
      p_.live_spectrum->value = pipeline_->spectrum();
    }
    // The picture is moved out rather than cloned because the pipeline decodes nothing more after
    // this point.
    auto picture = pipeline_->release_picture();
    if (!picture.complete)
      picture.status = fmt::format("Fin WAV : image incomplète ({} lignes), ou aucun mode reconnu", picture.lines);
    std::lock_guard lock(p_.live_picture->mutex);
    p_.live_picture->value = std::move(picture);
    return std::nullopt;
  }

  // One WAV block through the pipeline, up to and including the finished pictures.
  void wav_step(const std::vector<float>& block, std::uint64_t& processed, std::uint32_t rate) {
    pipeline_->push_ring(block);
    for (auto& call : pipeline_->find_callsigns(block)) (void)p_.callsigns.send(std::move(call));
    pipeline_->decode(block, p_.auto_slant->load());
    // The count is raised before the time is computed, so a picture's end time is that of the end
    // of its block.
    processed += block.size();
    send_finished(wav_time(p_.wav_start, processed, rate));
  }

  void finish(const std::optional<std::string>& error) noexcept {
    // The pipeline is destroyed before the ended flag is raised, so its resources are gone when
    // others see the end.
    pipeline_.reset();
    if (error) {
      std::lock_guard lock(p_.live_picture->mutex);
      auto& picture = p_.live_picture->value;
      // Formatting can allocate and throw, which would terminate the program in a noexcept
      // function. An empty status is the fallback.
      try {
        picture.status = fmt::format("Erreur SSTV : {}", *error);
      } catch (...) {
        picture.status.clear();
      }
      picture.complete = false;
      // The raised revision lets a reader that compares revisions notice the error text.
      picture.revision += 1;
    }
    // Last act on shared state: whoever stops the worker drains the pictures until it sees this.
    p_.ended->store(true, std::memory_order_release);
  }

  // Only a reference: the parameters belong to run_receiver or run_receiver_on and outlive the
  // temporary worker there.
  SstvRxParams& p_;
  std::unique_ptr<Pipeline> pipeline_;
  // Stream position that the next live chunk should start at.
  std::uint64_t expected_ = 0;
  // Start time of the picture in progress, held until that picture is sent or replaced.
  std::optional<core::TimePoint> held_start_;
  std::size_t last_lines_ = 0;
  std::uint64_t published_revision_ = 0;
  Clock::time_point spectrum_timer_ = Clock::now();
  Clock::time_point picture_timer_ = Clock::now();
};

}  // namespace

void run_receiver(SstvRxParams params) { Worker(params).run(); }

void run_receiver_on(SstvRxParams params, core::Receiver<audio::AudioChunk> chunks,
                     core::Receiver<std::string> errors) {
  Worker(params).run_on(chunks, errors);
}

// ---------------------------------------------------------------------------------------------

Reception start_reception(SstvRxParams params) {
  // The receiving ends and copies of the shared pointers go into the Reception before params is
  // moved into the thread. After that move params must not be read, which is why the failure
  // branch works through reception.
  auto [call_tx, call_rx] = core::make_channel<std::string>();
  auto [pic_tx, pic_rx] = core::make_channel<ReceivedPicture>();
  params.callsigns = std::move(call_tx);
  params.pictures = std::move(pic_tx);
  Reception reception{std::move(call_rx), std::move(pic_rx),   params.stop,         params.force_start,
                      params.ended,       params.live_picture, params.live_spectrum};
  auto started = core::spawn_detached([params = std::move(params)]() mutable { run_receiver(std::move(params)); });
  if (!started) {
    // No worker: the reception ends at once with the reason, as a worker's error ends it.
    {
      std::lock_guard lock(reception.live_picture->mutex);
      auto& picture = reception.live_picture->value;
      picture.status = fmt::format("Erreur SSTV : {}", started.error());
      picture.complete = false;
      picture.revision += 1;
    }
    reception.ended->store(true, std::memory_order_release);
  }
  return reception;
}

Reception start_reception(const ReceptionSettings& settings, const ReceptionShared& shared) {
  // The defaults give each reception its own stop, force-start and ended flags and its own live
  // slots. Gain, slant setting and tap are replaced by the application's shared ones, so they
  // carry over from one worker to the next.
  SstvRxParams params;
  params.device_name = settings.device_name;
  params.wav_path = settings.wav_path;
  params.clock_correction_ppm = settings.clock_correction_ppm;
  params.auto_clock = settings.auto_clock;
  params.forced_vis = settings.forced_vis;
  params.wav_start = settings.wav_start;
  params.gain = shared.gain;
  params.auto_slant = shared.auto_slant;
  params.pass_tap = shared.pass_tap;
  return start_reception(std::move(params));
}

std::vector<ReceivedPicture> stop_and_drain(Reception& reception, std::chrono::milliseconds timeout) {
  std::vector<ReceivedPicture> taken;
  if (reception.stop) reception.stop->store(true);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const bool ended = reception.has_ended();  // read before draining: what it sent before is queued
    while (auto picture = reception.pictures.try_recv()) taken.push_back(std::move(*picture));
    // At the deadline the pictures taken so far are returned even though the worker may still be
    // running.
    if (ended || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return taken;
}

}  // namespace sstv_rx
