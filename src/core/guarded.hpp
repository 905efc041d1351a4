// A worker's body run so that nothing escapes its thread.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace core {

// The body's own result (the error text that ended it, or nothing); an exception that escapes it
// becomes "erreur interne (…)", as any other error ending the work.
template <class Body>
std::optional<std::string> guarded(Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::string("erreur interne (") + e.what() + ")";
  } catch (...) {
    return std::string("erreur interne");
  }
}

}  // namespace core
