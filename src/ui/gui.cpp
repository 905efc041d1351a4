/*
 * Carries repaint requests, named textures and zoom changes between the application and its shell.
 * Copies of a RepaintHandle share one State, so a worker's request lands in the same deadline the
 * shell reads, and clear_due() drops it once its instant has come. A zoom change waits in the
 * context: set_zoom() stores it and asks for a frame, and take_zoom_change() hands it over.
 */
#include "ui/gui.hpp"

#include <vector>

namespace ui {

RepaintHandle::RepaintHandle() : state_(std::make_shared<State>()) {}

RepaintHandle::RepaintHandle(std::function<void()> wake) : state_(std::make_shared<State>()) {
  state_->wake = std::move(wake);
}

void RepaintHandle::request_repaint() const { request_repaint_after(std::chrono::milliseconds(0)); }

void RepaintHandle::request_repaint_after(std::chrono::milliseconds delay) const {
  const auto at = SteadyClock::now() + delay;
  {
    std::lock_guard lock(state_->mutex);
    // One deadline stands for all requests, so only an earlier one replaces it: with a frame due
    // in 100 ms, a request for 250 ms ends here, while one for 50 ms moves the deadline forward.
    if (state_->deadline && *state_->deadline <= at) return;
    state_->deadline = at;
    // The owner is the thread that created the State; as it is running this call, it cannot be
    // asleep in the wait.
    if (std::this_thread::get_id() == state_->owner) return;
  }
  // The waiting loop recomputes its time-out when woken.
  std::lock_guard lock(state_->wake_mutex);
  if (state_->wake) state_->wake();
}

void RepaintHandle::disarm() const {
  // Waits for a callback in progress. The mutex is not recursive, so `wake` itself must not call
  // disarm().
  std::lock_guard lock(state_->wake_mutex);
  state_->wake = nullptr;
}

std::optional<SteadyClock::time_point> RepaintHandle::deadline() const {
  std::lock_guard lock(state_->mutex);
  return state_->deadline;
}

void RepaintHandle::clear_due(SteadyClock::time_point now) const {
  std::lock_guard lock(state_->mutex);
  if (state_->deadline && *state_->deadline <= now) state_->deadline.reset();
}

ImTextureID TextureRegistry::load_rgb(const std::string& name, int width, int height, const std::uint8_t* rgb,
                                      bool linear) {
  // The cast comes first so that the product is computed in size_t, not int.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
    rgba[i * 4 + 0] = rgb[i * 3 + 0];
    rgba[i * 4 + 1] = rgb[i * 3 + 1];
    rgba[i * 4 + 2] = rgb[i * 3 + 2];
    rgba[i * 4 + 3] = 255;
  }
  return load_rgba(name, width, height, rgba.data(), linear);
}

ImTextureID RecordingTextures::load_rgba(const std::string& name, int width, int height, const std::uint8_t* rgba,
                                         bool linear) {
  auto& e = entries[name];
  e.width = width;
  e.height = height;
  e.linear = linear;
  if (keep_pixels) e.rgba.assign(rgba, rgba + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // The count goes on when a name is replaced, but release() erases the entry, so a later upload
  // starts again at 1.
  ++e.uploads;
  e.id = reinterpret_cast<ImTextureID>(++next_id_);  // non-null, new for every upload
  return e.id;
}

std::optional<ImTextureID> RecordingTextures::find(const std::string& name) const {
  const auto it = entries.find(name);
  if (it == entries.end()) return std::nullopt;
  return it->second.id;
}

void RecordingTextures::release(const std::string& name) {
  if (entries.erase(name)) ++releases;
}

GuiContext::GuiContext(RepaintHandle repaint, TextureRegistry& textures, Storage* storage)
    : repaint_(std::move(repaint)), textures_(textures), storage_(storage) {}

void GuiContext::set_zoom(float zoom) {
  zoom_change_ = zoom;
  repaint_.request_repaint();
}

std::optional<float> GuiContext::take_zoom_change() {
  auto z = zoom_change_;
  // Each change is handed over once; of several set before this call, the last wins.
  zoom_change_.reset();
  return z;
}

std::string serialize_memory(const std::map<std::string, std::string>& memory) {
  // Storage::serialize() takes a map with a transparent comparator, which is a different type,
  // hence the copy.
  std::map<std::string, std::string, std::less<>> m(memory.begin(), memory.end());
  return Storage::serialize(m);
}

std::map<std::string, std::string> parse_memory(const std::string& text) {
  auto parsed = Storage::parse(text);
  if (!parsed) return {};
  return {parsed->begin(), parsed->end()};
}

}  // namespace ui
