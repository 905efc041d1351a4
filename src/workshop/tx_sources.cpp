#include "workshop/tx_sources.hpp"

#include <array>
#include <span>

namespace drm_workshop {

namespace {

const file_dialog::Filter& pictures_filter() {
  static const file_dialog::Filter filter{"Images", {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.jp2"}};
  return filter;
}

}  // namespace

std::string tx_source_texture_name(bool turbo) { return turbo ? "drm-tx-source-turbo" : "drm-tx-source"; }

void set_tx_source(DrmWorkshop& w, ui::GuiContext& ctx, const sstv::RgbPicture& picture) {
  w.tx_file.reset();
  w.tx_preview_texture.reset();  // the previous texture goes before the new one takes the name
  ui::TextureRegistry& textures = ctx.textures();
  const std::string name = tx_source_texture_name(w.turbo);
  const ImTextureID id = textures.load_rgb(name, static_cast<int>(picture.width), static_cast<int>(picture.height),
                                           picture.rgb.data(), true);
  w.tx_preview_texture.emplace(textures, name, id);
  ++w.tx_source_serial;
  w.tx_picture = picture;
  w.prepared_signal.reset();
  w.tx_text = "Image chargée : préparer le signal DRM.";
}

void choose_send_picture(DrmWorkshop& w, ui::GuiContext& ctx, const sstv::RgbPicture& picture) {
  if (w.compose) w.pending_background = picture;
  set_tx_source(w, ctx, picture);
}

void pick_gallery_photos(core::Sender<PathsAnswer> answer) {
  (void)answer.send(
      file_dialog::open_files("Photos à ranger dans la galerie d’envoi DRM", std::span(&pictures_filter(), 1)));
}

void pick_picture_to_send(core::Sender<RecordingAnswer> answer) {
  (void)answer.send(file_dialog::open_file("Image à envoyer en DRM", std::span(&pictures_filter(), 1)));
}

void pick_file_to_send(core::Sender<RecordingAnswer> answer) {
  (void)answer.send(file_dialog::open_file("Fichier à envoyer en DRM"));
}

}  // namespace drm_workshop
