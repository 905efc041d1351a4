/*
 * Simulates a serial line in memory with a clock that moves without real waiting. Bytes fed in are
 * queued with an arrival time, and reads take them in order, moving the clock to the arrival or by
 * the whole time-out. Writes are recorded and can call back into the line, which lets a simulated
 * device answer.
 */
#include <algorithm>

#include "platform/serial.hpp"

namespace serial {

void MemoryLine::feed(std::span<const std::uint8_t> bytes, std::chrono::milliseconds delay) {
  auto at = now + delay;
  // Keeps arrival times in queue order, since reads look only at the front: with now at 0, a feed
  // delayed by 50 ms and then one delayed by 10 ms are both due at 50.
  if (!incoming.empty()) at = std::max(at, incoming.back().at);
  for (std::uint8_t b : bytes) incoming.push_back({at, b});
}

void MemoryLine::feed(std::initializer_list<std::uint8_t> bytes, std::chrono::milliseconds delay) {
  feed(std::span<const std::uint8_t>(bytes.begin(), bytes.size()), delay);
}

void MemoryLine::feed_text(std::string_view text, std::chrono::milliseconds delay) {
  feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), delay);
}

Pacing MemoryLine::pacing() {
  return Pacing{[this] { return now; },
                [this](std::chrono::milliseconds d) {
                  sleeps.push_back(d);
                  now += d;
                }};
}

core::Result<std::optional<std::uint8_t>> MemoryPort::read_byte() {
  MemoryLine& line = *line_;
  ++line.reads;
  if (line.read_error) return core::fail(*line.read_error);
  // A byte due within the time-out ends the wait when it comes; otherwise the whole time-out passes.
  if (!line.incoming.empty() && line.incoming.front().at <= line.now + line.timeout) {
    const auto next = line.incoming.front();
    line.incoming.pop_front();
    // A byte that is already overdue must not turn the clock back.
    line.now = std::max(line.now, next.at);
    return next.byte;
  }
  line.now += line.timeout;
  return std::nullopt;
}

core::Status MemoryPort::write(std::span<const std::uint8_t> bytes) {
  MemoryLine& line = *line_;
  if (line.write_error) return core::fail(*line.write_error);
  line.written.insert(line.written.end(), bytes.begin(), bytes.end());
  // Runs after the bytes are recorded, so the callback finds them in written and can feed a reply
  // for the next read.
  if (line.on_write) line.on_write(line, bytes);
  return {};
}

core::Status MemoryPort::set_rts(bool on) {
  line_->rts = on;
  return {};
}

}  // namespace serial
