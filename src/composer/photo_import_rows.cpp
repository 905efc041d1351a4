/*
 * Brings photos into the library from a file dialog or a typed path. In both cases the file is
 * loaded, fitted by the user's import choice and stored as an entry; the dialog route then also
 * selects the picture and makes it the composition's background. The dialog blocks, so it runs on
 * a detached thread, and import_photo polls the channel kept in view.photo_dialog at each call.
 * Failures end up as text in library.status.
 */
#include "composer/photo_import_rows.hpp"

#include <chrono>
#include <string>
#include <utility>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "core/file.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "image/image_load.hpp"
#include "library/gallery_storage.hpp"
#include "ui/gui.hpp"
#include "ui/widgets.hpp"

namespace sstv_composer {

namespace fs = std::filesystem;
using sstv_library::ImportFormat;

std::string_view import_format_word(ImportFormat format) {
  switch (format) {
    case ImportFormat::Unchanged: return "aucun";
    case ImportFormat::Entire: return "entiere";
    // Shares the return after the switch, so a value outside the enum also gives "recadrer".
    case ImportFormat::Crop: break;
  }
  return "recadrer";
}

bool show_import_crop_choice(ImportFormat& format, const fs::path& data_dir) {
  const ImportFormat before = format;
  ui::Flow flow;
  const std::string heading = "Photos ajoutées :";
  flow.next(ImGui::CalcTextSize(heading.c_str()).x);
  ImGui::AlignTextToFramePadding();
  ui::label(heading, ui::TextLook{.wrap = false});
  const auto radio = [&](const char* text, ImportFormat value) {
    // The width of a radio button: a square as high as a frame, the inner spacing, then the text.
    flow.next(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(text).x);
    if (ImGui::RadioButton(text, format == value)) format = value;
    ui::probe::record(text);
  };
  radio("recadrées au format SSTV", ImportFormat::Crop);
  ui::hover_text(
      "Recadrées au centre aux proportions SSTV (320 × 256, ou 640 × 512 pour une grande photo) : elles "
      "remplissent toute l’image");
  radio("entières (bandes noires)", ImportFormat::Entire);
  ui::hover_text(
      "Toute la photo est gardée, réduite aux proportions SSTV avec des bandes noires (photo en hauteur par "
      "exemple)");
  radio("sans modification", ImportFormat::Unchanged);
  // The file is written only when the choice changed, not at each drawing. A failed write is
  // ignored, and the new choice still holds in memory.
  if (format == before) return false;
  (void)core::write_file_atomic(data_dir / sstv_library::kImportFormatFile, import_format_word(format));
  return true;
}

void import_photo_file(ComposerState& composer, sstv_library::LibraryState& library, const fs::path& path,
                       ui::GuiContext& gui) {
  auto photo = image::load_image_rgb(path);
  if (!photo) {
    library.status = photo.error();
    return;
  }
  // The loaded photo is moved from here and must not be read afterwards; what follows uses the
  // fitted picture.
  image::RgbPicture picture = fit_by_import_choice(library, std::move(*photo));
  records::Entry entry = import_entry(core::sanitize_utf8(path.stem().string()), picture);
  // Copied now, because the entry is moved into store_entry before the id is needed for the
  // selection.
  const std::string id = entry.id;
  // The background and the selection change only once the entry is stored, so a failure leaves the
  // composition as it was.
  if (auto stored = sstv_library::store_entry(library, std::move(entry), picture); !stored) {
    library.status = stored.error();
    return;
  }
  (void)sstv_library::select_picture(library, id, gui);
  composer.background_photo = std::move(picture);
  composer.preview_stamp.clear();
  // Set last, so it replaces any text that the selection left in the status.
  library.status = std::string(kPhotoAdded);
}

void take_photo_answer(ComposerState& composer, sstv_library::LibraryState& library, const PhotoAnswer& answer,
                       ui::GuiContext& gui) {
  if (!answer) {
    library.status = answer.error();
    return;
  }
  // Two levels are unpacked: the error was handled above, and an empty value means the user
  // cancelled, which changes nothing.
  if (*answer) import_photo_file(composer, library, **answer, gui);
}

void import_photo(ComposerState& composer, sstv_library::LibraryState& library, sstv_library::GalleryView& view,
                  ui::GuiContext& gui) {
  show_import_crop_choice(library.import_format, library.data_dir);
  if (view.photo_dialog) {
    // The answer is tried before the disconnection, because the worker ends right after sending
    // and its answer may still be waiting. A disconnected channel without an answer just frees the
    // button.
    if (auto answer = view.photo_dialog->try_recv()) {
      view.photo_dialog.reset();
      take_photo_answer(composer, library, *answer, gui);
    } else if (view.photo_dialog->is_disconnected()) {
      view.photo_dialog.reset();
    } else {
      // The answer comes from another thread and causes no input event, so a repaint is requested
      // to poll again in 100 ms.
      gui.request_repaint_after(std::chrono::milliseconds(100));
    }
  }
  // Read after the polling, so the button works again in the very call that received the answer.
  // While a dialog is open, a second one cannot be started.
  const bool open = !view.photo_dialog;
  ImGui::BeginDisabled(!open);
  const bool clicked = ui::button("Ouvrir une photo et la conserver…") && open;
  ImGui::EndDisabled();
  if (!clicked) return;
  auto [tx, rx] = core::make_channel<PhotoAnswer>(1);
  // The lambda is mutable because the sender it owns is moved on into pick_photo.
  const auto started = core::spawn_detached([tx = std::move(tx)]() mutable { pick_photo(std::move(tx)); });
  if (!started) {
    library.status = started.error();
    return;
  }
  // Stored only after the thread has started; after a failed start the view holds no channel and
  // the button stays usable.
  view.photo_dialog = std::move(rx);
}

// Outer white space goes first, since it would hide the quotes; spaces inside the quotes stay. A
// space, then "/tmp/a b.png" in quotes, then a newline gives /tmp/a b.png. Input made only of
// spaces or quotes gives an empty string.
std::string clean_import_path(std::string_view typed) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!typed.empty() && space(typed.front())) typed.remove_prefix(1);
  while (!typed.empty() && space(typed.back())) typed.remove_suffix(1);
  while (!typed.empty() && typed.front() == '"') typed.remove_prefix(1);
  while (!typed.empty() && typed.back() == '"') typed.remove_suffix(1);
  return std::string(typed);
}

void import_typed_picture(sstv_library::Library& library) {
  const fs::path path = clean_import_path(library.import_path);
  auto photo = image::load_image_rgb(path);
  if (!photo) {
    library.status = photo.error();
    return;
  }
  image::RgbPicture picture = fit_by_import_choice(library, std::move(*photo));
  // The entry is named after the file without its extension: plage.jpg becomes plage. Neither the
  // selection nor the composition is touched on this route.
  auto stored =
      sstv_library::store_entry(library, import_entry(core::sanitize_utf8(path.stem().string()), picture), picture);
  library.status = stored ? std::string(kPictureImported) : stored.error();
}

void import_picture(sstv_library::Library& library) {
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  ImGui::InputTextWithHint("##import-path", "Chemin du fichier", &library.import_path);
  ui::probe::record("##import-path");
  if (ui::button("Importer dans la bibliothèque")) import_typed_picture(library);
}

}  // namespace sstv_composer
