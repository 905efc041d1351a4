/*
 * Turns button presses and gallery menu choices on a received picture into effects on the
 * workshop. Copying, mailing and answering each load the picture from its path at the moment of
 * the press, and a failed load ends the action with its error as the status. Logging loads
 * nothing: it leaves a request in `qso_request` and raises `log_qso_requested`. The row writes its
 * texts to `rx_text` or `tx_text` itself, while `use_as_send_picture` returns its text to the
 * caller.
 */
#include "workshop/picture_actions.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "library/share.hpp"
#include "platform/desktop.hpp"
#include "ui/widgets.hpp"
#include "workshop/received_view.hpp"
#include "workshop/rx_objects.hpp"
#include "workshop/tx_sources.hpp"

namespace drm_workshop {

namespace {

// The hint is attached after EndDisabled so that it also appears over a greyed button. `enabled`
// is tested again with the press, so a disabled action gives false whatever the button reports.
bool action_button(std::string_view text, std::string_view hint, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ui::button(text) && enabled;
  ImGui::EndDisabled();
  ui::hover_text_even_disabled(hint);
  return pressed;
}

// A seam set in `share_seams` takes the place of the platform clipboard; both get the same RGBA
// copy of the pixels.
core::Status to_clipboard(DrmWorkshop& w, const sstv::RgbPicture& picture) {
  const std::vector<std::uint8_t> rgba = share::rgb_to_rgba(picture);
  if (w.share_seams.set_clipboard_image) return w.share_seams.set_clipboard_image(picture.width, picture.height, rgba);
  return share::set_clipboard_image(picture.width, picture.height, rgba);
}

}  // namespace

// Works on the path's text alone: /data/drm/received gives /data. The received folder must be held
// without a trailing separator, which would use up one of the two steps.
fs::path workshop_data_root(const DrmWorkshop& w) { return w.folders.received.folder.parent_path().parent_path(); }

std::string copy_picture(DrmWorkshop& w, const fs::path& path) {
  auto picture = load_received_picture(path);
  if (!picture) return fmt::format("Copie impossible : {}", picture.error());
  if (auto copied = to_clipboard(w, *picture); !copied) return fmt::format("Copie impossible : {}", copied.error());
  return std::string(kCopied);
}

// The picture is decoded first because the mail's text quotes its width and height. On success the
// status names the file the share call returned, for the user to attach by hand.
std::string mail_picture(DrmWorkshop& w, const std::optional<QsoContext>& context, const fs::path& path) {
  auto picture = load_received_picture(path);
  if (!picture) return picture.error();
  const ReportMail mail = describe_reception(context, picture->width, picture->height, w.callsign);
  const std::string stem = path.stem().string();
  const fs::path root = workshop_data_root(w);
  auto sent = w.share_seams.mail_picture ? w.share_seams.mail_picture(root, *picture, stem, mail.subject, mail.body)
                                         : share::mail_picture(root, *picture, stem, mail.subject, mail.body);
  if (!sent) return sent.error();
  return fmt::format("Mail ouvert : coller l’image avec Ctrl+V, ou joindre le fichier {} ({}).", sent->string(),
                     desktop::kFileShownNote);
}

// A menu action carries only a path, so for a mail the reception is looked up here; the row is
// handed its context instead.
std::string use_as_send_picture(DrmWorkshop& w, ui::GuiContext& ctx, const GalleryAction& action) {
  if (const auto* take = std::get_if<gallery_action::TakeAsSendPicture>(&action)) {
    auto picture = load_received_picture(take->path);
    if (!picture) return picture.error();
    choose_send_picture(w, ctx, *picture);
    return std::string(kTakenAsSendPicture);
  }
  if (const auto* copy = std::get_if<gallery_action::Copy>(&action)) return copy_picture(w, copy->path);
  if (const auto* mail = std::get_if<gallery_action::Mail>(&action))
    return mail_picture(w, reception_for_picture(w, mail->path), mail->path);
  return {};
}

void received_item_actions(const std::optional<QsoContext>& context, DrmWorkshop& w, const fs::path& path,
                           ui::GuiContext& ctx) {
  // The row wraps in a narrow card.
  ui::Flow flow;
  // The flow has to know a button's width before the button is drawn, so each call takes the same
  // text as the button that follows it.
  const auto next = [&flow](std::string_view text) { flow.next(ui::button_width(text)); };
  if (context) {
    next("Logger ce QSO…");
    if (action_button("Logger ce QSO…",
                      "Ouvre « Logger le QSO » avec l’indicatif, la date et l’heure UTC et la fréquence de cette "
                      "réception",
                      !context->call.empty())) {
      w.qso_request = context;
      w.log_qso_requested = true;
    }
  }
  next("Répondre avec cette image");
  // A failed load is reported in `tx_text`, the sending side's status, whereas copy and mail
  // report in `rx_text`.
  if (action_button("Répondre avec cette image", "La prend comme image à envoyer")) {
    if (auto picture = load_received_picture(path))
      choose_send_picture(w, ctx, *picture);
    else
      w.tx_text = picture.error();
  }
  next("📋 Copier");
  if (action_button("📋 Copier", "À coller avec Ctrl+V dans un mail, Discord, Word…"))
    w.rx_text = copy_picture(w, path);
  next("📧 Envoyer par mail…");
  if (action_button("📧 Envoyer par mail…",
                    "Ouvre un nouveau mail avec un texte de report, l’image copiée (Ctrl+V) "
                    "et son fichier JPEG prêt à joindre"))
    w.rx_text = mail_picture(w, context, path);
}

}  // namespace drm_workshop
