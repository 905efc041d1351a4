// Worker threads that nobody joins: each owns what it was given and reports over a channel.
#pragma once

#include <functional>

#include "core/result.hpp"

namespace core {

// Starts `job` on a detached thread (it may own move-only things, such as a channel's receiving end);
// "Tâche impossible à lancer : {}" when the system refuses one.
Status spawn_detached(std::move_only_function<void()> job);

}  // namespace core
