// An audio host whose named devices open at a given default rate. ALSA's pulse plugin offers
// every rate and PortAudio makes 44100 Hz the default of each such device; a sound card (or a
// shared-mode endpoint) would default to its own rate, which the sink's rate stands for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio.hpp"

namespace test_support {

class RatedDevice final : public audio::Device {
 public:
  RatedDevice(audio::DevicePtr inner, std::uint32_t rate) : inner_(std::move(inner)), rate_(rate) {}
  core::Result<std::string> name() const override { return inner_->name(); }
  core::Result<std::vector<audio::SupportedConfig>> supported_configs(audio::Direction d) const override {
    return inner_->supported_configs(d);
  }
  core::Result<audio::StreamConfig> default_config(audio::Direction d) const override {
    auto config = inner_->default_config(d);
    if (config) config->sample_rate = rate_;
    return config;
  }
  core::Result<audio::StreamPtr> build_input_stream(const audio::StreamConfig& c, audio::InputCallback data,
                                                    audio::ErrorCallback error) override {
    return inner_->build_input_stream(c, std::move(data), std::move(error));
  }
  core::Result<audio::StreamPtr> build_output_stream(const audio::StreamConfig& c, audio::OutputCallback data,
                                                     audio::ErrorCallback error) override {
    return inner_->build_output_stream(c, std::move(data), std::move(error));
  }

 private:
  audio::DevicePtr inner_;
  std::uint32_t rate_;
};

class RatedHost final : public audio::Host {
 public:
  RatedHost(std::shared_ptr<audio::Host> inner, std::map<std::string, std::uint32_t> rates)
      : inner_(std::move(inner)), rates_(std::move(rates)) {}
  core::Result<std::vector<audio::DevicePtr>> devices() override {
    auto list = inner_->devices();
    if (!list) return list;
    for (auto& device : *list) {
      const auto name = device->name();
      if (const auto it = name ? rates_.find(*name) : rates_.end(); it != rates_.end())
        device = std::make_shared<RatedDevice>(device, it->second);
    }
    return list;
  }
  audio::DevicePtr default_device(audio::Direction d) override { return inner_->default_device(d); }

 private:
  std::shared_ptr<audio::Host> inner_;
  std::map<std::string, std::uint32_t> rates_;
};

}  // namespace test_support
