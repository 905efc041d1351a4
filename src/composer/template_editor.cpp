/*
 * Draws the body of the template editor once per frame and carries out its actions on the editor's
 * template in ComposerState. A frame first takes in photos from the dialog, dropped files and
 * shortcuts, then draws the editing rows, then the preview, so edits made in the rows show at
 * once. Preview, clipboard copy and export share one render helper. Edits raise editor_changed,
 * which template_from_send_layout checks before it replaces the editor's template. Actions report
 * their outcome as text in library.status, drawn last.
 */
#include "composer/template_editor.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "composer/banner_editing.hpp"
#include "composer/editor_widgets.hpp"
#include "composer/photo_import.hpp"
#include "composer/photo_import_rows.hpp"
#include "composer/template_cards.hpp"
#include "composer/template_list.hpp"
#include "composer/template_mosaic.hpp"
#include "composer/template_render.hpp"
#include "core/file.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "library/clipboard_image.hpp"
#include "library/gallery_storage.hpp"
#include "library/share.hpp"
#include "platform/clipboard.hpp"
#include "ui/widgets.hpp"

namespace sstv_template_tools {

namespace {

struct Format {
  std::string_view label;
  std::uint32_t width, height;
};
constexpr Format kFormats[] = {
    {"320 × 256", 320, 256}, {"320 × 240", 320, 240}, {"640 × 496", 640, 496}, {"800 × 616", 800, 616}};

struct VariableField {
  std::string_view label;
  std::string records::Contact::* field;
};
// These are five of the eight variables in the preview key; sat, orbit and elev have no field
// here. Each label also becomes a widget ID, so two entries must not share one.
constexpr VariableField kVariableFields[] = {{"Mon indicatif {MYCALL}", &records::Contact::callsign},
                                             {"Locator {LOCATOR}", &records::Contact::locator},
                                             {"Correspondant {CALL}", &records::Contact::other},
                                             {"Report {RST}", &records::Contact::report},
                                             {"Prénom {NAME}", &records::Contact::name}};

core::TimePoint now_of(const EditorLinks& links) { return links.clock ? links.clock() : core::now(); }

image::RgbPicture render_editor(const ComposerState& c, const sstv_library::Library& library,
                                const records::Contact& variables, core::TimePoint utc_now) {
  const image::RgbPicture* background = c.editor_background ? &*c.editor_background : nullptr;
  return sstv_composer::render_template(c.editor_template, variables, library.default_font, background, nullptr, {},
                                        utc_now);
}

// Ctrl and the key pressed in this frame; the press is then hidden from the widgets drawn after.
bool take_ctrl_key(ImGuiKey key) {
  ImGuiIO& io = ImGui::GetIO();
  const int index = ImGui::GetKeyIndex(key);
  if (!io.KeyCtrl || !ImGui::IsKeyPressed(index, false)) return false;
  // With repeat off, ImGui reports a press only while the key's held time is exactly zero. Raising
  // it slightly makes later checks in this frame answer false, so one Ctrl+V is not used twice.
  if (index >= 0 && index < static_cast<int>(IM_ARRAYSIZE(io.KeysDownDuration))) io.KeysDownDuration[index] = 1e-4f;
  return true;
}

bool path_field(std::string_view id, std::string& text, std::string_view hint) {
  const std::string key(id), shown_hint(hint);
  ImGui::SetNextItemWidth(kPathFieldWidth);
  const bool changed = ImGui::InputTextWithHint(key.c_str(), shown_hint.c_str(), &text);
  ui::probe::record(id);
  return changed;
}

// A framed group around `content`.
template <class F>
void framed(F&& content) {
  // The border can be sized only once the content is laid out, so the content is drawn first, as a
  // group. With top at (100, 200) and content ending at (404, 254), the border runs to (408, 258)
  // and the cursor goes on at (100, 258).
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(top.x + 4, top.y + 4));
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
  const ImVec2 bottom = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddRect(top, ImVec2(bottom.x + 4, bottom.y + 4), ImGui::GetColorU32(ImGuiCol_Border),
                                      3.0f);
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom.y + 4));
  ImGui::Dummy(ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
}

