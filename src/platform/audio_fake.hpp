// A scripted device layer for tests: devices with chosen names, configurations and failures, and
// streams whose callbacks the test runs by hand (standing in for the layer's own threads).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio.hpp"

namespace audio::fake {

struct DeviceSetup {
  core::Result<std::string> name = std::string("Fake");  // an error: the name cannot be read
  core::Result<std::vector<SupportedConfig>> input_configs = std::vector<SupportedConfig>{};
  core::Result<std::vector<SupportedConfig>> output_configs = std::vector<SupportedConfig>{};
  core::Result<StreamConfig> default_input = core::fail("pas de configuration d’entrée");
  core::Result<StreamConfig> default_output = core::fail("pas de configuration de sortie");
  std::string build_error;  // non-empty: building a stream fails with this text
  std::string play_error;   // non-empty: starting a stream fails with this text
  // As a raw hardware device: building a stream while another one of the device lives fails with
  // "Périphérique occupé".
  bool exclusive = false;
  std::chrono::milliseconds close_time{0};  // dropping a stream takes this long
};

// A device that records (plays) with one configuration, which is also its default.
DeviceSetup input_device(std::string name, StreamConfig config = {});
DeviceSetup output_device(std::string name, StreamConfig config = {});

// The test's side of one built stream.
class StreamControl {
 public:
  StreamControl(Direction direction, StreamConfig config, InputCallback input, OutputCallback output,
                ErrorCallback error);

  Direction direction() const { return direction_; }
  StreamConfig config() const { return config_; }
  bool playing() const;
  bool dropped() const;

  // Runs the data callback once, as the layer would for one block; false (and nothing runs)
  // unless the stream is started and not dropped.
  bool feed(const InputBuffer& block);
  bool feed(const std::vector<float>& block) {
    return feed(InputBuffer{SampleFormat::F32, block.data(), block.size()});
  }
  bool feed(const std::vector<std::int16_t>& block) {
    return feed(InputBuffer{SampleFormat::I16, block.data(), block.size()});
  }
  bool feed(const std::vector<std::uint16_t>& block) {
    return feed(InputBuffer{SampleFormat::U16, block.data(), block.size()});
  }
  bool pull(const OutputBuffer& block, const OutputTimestamp& stamp);
  // Runs the error callback; false once the stream is dropped.
  bool raise_error(const std::string& text);

  // Waits until the owner drops the stream.
  bool wait_dropped(std::chrono::milliseconds timeout);

  // Called by the stream itself.
  void mark_playing();
  void mark_dropped();

 private:
  const Direction direction_;
  const StreamConfig config_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  InputCallback input_;
  OutputCallback output_;
  ErrorCallback error_;
  bool playing_ = false;
  bool dropped_ = false;
};

class FakeDevice final : public Device {
 public:
  explicit FakeDevice(DeviceSetup setup) : setup_(std::move(setup)) {}

  core::Result<std::string> name() const override;
  core::Result<std::vector<SupportedConfig>> supported_configs(Direction direction) const override;
  core::Result<StreamConfig> default_config(Direction direction) const override;
  core::Result<StreamPtr> build_input_stream(const StreamConfig& config, InputCallback data,
                                             ErrorCallback error) override;
  core::Result<StreamPtr> build_output_stream(const StreamConfig& config, OutputCallback data,
                                              ErrorCallback error) override;

  // Every stream built on the device so far, oldest first.
  std::vector<std::shared_ptr<StreamControl>> streams() const;
  // The stream built as number `index` (from 0), waiting for it up to `timeout`; null on time-out.
  std::shared_ptr<StreamControl> wait_for_stream(std::size_t index, std::chrono::milliseconds timeout) const;
  // Changes the default configuration of a direction for the streams built from now on.
  void set_default(Direction direction, core::Result<StreamConfig> config);

 private:
  core::Result<StreamPtr> build(Direction direction, const StreamConfig& config, InputCallback input,
                                OutputCallback output, ErrorCallback error);

  mutable std::mutex mutex_;
  mutable std::condition_variable built_;
  DeviceSetup setup_;
  std::vector<std::shared_ptr<StreamControl>> streams_;
};

class FakeHost final : public Host {
 public:
  std::shared_ptr<FakeDevice> add(DeviceSetup setup);
  // From now on, listing the devices fails with this text.
  void fail_listing(std::string text);
  void set_default_device(Direction direction, DevicePtr device);

  core::Result<std::vector<DevicePtr>> devices() override;
  DevicePtr default_device(Direction direction) override;

 private:
  std::mutex mutex_;
  std::vector<DevicePtr> devices_;
  std::string listing_error_;
  DevicePtr default_input_;
  DevicePtr default_output_;
};

}  // namespace audio::fake
