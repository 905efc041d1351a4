/*
 * Simulates an audio host, its devices and their streams in memory, with no sound hardware. A
 * device answers queries from its setup, and a successful build makes one control with two owners:
 * the device's list and the stream handed to the caller. The stream reports its start and its
 * destruction to the control, which lets data blocks through to the callbacks only between those
 * two events. Host, device and control each guard their state with their own mutex; where two are
 * held, the device's is taken before the control's.
 */
#include "platform/audio_fake.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace audio::fake {

// Only the input side is filled in; the output side keeps the defaults of DeviceSetup, an empty
// list and a failing default. The one supported range has equal ends, so a 48000 Hz config offers
// 48000 to 48000.
DeviceSetup input_device(std::string name, StreamConfig config) {
  DeviceSetup setup;
  setup.name = std::move(name);
  setup.input_configs =
      std::vector<SupportedConfig>{{config.channels, config.sample_rate, config.sample_rate, config.format}};
  setup.default_input = config;
  return setup;
}

DeviceSetup output_device(std::string name, StreamConfig config) {
  DeviceSetup setup;
  setup.name = std::move(name);
  setup.output_configs =
      std::vector<SupportedConfig>{{config.channels, config.sample_rate, config.sample_rate, config.format}};
  setup.default_output = config;
  return setup;
}

// ---------------------------------------------------------------------------------------------

StreamControl::StreamControl(Direction direction, StreamConfig config, InputCallback input, OutputCallback output,
                             ErrorCallback error)
    : direction_(direction),
      config_(config),
      input_(std::move(input)),
      output_(std::move(output)),
      error_(std::move(error)) {}

bool StreamControl::playing() const {
  std::lock_guard lock(mutex_);
  return playing_ && !dropped_;
}

bool StreamControl::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool StreamControl::feed(const InputBuffer& block) {
  // The lock stays held while the callback runs, so mark_dropped() waits for a block in progress
  // and no callback starts after it. The callback must not call back into this control or destroy
  // its stream: the mutex is not recursive.
  std::lock_guard lock(mutex_);
  if (!playing_ || dropped_ || !input_) return false;
  input_(block);
  return true;
}

bool StreamControl::pull(const OutputBuffer& block, const OutputTimestamp& stamp) {
  std::lock_guard lock(mutex_);
  if (!playing_ || dropped_ || !output_) return false;
  output_(block, stamp);
  return true;
}

bool StreamControl::raise_error(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Unlike feed() and pull(), this does not need playing_, so an error can be raised on a stream
  // that was built but never started.
  if (dropped_ || !error_) return false;
  error_(text);
  return true;
}

bool StreamControl::wait_dropped(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // mark_playing() signals the same condition, so the predicate filters out that wake-up. dropped_
  // never goes back to false, hence a call made after the drop returns true at once.
  return changed_.wait_for(lock, timeout, [&] { return dropped_; });
}

void StreamControl::mark_playing() {
  {
    std::lock_guard lock(mutex_);
    playing_ = true;
  }
  changed_.notify_all();
}

void StreamControl::mark_dropped() {
  // The callbacks (and the senders they hold) go with the stream, as with a real layer.
  InputCallback input;
  OutputCallback output;
  ErrorCallback error;
  {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    playing_ = false;
    std::swap(input, input_);
    std::swap(output, output_);
    std::swap(error, error_);
  }
  changed_.notify_all();
}

namespace {
class FakeStream final : public Stream {
 public:
  FakeStream(std::shared_ptr<StreamControl> control, std::string play_error, std::chrono::milliseconds close_time)
      : control_(std::move(control)), play_error_(std::move(play_error)), close_time_(close_time) {}
  ~FakeStream() override {
    // The sleep comes before the drop is recorded: during close_time_ the stream still counts as
    // live, so an exclusive device stays busy and wait_dropped() keeps waiting.
    if (close_time_.count() > 0) std::this_thread::sleep_for(close_time_);
    control_->mark_dropped();
  }
  FakeStream(const FakeStream&) = delete;
  FakeStream& operator=(const FakeStream&) = delete;
  core::Status play() override {
    // A refused start leaves the control not playing, so feed() and pull() go on returning false.
    if (!play_error_.empty()) return core::fail(play_error_);
    control_->mark_playing();
    return {};
  }

