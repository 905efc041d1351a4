// Every symbol and pictograph the interface texts use has a glyph, at every zoom.
#include <gtest/gtest.h>

#include <imgui.h>

#include <vector>

#include "core/text.hpp"
#include "ui/fonts.hpp"

using namespace ui;

using ui::ui_text;

namespace {

// French letters and punctuation, then the symbols and pictographs found in the interface texts.
constexpr std::string_view kTexts[] = {
    "àâæçéèêëîïôœùûüÿ ÀÂÆÇÉÈÊËÎÏÔŒÙÛÜŸ « » ’ • … – — ·  ° ± × µ",
    "Δ λ π φ θ σ Σ Ω α β δ ω ≈ ≠ ≤ ≥ √ − → ← ↔ ↺ ↻ ⌈ ⌉ ⌊ ⌋ ⁴ ⁻ ₀ ₁",
    "■ ▦ ▶ ◀ ● ☁ ★ ☆ ⚙ ⚠ ⚡ ✔ ✕ ✖ ⧉ ⬆ ⬇",
    "🎤 🎨 🎵 🏠 👤 💾 📂 📄 📋 📍 📜 📝 📡 📥 📦 📧 📩 📶 📻 🔍 🖼 🗑",
};

}  // namespace

TEST(Fonts, TextFilterMapsPictographsToPrivateUse) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"💾  Enregistrer le profil", "\uE1BE  Enregistrer le profil"},
      {"📡", "\uE1E1"},
      {"🖼️ Galerie", "\uE2BC Galerie"},  // with variation selector 16, which is dropped
      {"⧉ Fenêtre séparée", "⧉ Fenêtre séparée"},
      {"Profil chargé", "Profil chargé"},
      {"\xff brut", "\xff brut"},  // malformed bytes pass through unchanged
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_text(c.in), c.out) << c.in;
}

TEST(Fonts, EveryCharacterHasAGlyphAtEveryZoom) {
  ImGui::CreateContext();
  for (const float zoom : {0.5f, 0.7f, 1.0f, 2.0f}) {
    const auto set = ui::build_fonts(*ImGui::GetIO().Fonts, zoom);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    EXPECT_LE(w, 4096) << zoom;
    EXPECT_LE(h, 4096) << zoom;
    for (ImFont* font : {set.body, set.small, set.heading, set.title, set.mono}) {
      ASSERT_NE(font, nullptr);
      EXPECT_NEAR(font->FontSize * font->Scale, font->FontSize / zoom, 1e-3);
      // Headings carry the French text, the common signs and the pictographs.
      const bool heading = font == set.heading || font == set.title;
      const std::vector<std::string_view> texts =
          heading ? std::vector<std::string_view>{kTexts[0], kTexts[3], "⚡ ☁ ⧉ → ✔"}
                  : std::vector<std::string_view>(std::begin(kTexts), std::end(kTexts));
      for (const auto text : texts) {
        for (const char32_t cp : core::decode_utf8(ui_text(text))) {
          if (cp == U' ' || cp == 0xA0) continue;
          EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
              << "U+" << std::hex << static_cast<unsigned>(cp) << " zoom " << zoom;
        }
      }
    }
    // A pictograph is inked: its rectangle in the atlas is not empty.
    const ImFontGlyph* g = set.body->FindGlyphNoFallback(static_cast<ImWchar>(0xE000 + (0x1F4E1 - 0x1F300)));
    ASSERT_NE(g, nullptr);
    int inked = 0;
    for (int y = static_cast<int>(g->V0 * h); y < static_cast<int>(g->V1 * h); ++y)
      for (int x = static_cast<int>(g->U0 * w); x < static_cast<int>(g->U1 * w); ++x)
        inked += px[(y * w + x) * 4 + 3] > 64;
    EXPECT_GT(inked, zoom < 1.0f ? 3 : 10) << zoom;
  }
  ImGui::DestroyContext();
}
