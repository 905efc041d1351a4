/*
 * Starts a job on a detached thread and turns the system_error of a refused start into a failed
 * Status.
 */
#include "core/thread.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/file.hpp"

namespace core {

Status spawn_detached(std::move_only_function<void()> job) {
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error& e) {
    return fail(fmt::format("Tâche impossible à lancer : {}", errno_text(e.code())));
  }
  return {};
}

}  // namespace core
