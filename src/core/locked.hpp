// A value shared between threads under its own lock: lock `mutex`, then read or write `value`.
#pragma once

#include <mutex>

namespace core {

template <class T>
struct Locked {
  std::mutex mutex;
  T value;
};

}  // namespace core
