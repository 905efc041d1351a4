// The PortAudio device layer: the devices of PortAudio's default host API (ALSA on Linux, which
// reaches PulseAudio through its pulse plugin; WASAPI on Windows).
#pragma once

#include <memory>

#include "platform/audio.hpp"

namespace audio {

// PortAudio is initialised on the first call and lives as long as the host, its devices and their
// streams. The device list is read once, at initialisation.
std::shared_ptr<Host> portaudio_host();

// Sets the environment PortAudio is initialised in (values the user set are kept). Changing the
// environment races with every other thread that reads it, so the program calls this on its main
// thread before it starts workers that may initialise PortAudio; initialisation calls it too.
void prepare_environment();

}  // namespace audio
