// The PortAudio device layer: the devices of PortAudio's default host API (ALSA on Linux, which
// reaches PulseAudio through its pulse plugin; WASAPI on Windows).
#pragma once

#include <memory>

#include "platform/audio.hpp"

namespace audio {

// PortAudio is initialised on the first call and lives as long as the host, its devices and their
// streams. The device list is read once, at initialisation.
std::shared_ptr<Host> portaudio_host();

}  // namespace audio
