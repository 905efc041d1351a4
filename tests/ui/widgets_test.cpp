// The small widgets and the card, drawn in headless frames and measured from their items and vertices.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "core/text.hpp"
#include "ui/card.hpp"
#include "ui/frame_harness.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace {

constexpr ImU32 kAccent = IM_COL32(240, 98, 172, 255);
constexpr ImU32 kPureWhite = IM_COL32(255, 255, 255, 255);

}  // namespace

TEST(WidgetColours, PremultipliedIconAndRuleValues) {
  EXPECT_EQ(premultiplied(kPureWhite, 60), (std::array<int, 4>{60, 60, 60, 60}));
  EXPECT_EQ(premultiplied(IM_COL32(70, 211, 211, 255), 160), (std::array<int, 4>{43, 132, 132, 160}));
  EXPECT_EQ(pill_icon_colour(kPureWhite, false), IM_COL32(205, 214, 224, 255));
  EXPECT_EQ(pill_icon_colour(kAccent, true), kAccent);
  // 240 + (144 − 240) × 0.45 = 196.8, 98 + 65 × 0.45 = 127.25, 172 + 14 × 0.45 = 178.3
  EXPECT_EQ(pill_icon_colour(kAccent, false), IM_COL32(197, 127, 178, 255));
  EXPECT_EQ(rule_alpha(0), 230);
  EXPECT_EQ(rule_alpha(12), 115);
  EXPECT_EQ(rule_alpha(23), 9);
  struct Case {
    float available, width;
  };
  for (const auto& c : {Case{300, 300}, Case{519.5f, 519.5f}, Case{520, 520}, Case{1400, 520}, Case{-5, 0}})
    EXPECT_FLOAT_EQ(rule_width(c.available), c.width) << c.available;
}

TEST(PillButton, SizeLookByStateAndClick) {
  frames::Harness h;
  bool selected = false;
  int clicks = 0;
  const auto body = [&] {
    h.window_frame([&] {
      if (pill_button("🎨", "Atelier SSTV", kAccent, selected).clicked) ++clicks;
    });
  };
  h.move(ImVec2(-100, -100));
  body();
  const auto r = probe::find("Atelier SSTV");
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->width(), 194);
  EXPECT_FLOAT_EQ(r->height(), 42);
  // At rest: no background at all.
  EXPECT_FALSE(frames::Harness::drew_colour(kPillHoverFill));
  EXPECT_FALSE(frames::Harness::drew_colour(translucent(kAccent, 60)));
  EXPECT_TRUE(frames::Harness::drew_colour(pill_icon_colour(kAccent, false)));
  EXPECT_TRUE(frames::Harness::drew_colour(kPillLabel));

  // Hovered: the hover fill and the lit icon.
  h.move(r->center());
  body();
  body();
  EXPECT_TRUE(frames::Harness::drew_colour(kPillHoverFill));
  EXPECT_TRUE(frames::Harness::drew_colour(kAccent));
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);

  // Selected and hovered keeps the selected look: fill, outline, bar and a white label, no hover fill.
  selected = true;
  body();
  EXPECT_FALSE(frames::Harness::drew_colour(kPillHoverFill));
  EXPECT_TRUE(frames::Harness::drew_colour(translucent(kAccent, 60)));
  EXPECT_TRUE(frames::Harness::drew_colour(translucent(kAccent, 160)));
  EXPECT_TRUE(frames::Harness::drew_colour(kWhite));
  EXPECT_FALSE(frames::Harness::drew_colour(kPillLabel));
  // The bar: 4 wide, from 9 to 33 below the top.
  const auto bar = frames::Harness::colour_bounds(kAccent);
  ASSERT_TRUE(bar.any);
  EXPECT_NEAR(bar.x0, r->min.x, 0.01);
  EXPECT_NEAR(bar.y0, r->min.y + 9, 0.01);
  EXPECT_NEAR(bar.y1, r->min.y + 33, 0.01);

  h.click(r->center(), body);
  EXPECT_EQ(clicks, 1);
}

