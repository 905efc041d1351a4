/*
 * Draws the settings cards for logbooks, callbook lookup, tracker and notifications with Dear
 * ImGui. The cards keep no state of their own: each frame they edit the caller's values in place
 * through references, and a click acts within that same frame or raises a flag for the caller. The
 * field helpers announce an item's width to a Flow before drawing it, so that the row can wrap in
 * time.
 */
#include "shell/service_cards.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "core/system.hpp"
#include "shell/credential_import.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace quelmar::main {

namespace {

constexpr ImU32 kNote = IM_COL32(144, 163, 186, 255);
constexpr ImWchar kBullet = 0x2022;

// An item of no height but of all the width left, so that the card spans its column even when its
// texts are short.
void full_width() { ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 0)); }

void note(std::string_view text) { label(text, TextLook{.colour = kNote}); }

// A caption in a wrapping row.
void flow_label(Flow& flow, std::string_view text) {
  flow.next(ImGui::CalcTextSize(display_text(text).c_str()).x);
  field_label(text);
}

bool plain_field(Flow& flow, const char* id, std::string& value, std::string_view hint, float width) {
  flow.next(width);
  ImGui::SetNextItemWidth(width);
  // Dear ImGui expects a zero-terminated string, which a string_view does not promise, hence the
  // copy.
  const std::string h(hint);
  const bool changed = ImGui::InputTextWithHint(id, h.c_str(), &value);
  probe::record(id);
  return changed;
}

bool masked_flow_field(Flow& flow, const char* id, std::string& value, std::string_view hint, float width) {
  flow.next(width);
  return masked_field(id, value, hint, width);
}

// One of the card's three "Tester" buttons, recorded under "Tester" in drawing order.
bool test_button(Flow& flow, const char* id) {
  flow.next(button_width("Tester"));
  // Dear ImGui derives a button's identity from its label and the ID stack. Three buttons labelled
  // "Tester" would collide without an ID of their own pushed around each.
  ImGui::PushID(id);
  const bool clicked = button("Tester");
  ImGui::PopID();
  return clicked;
}

}  // namespace

bool masked_field(const char* id, std::string& value, std::string_view hint, float width) {
  // The toolkit masks with the font's "*" glyph: lend "*" the bullet's glyph for this field.
  ImFont* font = ImGui::GetFont();
  // Stays null when nothing was swapped, which also tells the end of the function that there is
  // nothing to restore.
  ImWchar* star = nullptr;
  ImWchar saved = 0;
  // The size test comes first because the table is indexed by character code: a font that stops
  // before 0x2022 has no such entry to read. An entry of -1 means the font has no such glyph. In
  // both cases the field simply keeps its asterisks.
  if (font && font->IndexLookup.Size > kBullet && font->IndexLookup[kBullet] != static_cast<ImWchar>(-1)) {
    star = &font->IndexLookup['*'];
    saved = *star;
    *star = font->IndexLookup[kBullet];
  }
  ImGui::SetNextItemWidth(width);
  const std::string h(hint);
  const bool changed = ImGui::InputTextWithHint(id, h.c_str(), &value, ImGuiInputTextFlags_Password);
  // The font is shared by the whole interface, so the entry goes back before anything else draws a
  // "*". The field's glyphs are already emitted within the call above, so the mask stays. A return
  // added between the swap and this line would leave bullets in place of asterisks everywhere.
  if (star) *star = saved;
  probe::record(id);
  return changed;
}

void logbooks_card(bool& log_settings_open) {
  full_width();
  label("Logs", heading_look());
  label("Fichier ADIF, HRD, N1MM+, Log4OM, eQSL, ClubLog, WaveLog, QRZ.com, LoTW…");
  // A click only raises the flag; frames without one leave it alone, so the card never closes what
  // it opened.
  if (button(kLogSettingsButton)) log_settings_open = true;
}

void callbook_card(station::Credentials& callbook, StatusLine& status) {
  full_width();
  label("Recherche des correspondants (QRZ.com…)", heading_look());
  checkbox("Chercher automatiquement l’OM dont l’indicatif est reçu (FSK-ID)", callbook.auto_lookup);
  {
    Flow flow;
    flow_label(flow, "QRZ.com (abonnement XML)");
    plain_field(flow, "##qrz-user", callbook.qrz_user, "indicatif", 110);
    masked_flow_field(flow, "##qrz-password", callbook.qrz_password, "mot de passe", 140);
  }
  {
    Flow flow;
    flow_label(flow, "HamQTH (gratuit)");
    plain_field(flow, "##hamqth-user", callbook.hamqth_user, "utilisateur", 110);
    masked_flow_field(flow, "##hamqth-password", callbook.hamqth_password, "mot de passe", 140);
  }
  if (button(kImportButton)) status.set(import_credentials(callbook));
  note(
      "Ordre de recherche, comme Ferrodesk : Tracker Morvo s’il est ouvert, QRZ.com, HamQTH, HamDB, Callook, pages "
      "publiques QRZ et QRZCQ. Prénom, QTH, locator et pays complètent le LOG sans écraser ce qui est déjà saisi.");
}

