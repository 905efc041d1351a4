// The PortAudio device layer: the devices of PortAudio's default host API (ALSA on Linux, which
// reaches PulseAudio through its pulse plugin; WASAPI on Windows).
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/audio.hpp"

namespace audio {

// PortAudio is initialised on the first call and lives as long as the host, its devices and their
// streams. The device list is read at initialisation only: a new host reads it anew once every
// earlier host, device and stream is gone; while one lives, the new host shares its list.
// When the library's initialisation does not answer in time (a JACK lock left behind by a process
// that ended inside it), the host fails with kPortAudioNoAnswer and every new host fails the same way,
// at once, until that initialisation returns.
std::shared_ptr<Host> portaudio_host();
// The same; `listed_anew` tells whether this host read the device list itself.
std::shared_ptr<Host> portaudio_host(bool& listed_anew);

// Sets the environment PortAudio is initialised in (values the user set are kept). Changing the
// environment races with every other thread that reads it, so the program calls this on its main
// thread before it starts workers that may initialise PortAudio; initialisation calls it too.
void prepare_environment();

inline constexpr std::string_view kPortAudioNoAnswer =
    "Audio : PortAudio ne répond pas (interface JACK bloquée ?) — périphériques audio indisponibles";

// How long a caller waits for PortAudio's own initialisation or termination, and the program's exit
// for one under way: 5 s; tests shorten it.
void set_call_timeout(std::chrono::milliseconds timeout);

}  // namespace audio
