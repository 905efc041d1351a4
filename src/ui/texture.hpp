// A GUI texture owned by the library: released from the shell's texture registry when dropped,
// so that clearing a cache or replacing a picture frees its GL texture (after the frame is drawn).
#pragma once

#include <string>
#include <utility>

#include <imgui.h>

#include "ui/gui.hpp"

namespace ui {

class GuiTexture {
 public:
  GuiTexture() = default;
  GuiTexture(TextureRegistry& registry, std::string name, ImTextureID id)
      : registry_(&registry), name_(std::move(name)), id_(id) {}
  GuiTexture(const GuiTexture&) = delete;
  GuiTexture& operator=(const GuiTexture&) = delete;
  GuiTexture(GuiTexture&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)), name_(std::move(other.name_)), id_(other.id_) {}
  GuiTexture& operator=(GuiTexture&& other) noexcept {
    if (this != &other) {
      release();
      registry_ = std::exchange(other.registry_, nullptr);
      name_ = std::move(other.name_);
      id_ = other.id_;
    }
    return *this;
  }
  ~GuiTexture() { release(); }

  ImTextureID id() const { return id_; }
  const std::string& name() const { return name_; }

 private:
  // Only while the registry still holds this very upload: a newer upload under the same name
  // (a replaced thumbnail) belongs to its own owner.
  void release() {
    if (registry_ && registry_->find(name_) == id_) registry_->release(name_);
    registry_ = nullptr;
  }
  TextureRegistry* registry_ = nullptr;
  std::string name_;
  ImTextureID id_ = nullptr;
};

}  // namespace ui