void take_dialog_answer(ComposerState& c, sstv_library::Library& library, ui::GuiContext& gui) {
  if (!c.background_dialog) return;
  if (auto answer = c.background_dialog->try_recv()) {
    // The receiver is dropped first, so the open button works again whatever the answer is. The
    // answer nests an error or a choice, and the choice an optional path; without a path, photo
    // and status stay unchanged.
    c.background_dialog.reset();
    if (!*answer)
      library.status = answer->error();  // no dialog program, or the dialog failed
    else if (**answer)
      load_background_file(c, library, ***answer);
  } else if (c.background_dialog->is_disconnected()) {
    // The sender went away without answering; keeping the receiver would leave the open button
    // disabled for good.
    c.background_dialog.reset();
  } else {
    // Asks for another frame, so the channel is polled again even without user input.
    gui.request_repaint_after(std::chrono::milliseconds(100));
  }
}

void take_dropped_file(ComposerState& c, sstv_library::Library& library) {
  if (c.window.drops.empty()) return;
  // The list is emptied before the loop, so files after the first one with a path are discarded,
  // not loaded in the next frame, even if that first load fails.
  const auto drops = std::move(c.window.drops);
  c.window.drops.clear();
  for (const auto& drop : drops) {
    if (!drop.path) continue;
    load_background_file(c, library, *drop.path);
    return;
  }
}

void show_preview(ComposerState& c, sstv_library::LibraryState& library, const EditorLinks& links,
                  ui::GuiContext& gui) {
  const core::TimePoint now = now_of(links);
  // Must run before the comparison, because preview_key looks at the old key. An empty
  // editor_preview_key never equals the new one, so clearing it elsewhere forces a fresh render.
  std::string key = preview_key(c, links.contact, now);
  if (!c.editor_preview_texture || key != c.editor_preview_key) {
    const image::RgbPicture picture = render_editor(c, library, links.contact, now);
    c.editor_preview_texture = sstv_library::upload_texture(gui, "template-preview", picture);
    c.editor_preview_size = ImVec2(static_cast<float>(picture.width), static_cast<float>(picture.height));
    c.editor_preview_key = std::move(key);
  }
  const float tw = std::max(c.editor_preview_size.x, 1.0f), th = std::max(c.editor_preview_size.y, 1.0f);
  const float aw = ImGui::GetContentRegionAvail().x;
  // The picture stays within the available width, 640 wide, 400 high and twice its own size. With
  // 1000 available, 320 × 256 gives min(2, 1.5625, 2) and is drawn 500 × 400.
  const float s = std::min({std::min(aw, 640.0f) / tw, 400.0f / th, 2.0f});
  const ImVec2 at = ImGui::GetCursorScreenPos(), size(tw * s, th * s);
  // A window without room gives a scale of zero or less; the negated tests also catch NaN.
  if (!(size.x > 0) || !(size.y > 0)) return;
  ImGui::Dummy(size);
  ui::probe::record("##template-preview");
  ImGui::GetWindowDrawList()->AddImage(c.editor_preview_texture->id(), at, ImVec2(at.x + size.x, at.y + size.y));
  // The cursor is saved and restored, so the handles cannot shift the rows below. A template
  // change they make reaches the picture in the next frame, as this one is already drawn.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  banner_preview_handles(c, {at.x, at.y, at.x + size.x, at.y + size.y}, ImGui::GetIO().MouseDelta);
  ImGui::SetCursorScreenPos(after);
}

}  // namespace

std::string preview_key(ComposerState& c, const records::Contact& v, core::TimePoint utc_now) {
  if (c.editor_preview_key.empty()) c.editor_clipart_hashes.clear();
  std::string key = sstv_composer::template_key(c.editor_template, c.editor_clipart_hashes);
  // The time is cut to the minute: 14:05:10 and 14:05:50 both end in 1405 and reuse the texture,
  // while 14:06:00 renders again. Without it a {UTC} text in the preview would stand still.
  fmt::format_to(std::back_inserter(key), "|{}|{}|{}|{}|{}|{}|{}|{}|{}", v.callsign, v.locator, v.other, v.report,
                 v.name, v.sat, v.orbit, v.elev, core::format_time(core::to_utc(utc_now), "%Y%m%d%H%M"));
  return key;
}