TEST(SectionHeading, RuleFollowsTheColumnUpTo520AndFades) {
  for (const float column : {300.0f, 520.0f, 900.0f}) {
    frames::Harness h;
    h.window_frame([&] {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      within(p.x, p.x + column, [&] { section_heading(kAccent, "DIAGNOSTIC", "Journal de station", "Sous-titre"); });
    });
    const auto rule = probe::find("##heading-rule");
    ASSERT_TRUE(rule);
    EXPECT_FLOAT_EQ(rule->width(), std::min(column, 520.0f)) << column;
    EXPECT_FLOAT_EQ(rule->height(), 3);
    // Kicker, title, subtitle in that order above the rule.
    const auto kicker = probe::find("DIAGNOSTIC"), title = probe::find("Journal de station");
    const auto sub = probe::find("Sous-titre");
    ASSERT_TRUE(kicker && title && sub);
    EXPECT_LT(kicker->max.y, title->min.y);
    EXPECT_LT(title->max.y, sub->min.y);
    EXPECT_LT(sub->max.y, rule->min.y);
    // First segment alpha 230, last alpha 9; the last one ends half a point past the rule.
    EXPECT_TRUE(frames::Harness::drew_colour(translucent(kAccent, 230)));
    const auto last = frames::Harness::colour_bounds(translucent(kAccent, 9));
    ASSERT_TRUE(last.any);
    EXPECT_NEAR(last.x1, rule->max.x + 0.5f, 0.01);
    EXPECT_NEAR(last.x0, rule->min.x + rule->width() * 23 / 24, 0.01);
  }
}

TEST(StatusDot, TwelvePointItemWithDotAndRing) {
  frames::Harness h;
  ImVec2 min, max;
  h.window_frame([&] {
    status_dot(kAccent);
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  });
  EXPECT_FLOAT_EQ(max.x - min.x, 12);
  EXPECT_FLOAT_EQ(max.y - min.y, 12);
  const auto dot = frames::Harness::colour_bounds(kAccent);
  const auto ring = frames::Harness::colour_bounds(translucent(kAccent, 90));
  ASSERT_TRUE(dot.any && ring.any);
  EXPECT_NEAR(dot.x1 - dot.x0, 10, 0.05);
  EXPECT_GT(ring.x1 - ring.x0, 14 - 0.1);  // radius 7 and half the stroke
  EXPECT_NEAR((dot.x0 + dot.x1) / 2, (min.x + max.x) / 2, 0.05);
}

TEST(Card, EmptyCardIsMarginsAndBorderHighWithTheBarInsetTen) {
  frames::Harness h;
  ImVec2 min, max;
  h.window_frame([&] {
    card(kAccent, [] {});
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  });
  // The two vertical margins and the border above and below them: the bar is 18 long.
  EXPECT_FLOAT_EQ(max.y - min.y, 36 + 2);
  const auto bar = frames::Harness::colour_bounds(kAccent);
  ASSERT_TRUE(bar.any);
  EXPECT_NEAR(bar.x0, min.x, 0.01);
  EXPECT_NEAR(bar.x1, min.x + 4, 0.01);
  EXPECT_NEAR(bar.y0, min.y + 10, 0.01);
  EXPECT_NEAR(bar.y1, max.y - 10, 0.01);
  EXPECT_TRUE(frames::Harness::drew_colour(palette::kCardFill));
  EXPECT_TRUE(frames::Harness::drew_colour(palette::kCardBorder));
  // The shadow, 4 lower than the card, spreads about half the blur beyond it: more below than above.
  const auto shade = frames::Harness::colour_bounds(IM_COL32(0, 0, 0, 13));
  ASSERT_TRUE(shade.any);
  EXPECT_GT(shade.y1 - max.y, 4 + 3);
  EXPECT_LE(shade.y1 - max.y, 4 + kMetrics.card_shadow_blur / 2);
  EXPECT_LT(min.y - shade.y0, shade.y1 - max.y);
}

TEST(Card, SpansItsColumnAndTakesTheAccentUnchanged) {
  const ImU32 half_transparent = IM_COL32(10, 200, 30, 128);
  frames::Harness h;
  ImVec2 content_min, content_avail;
  std::vector<std::pair<float, float>> spans;
  float window_right = 0;
  h.window_frame([&] {
    window_right = ImGui::GetContentRegionMaxAbs().x;
    card(half_transparent, [&] {
      content_min = ImGui::GetCursorScreenPos();
      content_avail = ImGui::GetContentRegionAvail();
      label("court");
    });
    spans.emplace_back(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().x);
    columns(2, [&](int) {
      card(half_transparent, [] { label("x"); });
      spans.emplace_back(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().x);
    });
  });
  ASSERT_EQ(spans.size(), 3u);
  const float left = spans[0].first;
  EXPECT_FLOAT_EQ(spans[0].second, window_right);  // a short content, a full-width card
  // The content lies inside the border and the margins.
  constexpr float border = kMetrics.card_border_width;
  EXPECT_FLOAT_EQ(content_min.x - left, border + kMetrics.card.left);
  EXPECT_FLOAT_EQ(content_avail.x, window_right - left - 2 * border - kMetrics.card.left - kMetrics.card.right);
  // Two columns one item spacing apart, each card as wide as its column.
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const float each = (window_right - left - gap) / 2;
  EXPECT_FLOAT_EQ(spans[1].first, left);
  EXPECT_FLOAT_EQ(spans[1].second - spans[1].first, each);
  EXPECT_FLOAT_EQ(spans[2].first, left + each + gap);
  EXPECT_FLOAT_EQ(spans[2].second, window_right);
  EXPECT_TRUE(frames::Harness::drew_colour(half_transparent));
}