 private:
  std::shared_ptr<StreamControl> control_;
  std::string play_error_;
  std::chrono::milliseconds close_time_;
};
}  // namespace

// ---------------------------------------------------------------------------------------------

core::Result<std::string> FakeDevice::name() const {
  std::lock_guard lock(mutex_);
  return setup_.name;
}

core::Result<std::vector<SupportedConfig>> FakeDevice::supported_configs(Direction direction) const {
  std::lock_guard lock(mutex_);
  return direction == Direction::Input ? setup_.input_configs : setup_.output_configs;
}

core::Result<StreamConfig> FakeDevice::default_config(Direction direction) const {
  std::lock_guard lock(mutex_);
  return direction == Direction::Input ? setup_.default_input : setup_.default_output;
}

core::Result<StreamPtr> FakeDevice::build_input_stream(const StreamConfig& config, InputCallback data,
                                                       ErrorCallback error) {
  return build(Direction::Input, config, std::move(data), {}, std::move(error));
}

core::Result<StreamPtr> FakeDevice::build_output_stream(const StreamConfig& config, OutputCallback data,
                                                        ErrorCallback error) {
  return build(Direction::Output, config, {}, std::move(data), std::move(error));
}

// Both public builders end here, each passing an empty callback for the direction it does not
// serve; that is what makes feed() on an output stream, or pull() on an input stream, return
// false.
core::Result<StreamPtr> FakeDevice::build(Direction direction, const StreamConfig& config, InputCallback input,
                                          OutputCallback output, ErrorCallback error) {
  std::shared_ptr<StreamControl> control;
  std::string play_error;
  std::chrono::milliseconds close_time{0};
  {
    std::lock_guard lock(mutex_);
    // Failures return before anything is recorded, so the indexes of wait_for_stream() count
    // successful builds only.
    if (!setup_.build_error.empty()) return core::fail(setup_.build_error);
    // Dropped streams remain in streams_, so the test is whether one is still live, not whether
    // the list is empty. dropped() locks the control's mutex while this device's is held.
    if (setup_.exclusive && std::any_of(streams_.begin(), streams_.end(), [](const auto& s) { return !s->dropped(); }))
      return core::fail("Périphérique occupé");
    control = std::make_shared<StreamControl>(direction, config, std::move(input), std::move(output), std::move(error));
    streams_.push_back(control);
    // Copied under the lock, so the stream needs nothing from the device afterwards and may
    // outlive it.
    play_error = setup_.play_error;
    close_time = setup_.close_time;
  }
  built_.notify_all();
  return StreamPtr(std::make_unique<FakeStream>(std::move(control), std::move(play_error), close_time));
}

std::vector<std::shared_ptr<StreamControl>> FakeDevice::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::shared_ptr<StreamControl> FakeDevice::wait_for_stream(std::size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Index 1 needs two builds, since size() must exceed it. A stream built before the call is found
  // without waiting, and entries are never removed, so an index keeps naming the same stream.
  if (!built_.wait_for(lock, timeout, [&] { return streams_.size() > index; })) return nullptr;
  return streams_[index];
}

void FakeDevice::set_default(Direction direction, core::Result<StreamConfig> config) {
  std::lock_guard lock(mutex_);
  (direction == Direction::Input ? setup_.default_input : setup_.default_output) = std::move(config);
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<FakeDevice> FakeHost::add(DeviceSetup setup) {
  auto device = std::make_shared<FakeDevice>(std::move(setup));
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
  return device;
}

void FakeHost::fail_listing(std::string text) {
  std::lock_guard lock(mutex_);
  listing_error_ = std::move(text);
}

// The device is not looked up in devices_, and add() appoints no default: until this is called for
// a direction, default_device() returns null for it.
void FakeHost::set_default_device(Direction direction, DevicePtr device) {
  std::lock_guard lock(mutex_);
  (direction == Direction::Input ? default_input_ : default_output_) = std::move(device);
}

core::Result<std::vector<DevicePtr>> FakeHost::devices() {
  std::lock_guard lock(mutex_);
  // Only the listing fails; default_device() does not look at this error.
  if (!listing_error_.empty()) return core::fail(listing_error_);
  return devices_;
}

DevicePtr FakeHost::default_device(Direction direction) {
  std::lock_guard lock(mutex_);
  return direction == Direction::Input ? default_input_ : default_output_;
}

}  // namespace audio::fake