void load_background_file(ComposerState& c, sstv_library::Library& library, const std::filesystem::path& path) {
  // The path goes into the text field first, so it is still there to correct after a failed load.
  // The background is replaced only after success.
  library.background_path = core::sanitize_utf8(path.string());
  auto photo = image::load_image_rgb(path);
  if (!photo) {
    library.status = fmt::format("Photo : {}", photo.error());
    return;
  }
  sstv_composer::set_send_background(c, std::move(*photo));
  library.status = std::string(kPhotoLoaded);
}

void paste_image(ComposerState& c, sstv_library::Library& library) {
  // The hint is the starting failure and remains when nothing usable is found. The order is
  // picture, files, text, and a picture that cannot be converted reports its own error instead of
  // falling through to the files.
  core::Result<image::RgbPicture> picture = core::fail(std::string(kPasteHint));
  if (auto held = clipboard_image::clipboard_picture()) {
    const records::Color& colour = c.editor_template.color;
    picture = *held ? clipboard_image::image_from_clipboard(**held, {colour[0], colour[1], colour[2]})
                    : core::Result<image::RgbPicture>(core::fail(held->error()));
  } else if (auto files = clipboard::file_list(); files && !files->empty()) {
    picture = image::load_image_rgb(files->front());
  } else if (auto text = clipboard::text()) {
    const std::string path = sstv_composer::clean_import_path(*text);
    std::error_code ec;
    // Text that names no regular file leaves the hint in place. A NUL inside the path would cut it
    // short at the system call, and the error_code overload reports failures without throwing.
    if (!path.empty() && path.find('\0') == std::string::npos &&
        std::filesystem::is_regular_file(std::filesystem::path(path), ec))
      picture = image::load_image_rgb(std::filesystem::path(path));
  }
  if (!picture) {
    library.status = picture.error();
    return;
  }
  sstv_composer::set_send_background(c, std::move(*picture));
  library.status = std::string(kImagePasted);
}

void copy_composition(ComposerState& c, sstv_library::Library& library, const records::Contact& variables,
                      core::TimePoint utc_now) {
  const image::RgbPicture picture = render_editor(c, library, variables, utc_now);
  const auto copied = share::copy_rgb_to_clipboard(picture);
  library.status = copied ? std::string(kCopied) : fmt::format("Copie impossible : {}", copied.error());
}

void export_to_file(ComposerState& c, sstv_library::Library& library, const records::Contact& variables,
                    core::TimePoint utc_now) {
  // A field of blanks counts as empty. The generated path is written back, so the user sees it and
  // a later export uses it again.
  if (core::trim(c.editor_export_path).empty())
    c.editor_export_path = core::sanitize_utf8(
        (library.data_dir / fmt::format("composition-{}.png", sstv_library::new_picture_id())).string());
  // The generated path lies in this folder, which may not exist yet; one already there is no
  // error.
  std::error_code ec;
  std::filesystem::create_directories(library.data_dir, ec);
  if (ec) {
    library.status = core::errno_text(ec);
    return;
  }
  const std::string path = sstv_composer::clean_import_path(c.editor_export_path);
  const image::RgbPicture picture = render_editor(c, library, variables, utc_now);
  const auto saved = image::save_image_by_extension(std::filesystem::path(path), static_cast<int>(picture.width),
                                                    static_cast<int>(picture.height), picture.rgb);
  library.status = saved ? fmt::format("Image composée enregistrée : {}", c.editor_export_path) : saved.error();
}

std::string template_from_send_layout(ComposerState& c, sstv_library::LibraryState& library, bool as_copy) {
  // Opening the result replaces the editor's template, so unsaved work there is a reason to
  // refuse.
  if (c.editor_changed) return std::string(kUnsaved);
  if (!c.composition) return std::string(kNoComposition);
  records::Template sent = records::clone_template(*c.composition);
  records::Template made;
  const auto stored = std::find_if(library.templates.begin(), library.templates.end(),
                                   [&](const records::Template& t) { return t.id == sent.id; });
  if (stored != library.templates.end()) {
    made = records::clone_template(*stored);
    // Only these four lists come from the picture to send; the clone keeps the stored template's
    // other settings.
    made.layers = std::move(sent.layers);
    made.banners = std::move(sent.banners);
    made.frames = std::move(sent.frames);
    made.cliparts = std::move(sent.cliparts);
  } else {
    made = std::move(sent);
    made.background.reset();
  }
  sstv_composer::load_template_background(c, library, std::move(made));
  if (auto saved = sstv_composer::save_template(c, library, as_copy); !saved) {
    // Nothing was saved: the editor's template must not pass for a saved one.
    c.editor_changed = true;
    return saved.error();
  }
  if (c.composition) {
    // The picture to send takes over the saved identity, so the next call looks up that template
    // by id.
    c.composition->id = c.editor_template.id;
    c.composition->name = c.editor_template.name;
  }
  return fmt::format("Mise en page enregistrée dans « {} ».", c.editor_template.name);
}

