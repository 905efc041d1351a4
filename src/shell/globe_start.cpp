/*
 * Moves the rings and the sending end of a one-slot channel into a detached thread, so the caller
 * keeps only the receiving end.
 */
#include "shell/globe_start.hpp"

#include <utility>

#include "core/thread.hpp"

namespace quelmar::main {

globe::GlobeState start_globe_preparation(LandOutlines outlines, std::string& problem) {
  auto [sender, receiver] = core::make_channel<globe::EarthTexture>(1);
  auto started = core::spawn_detached([rings = std::move(outlines.rings), sender = std::move(sender)]() mutable {
    globe::prepare_globe_worker(std::move(rings), std::move(sender));
  });
  if (!started) {
    problem = "Préparation du globe : " + started.error();
    // With no worker to send anything, the receiver is dropped.
    return globe::new_globe_state(std::nullopt);
  }
  return globe::new_globe_state(std::move(receiver));
}

}  // namespace quelmar::main