TEST(Card, ContentTopMarginAndBottomMargin) {
  frames::Harness h;
  float content_top = 0, label_bottom = 0;
  ImVec2 min, max;
  h.window_frame([&] {
    card(kAccent, [&] {
      content_top = ImGui::GetCursorScreenPos().y;
      label("Connexion au poste");
      label_bottom = ImGui::GetItemRectMax().y;
    });
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  });
  EXPECT_FLOAT_EQ(content_top - min.y, kMetrics.card_border_width + kMetrics.card.top);
  EXPECT_FLOAT_EQ(max.y - label_bottom, kMetrics.card.bottom + kMetrics.card_border_width);
}

TEST(Row, ItemsShareOneCentreLine) {
  frames::Harness h;
  std::vector<probe::Rect> rects;
  probe::Rect whole{};
  float below = 0;
  const auto body = [&] {
    rects.clear();
    h.window_frame([&] {
      row("r", [&](Row& r) {
        r.next(12);
        status_dot(kAccent);
        rects.push_back({ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
        r.next(40);
        ImGui::Dummy(ImVec2(30, 40));
        rects.push_back({ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
        r.next(20);
        ImGui::Dummy(ImVec2(30, 20));
        rects.push_back({ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
      });
      whole = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
      ImGui::Dummy(ImVec2(10, 10));
      below = ImGui::GetItemRectMin().y;
    });
  };
  body();
  body();  // the row knows its height from the previous frame
  ASSERT_EQ(rects.size(), 3u);
  for (const auto& r : rects) EXPECT_FLOAT_EQ(r.center().y, rects[1].center().y);
  // The row is as tall as its tallest item, and what follows starts one item spacing below it.
  EXPECT_FLOAT_EQ(whole.min.y, rects[1].min.y);
  EXPECT_FLOAT_EQ(whole.max.y, rects[1].max.y);
  EXPECT_FLOAT_EQ(below, rects[1].max.y + ImGui::GetStyle().ItemSpacing.y);
  EXPECT_LT(rects[0].max.x, rects[1].min.x);
  EXPECT_LT(rects[1].max.x, rects[2].min.x);
}

TEST(Card, AccentFromTheGuiMemoryOrTheDefault) {
  frames::Harness h;
  const auto bar_colour_drawn = [&](ImU32 colour) {
    h.window_frame([&] { card(h.context(), [] { label("contenu"); }); });
    const auto bar = frames::Harness::colour_bounds(colour);
    return bar.any && bar.x1 - bar.x0 > 3.9f;
  };
  // Nothing stored yet: the default accent.
  EXPECT_TRUE(bar_colour_drawn(IM_COL32(70, 211, 211, 255)));
  set_page_accent(h.context(), ui::Page::TurboWorkshop);
  EXPECT_TRUE(bar_colour_drawn(IM_COL32(255, 214, 64, 255)));
  EXPECT_FALSE(frames::Harness::drew_colour(IM_COL32(70, 211, 211, 255)));
  // The heading reads the same memory.
  h.window_frame([&] { section_heading(h.context(), "K", "T", "S"); });
  EXPECT_TRUE(frames::Harness::drew_colour(translucent(IM_COL32(255, 214, 64, 255), 230)));
}

TEST(Card, FrameUnderTheContentAndTheBarOverIt) {
  // A content that paints over the card's left edge: the frame is drawn before it and the bar after.
  constexpr ImU32 kPaint = IM_COL32(1, 2, 3, 255);
  frames::Harness h;
  h.window_frame([&] {
    card(kAccent, [] {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(p.x - 30, p.y - 10), ImVec2(p.x + 40, p.y + 30), kPaint);
      ImGui::Dummy(ImVec2(40, 30));
    });
  });
  // Draw order within the window's list is the order of its indices (the card paints its frame on a
  // channel of its own): positions of the first and last index of each colour.
  const ImDrawList* list = ImGui::FindWindowByName("##test")->DrawList;
  struct Span {
    int first = -1, last = -1;
  };
  const auto span = [&](ImU32 colour) {
    Span s;
    int& first = s.first;
    int& last = s.last;
    for (int i = 0; i < list->IdxBuffer.Size; ++i)
      if (list->VtxBuffer[list->IdxBuffer[i]].col == colour) {
        if (first < 0) first = i;
        last = i;
      }
    return s;
  };
  const auto fill = span(palette::kCardFill), paint = span(kPaint), bar = span(kAccent);
  ASSERT_GE(fill.first, 0);
  ASSERT_GE(paint.first, 0);
  ASSERT_GE(bar.first, 0);
  EXPECT_LT(fill.last, paint.first);
  EXPECT_LT(paint.last, bar.first);
}

// Long texts are shortened for the window only, on a character boundary, with "…".
TEST(ShownText, CapAndFitToWidth) {
  const std::string e_acute = "é";  // two bytes
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"F4ABC", "F4ABC"},
      {std::string(kShownChars, 'a'), std::string(kShownChars, 'a')},
      {std::string(kShownChars + 1, 'a'), std::string(kShownChars, 'a') + "…"},
      {[&] {
         std::string s;
         for (std::size_t i = 0; i < kShownChars; ++i) s += e_acute;
         return s;
       }(),
       [&] {
         std::string s;
         for (std::size_t i = 0; i < kShownChars; ++i) s += e_acute;
         return s;
       }()},
      {[&] {
         std::string s;
         for (std::size_t i = 0; i < 3 * kShownChars; ++i) s += e_acute;
         return s;
       }(),
       [&] {
         std::string s;
         for (std::size_t i = 0; i < kShownChars; ++i) s += e_acute;
         return s + "…";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_text(c.text), c.shown) << c.text.size();

  frames::Harness h;
  h.window_frame([&] {
    const TextLook look{.wrap = false};
    EXPECT_EQ(fit_text("F4ABC", look, 200), "F4ABC");
    const std::string status =
        "Profil illisible : invalid type: string \"pas un nombre\", expected u16 at line 1 column 40";
    for (const float width : {300.0f, 120.0f, 20.0f}) {
      const std::string fitted = fit_text(status, look, width);
      EXPECT_TRUE(fitted.ends_with("…")) << width;
      EXPECT_TRUE(status.starts_with(fitted.substr(0, fitted.size() - std::string("…").size()))) << width;
      EXPECT_LE(text_size(fitted, look).x, width) << width;
      // One more character would not fit.
      const std::size_t kept = core::char_count(fitted) - 1;
      EXPECT_GT(text_size(core::take_chars(status, kept + 1) + "…", look).x, width) << width;
    }
    EXPECT_EQ(fit_text(status, look, 1), "…") << "nothing fits: the ellipsis alone";
    EXPECT_TRUE(fit_text(std::string(1'000'000, 'W'), look, 400).ends_with("…"));
  });
}

// Lines break at spaces and line feeds; a word is cut only when it is wider than a line by itself.
TEST(WrapWords, WholeWordsUnlessOneAloneIsTooWide) {
  frames::Harness h;
  h.window_frame([&] {
    ImFont* f = font_for(20, false);
    const auto w = [&](std::string_view t) {
      return f->CalcTextSizeA(20, FLT_MAX, 0, t.data(), t.data() + t.size()).x;
    };
    struct Case {
      std::string text;
      float width;
      std::vector<std::string> lines;
      bool cut;
    } cases[] = {
        {"À connecter", w("À connecter"), {"À connecter"}, false},
        {"À connecter", w("connecter") + 1, {"À", "connecter"}, false},
        {"FRÉQUENCE LUE", w("FRÉQUENCE") + 1, {"FRÉQUENCE", "LUE"}, false},
        {"FRÉQUENCE LUE", w("FRÉQ") + 1, {}, true},  // cut where the font says; checked below
        {"Dernière  interrogation", w("Dernière interrogation") - 1, {"Dernière", "interrogation"}, false},
        {"une\nautre ligne", 1000, {"une", "autre ligne"}, false},
        {"sans largeur du tout", 0, {"sans largeur du tout"}, false},
        {"", 100, {""}, false},
        {"   ", 100, {"   "}, false},
        {"W", 1, {"W"}, false},
        {"WW", 1, {"W", "W"}, true},
    };
    for (const auto& c : cases) {
      const auto got = wrap_words(f, 20, c.text, c.width);
      std::vector<std::string> lines(got.lines.begin(), got.lines.end());
      if (!c.lines.empty()) {
        EXPECT_EQ(lines, c.lines) << "« " << c.text << " » en " << c.width;
      } else {
        std::string joined;
        for (const auto& l : lines) {
          EXPECT_LE(w(l), c.width) << l;
          joined += l;
        }
        EXPECT_EQ(joined, "FRÉQUENCELUE");
        EXPECT_EQ(lines.back(), "LUE") << "le mot suivant reste entier";
      }
      EXPECT_EQ(got.cut, c.cut) << "« " << c.text << " » en " << c.width;
    }
  });
}