void show_photo_tools(ComposerState& c, sstv_library::LibraryState& library, const EditorLinks& links,
                      ui::GuiContext&) {
  const bool open = !c.background_dialog;
  ImGui::BeginDisabled(!open);
  const bool pick = ui::button("Ouvrir une photo…") && open;
  ImGui::EndDisabled();
  if (pick) {
    auto [tx, rx] = core::make_channel<file_dialog::Choice>(1);
    // The sender moves into the worker and the GUI keeps only the receiver, so a worker that ends
    // without answering shows up as a disconnected channel. If the thread fails to start, no
    // dialog counts as pending.
    if (auto started = core::spawn_detached(
            [tx = std::move(tx)]() mutable { sstv_composer::pick_template_background(std::move(tx)); });
        started)
      c.background_dialog = std::move(rx);
    else
      library.status = started.error();
  }
  ImGui::SameLine();
  if (ui::button("Coller une image")) paste_image(c, library);
  ui::hover_text("Image copiée, capture d’écran ou fichier copié depuis l’Explorateur");
  ImGui::SameLine();
  if (ui::button("Copier la composition")) copy_composition(c, library, links.contact, now_of(links));
}

void show_background_fit(ComposerState& c) {
  ui::field_label("Cadrage photo");
  const std::pair<std::string_view, records::ImageFit> fits[] = {{"Remplir / recadrer", records::ImageFit::Cover},
                                                                 {"Photo entière", records::ImageFit::Contain},
                                                                 {"Étirer", records::ImageFit::Stretch}};
  for (const auto& [text, fit] : fits) {
    ImGui::SameLine();
    // The choice call draws the button, so it must come first in the condition. Clicking the fit
    // already in use does not mark a change.
    if (choice(text, c.editor_template.background_fit == fit) && c.editor_template.background_fit != fit) {
      c.editor_template.background_fit = fit;
      c.editor_changed = true;
    }
  }
}

void show_size_choice(ComposerState& c) {
  records::Template& t = c.editor_template;
  ui::field_label("Format");
  for (const Format& f : kFormats) {
    ImGui::SameLine();
    // Width and height must both match, so a 640 × 480 template shows no format as chosen.
    if (choice(f.label, t.width == f.width && t.height == f.height)) {
      t.width = f.width;
      t.height = f.height;
      c.editor_changed = true;
    }
  }
  ImGui::SameLine();
  ui::field_label("Fond");
  ImGui::SameLine();
  if (color_button("##template-color", t.color)) c.editor_changed = true;
  ImGui::SameLine();
  if (ui::button("Sans photo")) {
    // Both the decoded photo and the template's own background go. The key is built without the
    // pixels of editor_background, so it is cleared to make sure the preview is rendered again.
    c.editor_background.reset();
    t.background.reset();
    c.editor_preview_key.clear();
    c.editor_changed = true;
  }
}

void show_background_photo(ComposerState& c, sstv_library::Library& library) {
  path_field("##background-path", library.background_path, "Photo de fond PNG, JPEG ou BMP");
  ImGui::SameLine();
  if (!ui::button("Charger le fond")) return;
  const std::string path = sstv_composer::clean_import_path(library.background_path);
  auto photo = image::load_image_rgb(std::filesystem::path(path));
  if (!photo) {
    library.status = photo.error();
    return;
  }
  sstv_composer::set_send_background(c, std::move(*photo));
}

