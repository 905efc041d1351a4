/*
 * Draws the floating announcement and the update section of the settings from one UpdateCheck, and
 * writes the user's clicks back into it. announcement_window places and frames the box, then
 * announcement_content and announcement_buttons fill it; settings_section draws check_buttons, the
 * status and the totals. Both sides share `announced` and `dismissed`: putting the box off hides
 * it but keeps the release, which lets the settings bring it back. Nothing here reads the check's
 * messages, so poll_result must run elsewhere for the display to move on.
 */
#include "logging/update_check_panel.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include "ui/spinner.hpp"
#include "ui/widgets.hpp"

namespace update_check {

namespace {

constexpr float kRightGap = 18;
constexpr float kBottomGap = 46;
constexpr float kRounding = 12;
constexpr float kBorder = 1.5f;
constexpr float kPadding = 14;
constexpr float kContentWidth = 360;
// Room around the box for its shadow, inside the toolkit window that carries both.
constexpr float kShadow = 10;

// A soft shadow below the frame: rounded rectangles growing outward, fainter each step.
void draw_frame(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 accent) {
  constexpr int kSteps = 5;
  // Goes from the largest rectangle to the smallest: grow runs 10, 8, 6, 4, 2 while alpha runs 12,
  // 15, 20, 30, 60. The layers overlap, so the darkness builds up towards the box.
  for (int i = kSteps; i >= 1; --i) {
    const float grow = kShadow * static_cast<float>(i) / kSteps;
    const int alpha = 60 / i;
    list->AddRectFilled(ImVec2(min.x - grow, min.y - grow + 3), ImVec2(max.x + grow, max.y + grow + 3),
                        IM_COL32(0, 0, 0, alpha), kRounding + grow);
  }
  list->AddRectFilled(min, max, kBoxFill, kRounding);
  list->AddRect(min, max, accent, kRounding, 0, kBorder);
}

}  // namespace

void announcement_window(UpdateCheck& state, ui::GuiContext&, ImU32 accent, const Opener& open) {
  // Returns before any push, so the style stack stays balanced.
  if (!state.announced || state.dismissed) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The shadow margin is added back so that the gaps are measured from the visible box. In a 1280
  // by 720 viewport at the origin the window ends at 1272, 684 and the box at 1262, 674, which is
  // 18 and 46 from the edges.
  const ImVec2 corner(viewport->Pos.x + viewport->Size.x - kRightGap + kShadow,
                      viewport->Pos.y + viewport->Size.y - kBottomGap + kShadow);
  // The pivot (1, 1) pins the bottom right corner, so the box grows upward when the notes take
  // more lines.
  ImGui::SetNextWindowPos(corner, ImGuiCond_Always, ImVec2(1, 1));
  ImGui::SetNextWindowContentSize(ImVec2(kContentWidth, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPadding + kShadow, kPadding + kShadow));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  // The toolkit's own background is made transparent and its border removed, since draw_frame
  // paints a smaller box inside the window.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                      ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove;
  if (ImGui::Begin("##annonce-mise-a-jour", nullptr, kFlags)) {
    // Above the panels of the window, whichever was clicked last.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Replaces the current clip rectangle with the whole window, so that the shadow can reach into
    // the padding.
    list->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    // Painted before the content because later items of a draw list cover earlier ones.
    draw_frame(list, ImVec2(pos.x + kShadow, pos.y + kShadow),
               ImVec2(pos.x + size.x - kShadow, pos.y + size.y - kShadow), accent);
    list->PopClipRect();
    announcement_content(state, accent, open);
  }
  // Called whatever Begin returned, as the toolkit requires; the pops then match the one colour
  // and two style variables pushed above.
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

// `announced` must hold a release: it is dereferenced here without a test, and announcement_window
// makes that test first.
void announcement_content(UpdateCheck& state, ImU32 accent, const Opener& open) {
  const ReleaseInfo& release = *state.announced;
  ui::label("⬆  Mise à jour disponible", ui::TextLook{.colour = accent, .strong = true});
  ui::label(fmt::format("{}  (vous avez la {})", release.name, kRunningVersion), ui::TextLook{.colour = ui::kWhite});
  if (const std::string notes = release_notes(release.body); !notes.empty())
    ui::label(notes, ui::TextLook{.colour = ui::kMutedText});
  ui::space(4);
  announcement_buttons(state, open);
}

void announcement_buttons(UpdateCheck& state, const Opener& open) {
  // Copies: "Plus tard" may be the last use of the announced release in this frame.
  const ReleaseInfo release = *state.announced;
  bool first = true;
  // Puts a button on the line of the one before it. The first one drawn skips this, so the row
  // starts properly even when the asset or the page address is absent.
  const auto next = [&first] {
    if (!first) ImGui::SameLine();
    first = false;
  };
  if (release.asset) {
    next();
    if (ui::button("⬇  Télécharger")) (void)open(release.asset->browser_download_url);
    ui::hover_text(release.asset->name);
  }
  if (!release.html_url.empty()) {
    next();
    if (ui::button("Voir la page")) (void)open(release.html_url);
  }
  next();
  if (ui::button("Plus tard")) state.dismissed = true;
}

void check_buttons(UpdateCheck& state, ui::GuiContext& ctx) {
  // Read once, so a click below leaves this frame's layout unchanged: the spinner and the disabled
  // button appear on the next frame.
  const bool running = state.results.has_value();
  ui::row("verifier-mises-a-jour", [&](ui::Row& r) {
    r.next(ImGui::GetFrameHeight());
    ui::label(fmt::format("Version installée : {}", kRunningVersion), ui::TextLook{.wrap = false});
    r.next(ImGui::GetFrameHeight());
    ImGui::BeginDisabled(running);
    if (ui::button("Vérifier les mises à jour")) start_check(state, true);
    ImGui::EndDisabled();
    if (running) {
      r.next(ImGui::GetTextLineHeight());
      ui::spinner(ctx);
    }
    if (state.announced && state.dismissed) {
      r.next(ImGui::GetFrameHeight());
      if (ui::button("Revoir l’annonce")) state.dismissed = false;
    }
  });
}

void settings_section(UpdateCheck& state, ui::GuiContext& ctx) {
  check_buttons(state, ctx);
  if (!state.status.empty()) ui::label(state.status);
  ui::label(downloads_line(state.download_totals));
  // The address is one long word: in a narrow card it gets a line of its own, shortened to fit.
  const ui::TextLook note = ui::small_look();
  const float width = ImGui::GetContentRegionAvail().x;
  // Measured with the same look as it is drawn, otherwise the choice would not match the real
  // width.
  if (ui::widest_word(releases_note(), note) <= width) {
    ui::label(releases_note(), note);
  } else {
    // These three pieces repeat the wording of releases_note, so a change to that text has to be
    // made here too.
    ui::label("Versions publiées sur", note);
    ui::fitted_label(repository_page(), note, width);
    ui::label("; rien n’est téléchargé sans votre clic.", note);
  }
}

}  // namespace update_check
