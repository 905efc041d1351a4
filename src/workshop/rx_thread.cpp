/*
 * Runs a reception from its first block to its end, on samples from a capture stream or from a WAV
 * file. Both sources feed the same step, which passes each block to the receiver, sends completed
 * objects over the channel and now and then publishes the status and the spectrum under their
 * locks. The loops look at the shared stop flag before each block, and whatever ended them becomes
 * the end text. `finish` then raises the done flag as the last act of the thread, after the step
 * and its receiver are destroyed.
 */
#include "workshop/rx_thread.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "core/guarded.hpp"
#include "workshop/rx_wav.hpp"

namespace drm_workshop {

using Clock = std::chrono::steady_clock;

namespace {

class ModemReceiver final : public RxReceiver {
 public:
  explicit ModemReceiver(std::uint32_t rate) : rx_(drm_rx::Receiver::create(rate)) {}
  std::vector<drm_mot::MotObject> process(std::span<const float> samples) override { return rx_.process(samples); }
  const DrmRxStatus& status() const override { return rx_.status(); }

 private:
  drm_rx::Receiver rx_;
};

void set_end_text(const RxShared& shared, std::string text) {
  std::lock_guard lock(shared.end_text->mutex);
  shared.end_text->value = std::move(text);
}

// The acquire load pairs with the release store made when the link is dropped or replaced.
bool stopping(const RxShared& shared) { return shared.stop->load(std::memory_order_acquire); }

// The thread input with its empty seams filled.
RxThreadInput with_defaults(RxThreadInput input) {
  if (!input.receiver) input.receiver = make_modem_receiver;
  // The clock is replaced as a whole when either function is absent, so `now` and `sleep_for`
  // never come from two different clocks.
  if (!input.clock.now || !input.clock.sleep_for) input.clock = steady_rx_clock();
  return input;
}

// The live loop; the error text that ended it, or nothing.
std::optional<std::string> live_loop(const RxThreadInput& input, RxStep& step,
                                     core::Receiver<audio::AudioChunk>& chunks, core::Receiver<std::string>& errors) {
  // Index of the sample that should open the next chunk; empty until the first chunk, which
  // therefore never counts as following a gap.
  std::optional<std::uint64_t> expected;
  std::vector<float> zeros;
  for (;;) {
    if (stopping(input.shared)) return std::nullopt;
    // Errors are looked at before the chunks, so a reported capture error ends the loop even if
    // audio is still queued.
    if (auto error = errors.try_recv()) return std::move(*error);
    auto [status, chunk] = chunks.recv_timeout(kChunkWait);
    // The bounded wait keeps a silent input from blocking the thread: the stop flag is seen again
    // after at most one `kChunkWait`.
    if (status == core::RecvStatus::Timeout) continue;
    if (status == core::RecvStatus::Disconnected) return std::string("Capture audio interrompue");
    // Lost samples are replaced by silence so that the receiver's timing holds. At 48000 Hz, with
    // 48000 expected and a chunk starting at 52800, 4800 zeros go in first; a longer gap is cut to
    // two seconds, 96000 zeros. The test also keeps the unsigned subtraction from wrapping when a
    // chunk starts early.
    if (expected && chunk->first_sample > *expected) {
      const std::uint64_t cap = 2ull * chunk->rate;
      zeros.assign(static_cast<std::size_t>(std::min(chunk->first_sample - *expected, cap)), 0.0f);
      step.run(chunk->rate, zeros, true);
    }
    step.run(chunk->rate, chunk->samples, true);
    expected = chunk->first_sample + chunk->samples.size();
  }
}

std::optional<std::string> run_live(const RxThreadInput& input, RxStep& step) {
  auto [chunk_tx, chunk_rx] = core::make_channel<audio::AudioChunk>(kChunkQueue);
  auto [error_tx, error_rx] = core::make_channel<std::string>();
  auto host = input.audio_host ? input.audio_host : audio::default_host();
  auto stream = audio::open_capture_stream(*host, input.input, std::move(chunk_tx), std::move(error_tx));
  if (!stream) return stream.error();
  auto result = live_loop(input, step, chunk_rx, error_rx);
  stream->reset();  // the capture stops before its channels go
  return result;
}

std::optional<std::string> run_recording(const RxThreadInput& input, RxStep& step) {
  auto wav = RxWav::open(clean_recording_path(*input.path));
  if (!wav) return wav.error();
  const std::uint32_t rate = wav->rate();
  // The pace is measured from this one instant and the total sent, not from the previous block, so
  // sleep errors do not add up. With 48000 samples sent at 48000 Hz and speed 4, the target is
  // 0.25 s after the start.
  const Clock::time_point start = input.clock.now();
  std::uint64_t sent = 0;
  std::vector<float> block;
  for (;;) {
    if (stopping(input.shared)) return std::nullopt;
    if (auto read = wav->read_mono(kReplayBlock, block); !read) return read.error();
    if (block.empty()) break;
    step.run(rate, block, true);
    sent += block.size();
    const auto target = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                    static_cast<double>(sent) / static_cast<double>(rate) / input.speed));
    const auto now = input.clock.now();
    if (target > now) input.clock.sleep_for(target - now);  // only brakes: a slow receiver runs behind
  }
  // Three seconds of silence flush the receiver's last frames.
  block.assign(3ull * rate, 0.0f);
  // Unthrottled, so the final status and spectrum are published even if the last publication was a
  // moment ago.
  step.run(rate, block, false);
  return std::nullopt;
}