void add_text_layer(ComposerState& c) {
  auto& layers = c.editor_template.layers;
  std::optional<std::size_t> removal;
  bool changed = false;
  // A row only notes its index for removal; erasing inside the loop would move the later layers
  // while their rows are being drawn.
  for (std::size_t i = 0; i < layers.size(); ++i) framed([&] { text_layer_rows(layers[i], i, changed, removal); });
  if (changed) c.editor_changed = true;
  if (removal && *removal < layers.size()) {
    layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(*removal));
    c.editor_changed = true;
  }
  // Counted after the removal, so deleting one of twelve texts frees the button in the same frame.
  const bool full = layers.size() >= kMaxEditorLayers;
  ImGui::BeginDisabled(full);
  const bool add = ui::button("Ajouter un texte") && !full;
  ImGui::EndDisabled();
  if (!add) return;
  records::TextLayer layer;
  layer.text = "Texte";
  layer.x = 0.05f;
  layer.y = 0.4f;
  layer.size = 24;
  layer.font = records::TextFont::Sans;
  layer.color = {255, 255, 255};
  layers.push_back(std::move(layer));
  c.editor_changed = true;
}

void show_variable_fields(records::Contact& contact) {
  // ImGui wants EndTable only after a BeginTable that returned true.
  if (!ImGui::BeginTable("variables", 2, ImGuiTableFlags_SizingFixedFit)) return;
  for (const VariableField& f : kVariableFields) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ui::field_label(f.label);
    ImGui::TableSetColumnIndex(1);
    const std::string id = fmt::format("##{}", f.label);
    ImGui::SetNextItemWidth(220);
    ImGui::InputText(id.c_str(), &(contact.*f.field));
    ui::probe::record(id);
  }
  ImGui::EndTable();
}

void show_variables_tab(EditorLinks& links) {
  // The fields write straight into the correspondent, so a copy is needed to notice changes. One
  // save covers a whole frame; typing three letters over three frames saves three times.
  const records::Contact before = records::clone_contact(links.contact);
  const bool open = ImGui::CollapsingHeader("Contact et variables");
  ui::probe::record("Contact et variables");
  if (open) {
    show_variable_fields(links.contact);
    ui::label(kVariablesHint, ui::small_look());
  }
  if (!records::contact_equals(before, links.contact) && links.save_contacts) links.save_contacts();
}

void export_composition(ComposerState& c, sstv_library::Library& library, const EditorLinks& links) {
  path_field("##export-path", c.editor_export_path, "Chemin d’export .png / .bmp / .jpg");
  ImGui::SameLine();
  if (ui::button("Exporter l’image composée")) export_to_file(c, library, links.contact, now_of(links));
}

void show_template_editor(ComposerState& c, sstv_library::LibraryState& library, EditorLinks& links,
                          ui::GuiContext& gui) {
  ImGui::PushID("template-editor");
  take_dialog_answer(c, library, gui);
  take_dropped_file(c, library);
  // While a text field has the keyboard, these shortcuts belong to it. They are taken before the
  // widgets because take_ctrl_key hides a press only from later code.
  if (!ImGui::GetIO().WantTextInput) {
    if (take_ctrl_key(ImGuiKey_V)) paste_image(c, library);
    if (take_ctrl_key(ImGuiKey_C)) copy_composition(c, library, links.contact, now_of(links));
  }

  show_photo_tools(c, library, links, gui);
  ui::label(kDropHint, ui::small_look());
  show_background_fit(c);
  ui::label("Templates · composition d’images", ui::heading_look());
  if (links.view) show_template_mosaic(c, library, *links.view, gui, MosaicPurpose::Editor);
  ui::space(6);
  if (links.view) show_template_list(c, library, *links.view);
  show_variables_tab(links);
  show_size_choice(c);
  show_background_photo(c, library);
  const bool texts = ImGui::CollapsingHeader("Textes · police, format et couleurs", ImGuiTreeNodeFlags_DefaultOpen);
  ui::probe::record("Textes · police, format et couleurs");
  if (texts) add_text_layer(c);
  const bool banners = ImGui::CollapsingHeader("Bannières colorées", ImGuiTreeNodeFlags_DefaultOpen);
  ui::probe::record("Bannières colorées");
  if (banners) add_banner(c);
  // Drawn after the editing rows so that their changes are in the picture. The status follows
  // later still and shows messages set in this frame.
  show_preview(c, library, links, gui);
  export_composition(c, library, links);
  ui::label(library.status);
  ImGui::PopID();
}

}  // namespace sstv_template_tools
