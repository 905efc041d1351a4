// Worker threads that nobody joins: each owns what it was given and reports over a channel.
#pragma once

#include <functional>

#include "core/result.hpp"

namespace core {

// Starts `job` on a detached thread; "Tâche impossible à lancer : {}" when the system refuses one.
Status spawn_detached(std::function<void()> job);

}  // namespace core