void tracker_card(bool& enabled, std::uint16_t& port, std::string& path, std::string_view link_status) {
  full_width();
  label("Tracker Morvo", heading_look());
  checkbox("Envoyer les indicatifs SSTV reçus (FSK-ID) au Tracker", enabled);
  {
    Flow flow;
    flow_label(flow, kTrackerPortLabel);
    flow.next(90);
    ImGui::SetNextItemWidth(90);
    // DragInt works on an int, so the port is edited through a copy. The copy is written back only
    // on a change: a stored port of 80 shows as 1024 but stays 80 until the user edits it.
    int value = std::clamp<int>(port, 1024, 65535);
    // AlwaysClamp also bounds a value typed by keyboard, which the limits alone would let through.
    // The second clamp guarantees that the cast fits 16 bits.
    if (ImGui::DragInt("##tracker-port", &value, 1.0f, 1024, 65535, "%d", ImGuiSliderFlags_AlwaysClamp))
      port = static_cast<std::uint16_t>(std::clamp(value, 1024, 65535));
    probe::record("##tracker-port");
    flow_label(flow, "Programme");
    plain_field(flow, "##tracker-path", path, "trouvé automatiquement à côté de Quelmar", 380);
  }
  if (!link_status.empty()) label(link_status);
  note(
      "Même carte que Lumivox et Ferrodesk (port 2237). Si l’un d’eux a déjà son Tracker ouvert, Quelmar lui envoie "
      "ses spots ; sinon le bouton Tracker Morvo du menu ouvre le programme Tracker séparé. Un QSO s’envoie avec "
      "« Envoyer le QSO au Tracker » dans le LOG du correspondant.");
}

void notifications_card(station::Station& station, core::Sender<notify::NotificationJob>& notifier,
                        std::string& notify_message) {
  full_width();
  label("Notifications hors de l’application", heading_look());
  note(
      "Pour les passages armés : alerte avant l’AOS (minutes ci-dessus), puis résumé de fin de passage avec la "
      "meilleure image.");
  // The channel to test: 0 for the system notification, 1 for Discord, 2 for Telegram. The click
  // is only noted here and acted on after all the fields are drawn, so the test uses the settings
  // as they stand at the end of the frame.
  std::optional<std::uint8_t> test;
  {
    Flow flow;
    const std::string toast = fmt::format("Notification {}", core::kSystemName);
    // The width of a checkbox worked out by hand: the square box, the inner gap, then the text. It
    // has to follow the checkbox's real layout, or the row wraps at the wrong place.
    flow.next(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(toast.c_str()).x);
    checkbox(toast, station.notify_toast);
    if (test_button(flow, "##test-system")) test = 0;
  }
  checkbox("Discord (webhook)", station.notify_discord);
  {
    Flow flow;
    flow_label(flow, "Adresse du webhook");
    // Whoever holds a webhook address can post with it, so it is masked like the bot token.
    masked_flow_field(flow, "##discord-webhook", station.discord_webhook, "https://discord.com/api/webhooks/…", 420);
    if (test_button(flow, "##test-discord")) test = 1;
  }
  checkbox("Telegram (bot)", station.notify_telegram);
  {
    Flow flow;
    flow_label(flow, "Jeton du bot");
    masked_flow_field(flow, "##telegram-token", station.telegram_token, "123456789:ABCdef…", 260);
    flow_label(flow, "chat_id");
    plain_field(flow, "##telegram-chat", station.telegram_chat, "", 140);
    if (test_button(flow, "##test-telegram")) test = 2;
  }
  if (test) {
    // A returned text is a refusal. Without one the job has only been handed over, so the message
    // says the sending is under way, not that it succeeded.
    if (auto error = notify::send_test(notifier, station, *test))
      notify_message = std::move(*error);
    else
      notify_message = fmt::format("Test {} en cours d’envoi…", notify::channel_name(*test));
  }
  // The text belongs to the caller, so it stays on the card in later frames until something
  // replaces it.
  if (!notify_message.empty()) label(notify_message);
  note(
      "L’adresse du webhook et le jeton du bot sont conservés avec le profil dans le stockage protégé du système, "
      "comme les autres réglages. Envoi en arrière-plan, sans bloquer l’application.");
}

}  // namespace quelmar::main
