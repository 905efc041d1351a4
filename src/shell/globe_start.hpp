// Start-up of the globe: the preparation worker over one copy of the land rings.
#pragma once

#include <string>

#include "shell/land.hpp"
#include "tracking/globe_window.hpp"

namespace quelmar::main {

// Starts the worker that prepares the earth texture from these rings and returns the view's state
// around its receiving end. When no thread can be started, `problem` gets the French text and the
// view stays on its placeholder.
globe::GlobeState start_globe_preparation(LandOutlines outlines, std::string& problem);

}  // namespace quelmar::main