using core::guarded;

void finish(const RxShared& shared, std::optional<std::string> end) {
  if (end) set_end_text(shared, std::move(*end));
  // The release store comes after the text is written: a reader that sees `done` through `is_done`
  // also finds the end text in place.
  shared.done->store(true, std::memory_order_release);
}

}  // namespace

std::unique_ptr<RxReceiver> make_modem_receiver(std::uint32_t rate) { return std::make_unique<ModemReceiver>(rate); }

RxClock steady_rx_clock() {
  return {.now = [] { return Clock::now(); },
          .sleep_for = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }};
}

std::pair<DrmRxLink, RxThreadInput> new_rx_link(std::string input, std::optional<std::string> path) {
  auto [tx, rx] = core::make_channel<DrmRxMessage>();
  RxShared shared;
  // Read before `path` is moved into the thread input below.
  const bool live = !path.has_value();
  RxThreadInput thread;
  thread.messages = std::move(tx);
  thread.input = std::move(input);
  thread.path = std::move(path);
  // Copies the shared pointers, not what they point to, so both sides see the same flags and
  // locked values.
  thread.shared = shared;
  return {DrmRxLink(std::move(rx), std::move(shared), live), std::move(thread)};
}

// Counting from the start instant delays the first throttled publication by `kPublishEvery`.
RxStep::RxStep(RxThreadInput& input, Clock::time_point start) : input_(input), last_publication_(start) {}

void RxStep::run(std::uint32_t rate, std::span<const float> samples, bool throttle) {
  // The receiver and the ring are made from the first block's rate and kept; the rate of later
  // blocks is not looked at here.
  if (!receiver_) receiver_ = input_.receiver(rate);
  if (!ring_) ring_ = spectrum::make_ring(rate);
  sstv::push_sample_ring(*ring_, samples);
  for (auto& object : receiver_->process(samples)) {
    // A workshop that no longer listens loses the object; nothing else changes.
    (void)input_.messages.send({std::move(object), clone_rx_status(receiver_->status())});
  }
  const auto now = input_.clock.now();
  if (throttle && now - last_publication_ < kPublishEvery) return;
  last_publication_ = now;
  {
    // The inner scope frees the status lock before the spectrum is computed, and the frame is
    // computed before its own lock is taken, so a reader waits only for short assignments.
    std::lock_guard lock(input_.shared.status->mutex);
    input_.shared.status->value = clone_rx_status(receiver_->status());
  }
  SpectrumFrame frame = spectrum::compute_frame(*ring_);
  std::lock_guard lock(input_.shared.spectrum->mutex);
  input_.shared.spectrum->value = std::move(frame);
}

void rx_worker(RxThreadInput raw) {
  // The input lives outside the guarded call because the step holds a reference to it and `finish`
  // needs its shared objects however the body ended.
  RxThreadInput input = with_defaults(std::move(raw));
  std::optional<std::string> end = guarded([&]() -> std::optional<std::string> {
    RxStep step(input, input.clock.now());
    return input.path ? run_recording(input, step) : run_live(input, step);
  });
  finish(input.shared, std::move(end));
}

// Takes the channels ready-made, so neither the audio host nor the recording path of the input is
// used.
void rx_live_loop(RxThreadInput raw, core::Receiver<audio::AudioChunk> chunks, core::Receiver<std::string> errors) {
  RxThreadInput input = with_defaults(std::move(raw));
  std::optional<std::string> end = guarded([&]() -> std::optional<std::string> {
    RxStep step(input, input.clock.now());
    return live_loop(input, step, chunks, errors);
  });
  finish(input.shared, std::move(end));
}

}  // namespace drm_workshop
