/*
 * Gathers what the send page can send: gallery photos, opened images, the SSTV workshop's
 * composition, this page's own composer, or any file. Pictures handled here end in set_tx_source,
 * which replaces the former source and everything derived from it. The pick functions only run a
 * dialog and pass its answer into a channel; they never touch the workshop, whose state changes in
 * the drawing and action functions. Errors and notices go to tx_text.
 */
#include "workshop/tx_sources.hpp"

#include <array>
#include <span>

#include "ui/widgets.hpp"
#include "workshop/picture_actions.hpp"
#include "workshop/rx_objects.hpp"
#include "workshop/thumbnail_grid.hpp"
#include "workshop/tx_page.hpp"

using namespace ui;

namespace drm_workshop {

namespace {

// The dialog's patterns match letter case as written: "*.[jJ][pP][gG]" also shows a camera's
// "IMG_0001.JPG", as the send gallery's listing takes either case.
std::string any_case_pattern(std::string_view extension) {
  // Only lowercase letters get a bracket pair, so "jp2" becomes "*.[jJ][pP]2". A capital in the
  // argument would be copied as it is and match only itself.
  std::string pattern = "*.";
  for (const char c : extension) {
    if (c >= 'a' && c <= 'z') {
      pattern += '[';
      pattern += c;
      pattern += static_cast<char>(c - 'a' + 'A');
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

const file_dialog::Filter& pictures_filter() {
  // Static because the pickers pass a one-element span pointing at this object, which must outlive
  // the call. It is built on first use, and the language makes that initialisation thread-safe.
  static const file_dialog::Filter filter{"Images",
                                          {any_case_pattern("jpg"), any_case_pattern("jpeg"), any_case_pattern("png"),
                                           any_case_pattern("bmp"), any_case_pattern("jp2")}};
  return filter;
}

constexpr std::string_view kFileHover =
    "N’importe quel fichier (texte, PDF, ZIP…), comme EasyPal et QSSTV. Le correspondant le retrouve dans son dossier "
    "de réception.";

}  // namespace

// Two names, so that a turbo and a non-turbo workshop sharing one texture registry do not replace
// each other's preview.
std::string tx_source_texture_name(bool turbo) { return turbo ? "drm-tx-source-turbo" : "drm-tx-source"; }

// The one place here where a picture becomes the source. It must drop all that belonged to the
// former one, because prepare_choice prefers parts and files to a picture: a file left behind
// would hide the new picture from the prepare button.
void set_tx_source(DrmWorkshop& w, ui::GuiContext& ctx, const sstv::RgbPicture& picture) {
  w.tx_file.reset();
  // The cleared file's parts go with it, or the emit row would still offer to prepare them.
  w.parts_to_send.reset();
  w.parts_sent.clear();
  w.tx_preview_texture.reset();  // the previous texture goes before the new one takes the name
  ui::TextureRegistry& textures = ctx.textures();
  const std::string name = tx_source_texture_name(w.turbo);
  const ImTextureID id = textures.load_rgb(name, static_cast<int>(picture.width), static_cast<int>(picture.height),
                                           picture.rgb.data(), true);
  w.tx_preview_texture.emplace(textures, name, id);
  // Changes on every call, even when the same picture is set again.
  ++w.tx_source_serial;
  w.tx_picture = picture;
  // The emit button asks only for a prepared signal, so a kept one would put the former source on
  // the air under the new preview.
  w.prepared_signal.reset();
  w.tx_text = "Image chargée : préparer le signal DRM.";
}

// While composing, the picture is also left as the next background. It becomes the source at once
// in either case.
void choose_send_picture(DrmWorkshop& w, ui::GuiContext& ctx, const sstv::RgbPicture& picture) {
  if (w.compose) w.pending_background = picture;
  set_tx_source(w, ctx, picture);
}

void add_photos_button(bool busy, DrmWorkshop& w, const SstvTxSide& side, ui::GuiContext& ctx) {
  ImGui::PushID("drm-tx-sources");
  ImGui::BeginDisabled(busy);
  // The buttons go on to a new line where the column is too narrow for them.
  Flow flow;
  flow.next(button_width("Ajouter des photos…"));
  // Each picker has its own dialog slot in the workshop. The busy test is repeated beside the
  // disabled scope so that the click itself is guarded too.
  if (button("Ajouter des photos…") && !busy) start_picker(w.photos_dialog, w.tx_text, pick_gallery_photos);
  flow.next(button_width("Image composée dans l’Atelier SSTV"));
  if (button("Image composée dans l’Atelier SSTV") && !busy) {
    // Not choose_send_picture: the SSTV workshop's picture never goes under the composition.
    if (side.composed)
      set_tx_source(w, ctx, *side.composed);
    else
      w.tx_text = kNothingComposed;
  }
  flow.next(button_width("Envoyer un fichier…"));
  if (button("Envoyer un fichier…") && !busy) start_picker(w.file_dialog, w.tx_text, pick_file_to_send);
  hover_text_even_disabled(kFileHover);
  flow.next(button_width("Ouvrir une image…"));
  if (button("Ouvrir une image…") && !busy) start_picker(w.picture_dialog, w.tx_text, pick_picture_to_send);
  ImGui::EndDisabled();
  ImGui::PopID();
}

// A picture that fails to load leaves the current source as it was and only shows the error. A
// deletion reports failures alone. In the last branch the returned text is stored after the call,
// so it replaces any text that call set itself.
void take_photo_action(DrmWorkshop& w, ui::GuiContext& ctx, const GalleryAction& action) {
  if (const auto* show = std::get_if<gallery_action::Show>(&action)) {
    auto picture = load_received_picture(show->path);
    if (picture)
      choose_send_picture(w, ctx, *picture);
    else
      w.tx_text = picture.error();
  } else if (const auto* gone = std::get_if<gallery_action::Delete>(&action)) {
    if (auto deleted = delete_picture(w.folders.to_send, gone->path); !deleted) w.tx_text = deleted.error();
  } else if (const auto* message = std::get_if<gallery_action::Message>(&action)) {
    w.tx_text = message->text;
  } else {
    w.tx_text = use_as_send_picture(w, ctx, action);
  }
}

void photo_list(bool busy, DrmWorkshop& w, ui::GuiContext& ctx) {
  ImGui::PushID("drm-photo-strip");
  ImGui::BeginDisabled(busy);
  const auto action = thumbnail_grid(w.folders.to_send, ctx, kNoPhotos);
  ImGui::EndDisabled();
  ImGui::PopID();
  // Acts after the disabled and id scopes are closed, and drops an action that arrives while busy.
  if (action && !busy) take_photo_action(w, ctx, *action);
}

// Does nothing when the SSTV side provides no canvas.
void composer_area(bool busy, const SstvTxSide& side, DrmWorkshop& w, ui::GuiContext& ctx) {
  if (!side.canvas) return;
  ImGui::PushID("drm-composer");
  ImGui::BeginDisabled(busy);
  auto fresh = side.canvas(ctx);
  ImGui::EndDisabled();
  ImGui::PopID();
  // Goes straight to set_tx_source: through choose_send_picture, the finished composition would
  // become its own next background while composing.
  if (fresh) set_tx_source(w, ctx, *fresh);
}

// Takes several files, unlike the two pickers below. In all three the outcome of the send is
// discarded, so an answer that can't be delivered is dropped without a message.
void pick_gallery_photos(core::Sender<PathsAnswer> answer) {
  (void)answer.send(
      file_dialog::open_files("Photos à ranger dans la galerie d’envoi DRM", std::span(&pictures_filter(), 1)));
}

void pick_picture_to_send(core::Sender<RecordingAnswer> answer) {
  (void)answer.send(file_dialog::open_file("Image à envoyer en DRM", std::span(&pictures_filter(), 1)));
}

// Passes no filter, since any kind of file may be sent.
void pick_file_to_send(core::Sender<RecordingAnswer> answer) {
  (void)answer.send(file_dialog::open_file("Fichier à envoyer en DRM"));
}

}  // namespace drm_workshop
