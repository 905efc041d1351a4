// A child program for the PortAudio layer's tests. It defines jack_client_open itself, so that both
// PortAudio's JACK host and ALSA's jack plugin reach this one instead of libjack's:
//   audio_probe list        the real one; prints the device count or the layer's error
//   audio_probe hang MS     it never returns; waits at most MS for the library, twice, prints both errors
//   audio_probe exit MS     it returns after MS; main returns while a worker is inside it
// The stand-in prints "jack : entrée" and "jack : sortie" around each call.
#include <dlfcn.h>
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "platform/audio_portaudio.hpp"

namespace {

enum class Mode { List, Hang, Exit };
Mode mode = Mode::List;
std::chrono::milliseconds delay{0};
std::atomic<bool> entered{false};

// Straight to the file, unbuffered: the order of the lines is the order of the events.
void say(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)!::write(1, text.data(), text.size());
}

}  // namespace

extern "C" jack_client_t* jack_client_open(const char* name, jack_options_t options, jack_status_t* status, ...) {
  if (mode == Mode::List) {
    using Open = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
    auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "jack_client_open"));
    if (!real) return nullptr;
    if ((options & JackServerName) == 0) return real(name, options, status);
    va_list args;
    va_start(args, status);
    const char* server = va_arg(args, const char*);
    va_end(args);
    return real(name, options, status, server);
  }
  say("jack : entrée");
  entered = true;
  if (mode == Mode::Hang) {
    for (;;) ::pause();
  }
  std::this_thread::sleep_for(delay);
  say("jack : sortie");
  if (status) *status = static_cast<jack_status_t>(JackFailure | JackServerFailed);
  return nullptr;
}

namespace {

void list_devices() {
  auto host = audio::portaudio_host();
  auto devices = host->devices();
  say(devices ? "périphériques : " + std::to_string(devices->size()) : "erreur : " + devices.error());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "list";
  if (argc > 2) delay = std::chrono::milliseconds(std::stoi(argv[2]));
  audio::prepare_environment();
  if (what == "list") {
    list_devices();
  } else if (what == "hang") {
    mode = Mode::Hang;
    audio::set_call_timeout(delay);
    list_devices();
    list_devices();  // the library still counts as stuck: no second wait
  } else if (what == "exit") {
    mode = Mode::Exit;
    std::thread(list_devices).detach();
    for (int i = 0; !entered; ++i) {
      if (i == 2000) return 3;  // JACK is never reached
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    return 2;
  }
  say("fin de main");
  return 0;
}
