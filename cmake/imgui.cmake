# Dear ImGui from Debian's static library, with the GLFW and OpenGL 3 backends compiled from
# the sources the package ships.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
find_package(OpenGL REQUIRED)
set(IMGUI_BACKENDS_DIR /usr/share/doc/libimgui-dev/examples/backends)
add_library(imgui_backends STATIC
  ${IMGUI_BACKENDS_DIR}/imgui_impl_glfw.cpp
  ${IMGUI_BACKENDS_DIR}/imgui_impl_opengl3.cpp)
target_include_directories(imgui_backends SYSTEM PUBLIC /usr/include/imgui /usr/include/imgui/backends)
target_link_libraries(imgui_backends PUBLIC PkgConfig::IMGUI PkgConfig::GLFW OpenGL::GL ${CMAKE_DL_LIBS})
# ImGui without a renderer, for headless frame tests and panels.
add_library(imgui_core INTERFACE)
target_include_directories(imgui_core SYSTEM INTERFACE /usr/include/imgui)
target_link_libraries(imgui_core INTERFACE PkgConfig::IMGUI)
