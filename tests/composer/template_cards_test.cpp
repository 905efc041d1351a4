// The template card, the text-layer block and the group choices in headless frames.
#include "composer/template_cards.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "ui/frame_harness.hpp"

namespace tools = sstv_template_tools;
using tools::MosaicPurpose;

namespace {

records::Template named(const std::string& id) {
  records::Template t;
  t.id = id;
  t.name = "Modèle " + id;
  t.width = 320;
  t.height = 256;
  records::TextLayer layer;
  layer.text = "CQ";
  t.layers = {layer};
  return t;
}

class Cards : public ::testing::Test {
 protected:
  tools::CardContext context(MosaicPurpose purpose, const records::Template* composition = nullptr,
                             std::string_view editor_id = {}, bool changed = false) {
    tools::CardContext c;
    c.purpose = purpose;
    c.previews = &previews_;
    c.composition = composition;
    c.editor_id = editor_id;
    c.editor_changed = changed;
    return c;
  }
  // Two frames of the cards of `a` and `b` side by side, then a click on `label`.
  void cards(const tools::CardContext& context, std::string_view label = {}) {
    const frames::OneFrame one = [&] {
      h_.window_frame([&] {
        tools::template_card(a_, context, slots_);
        ImGui::SameLine();
        tools::template_card(b_, context, slots_);
      });
    };
    one();
    one();
    if (!label.empty()) {
      ASSERT_TRUE(frames::click(label, one)) << label;
    }
  }

  frames::Harness h_{ImVec2(800, 600)};
  records::Template a_ = named("a"), b_ = named("b");
  std::map<std::string, ImTextureID> previews_{{"a", reinterpret_cast<ImTextureID>(1)}};
  tools::CardSlots slots_;
};

}  // namespace

// A click picks a full copy, previews present or not.
TEST_F(Cards, ClickPicksAFullCopy) {
  for (const char* id : {"a", "b"}) {
    SCOPED_TRACE(id);
    slots_ = {};
    cards(context(MosaicPurpose::Overlay), std::string("##card:") + id);
    ASSERT_TRUE(slots_.picked);
    EXPECT_EQ(*slots_.picked, named(id));
    EXPECT_FALSE(slots_.retire);
  }
}

// Editor with unsaved changes: the pictures cannot be clicked, "Effacer" still works.
TEST_F(Cards, EditorCardsLockedWhileChangesAreUnsaved) {
  const tools::CardContext locked = context(MosaicPurpose::Editor, nullptr, "a", true);
  cards(locked, "##card:b");
  EXPECT_FALSE(slots_.picked);
  cards(locked, "Effacer");
  EXPECT_EQ(slots_.retire, "a");
  slots_ = {};
  cards(locked);
  ASSERT_TRUE(frames::click("Effacer", [&] { cards(locked); }, 1));
  EXPECT_EQ(slots_.retire, "b");
  EXPECT_TRUE(ui::probe::find("##card-selected:a"));
  EXPECT_FALSE(ui::probe::find("##card-selected:b"));

  // Saved: the pictures open templates again.
  const tools::CardContext saved = context(MosaicPurpose::Editor, nullptr, "a");
  cards(saved, "##card:b");
  ASSERT_TRUE(slots_.picked);
  EXPECT_EQ(slots_.picked->id, "b");
}

// Overlay: no "Effacer", the card of the picture to send drawn selected.
TEST_F(Cards, OverlayHasNoRetireButton) {
  const records::Template sent = named("b");
  cards(context(MosaicPurpose::Overlay, &sent));
  EXPECT_EQ(ui::probe::count("Effacer"), 0u);
  EXPECT_FALSE(ui::probe::find("##card-selected:a"));
  EXPECT_TRUE(ui::probe::find("##card-selected:b"));
  cards(context(MosaicPurpose::Overlay));
  EXPECT_FALSE(ui::probe::find("##card-selected:a")) << "nothing selected without a picture to send";
  EXPECT_FALSE(ui::probe::find("##card-selected:b"));
  cards(context(MosaicPurpose::Editor, nullptr, "b"));
  EXPECT_EQ(ui::probe::count("Effacer"), 2u);
  const auto card = ui::probe::find("##card:a");
  ASSERT_TRUE(card);
  EXPECT_LE(card->width(), tools::kCardWidth);
}

class LayerRows : public ::testing::Test {
 protected:
  // The editor's loop over the layers with the removal after it, as the template editor runs it.
  void frame() {
    h_.window_frame([&] {
      removal_.reset();
      for (std::size_t i = 0; i < layers_.size(); ++i) tools::text_layer_rows(layers_[i], i, changed_, removal_);
      drawn_ = ui::probe::count("##layer-text");
      if (removal_) layers_.erase(layers_.begin() + static_cast<std::ptrdiff_t>(*removal_));
    });
  }
  frames::OneFrame one() {
    return [this] { frame(); };
  }
  bool click(std::string_view label, std::size_t index = 0) {
    frame();
    frame();
    return frames::click(label, one(), index);
  }

  frames::Harness h_{ImVec2(1400, 900)};
  std::vector<records::TextLayer> layers_ = std::vector<records::TextLayer>(3);
  bool changed_ = false;
  std::optional<std::size_t> removal_;
  std::size_t drawn_ = 0;
};

// "Retirer" on the third layer: every layer drawn first, then only the third removed.
TEST_F(LayerRows, RemoveTheThirdAfterTheLoop) {
  for (std::size_t i = 0; i < 3; ++i) layers_[i].text = "couche " + std::to_string(i);
  frame();
  frame();
  const auto r = ui::probe::find("Retirer", 2);
  ASSERT_TRUE(r);
  frames::move(r->center());
  frame();
  ImGui::GetIO().MouseDown[0] = true;
  frame();
  ImGui::GetIO().MouseDown[0] = false;
  frame();  // the release: the click lands here
  EXPECT_EQ(drawn_, 3u) << "all three drawn in the frame of the click";
  ASSERT_EQ(layers_.size(), 2u);
  EXPECT_EQ(layers_[0].text, "couche 0");
  EXPECT_EQ(layers_[1].text, "couche 1");
}

// The text field keeps 240 characters; typing sets the flag.
TEST_F(LayerRows, TextFieldHolds240Characters) {
  layers_.resize(1);
  ASSERT_TRUE(click("##layer-text"));
  for (int i = 0; i < 26; ++i) {
    for (int k = 0; k < 10; ++k) ImGui::GetIO().AddInputCharacter(U'é');
    frame();
  }
  EXPECT_EQ(core::char_count(layers_[0].text), 240u);
  EXPECT_TRUE(core::is_valid_utf8(layers_[0].text));
  EXPECT_TRUE(changed_);
}

// The sliders and the size hold their ranges; each edit sets the flag.
TEST_F(LayerRows, PositionAndSizeRanges) {
  layers_.resize(1);
  layers_[0].size = 24;
  struct Case {
    const char* label;
    float to_x;  // where the drag ends, as a multiple of the item's width from its left
    float records::TextLayer::* field;
    float expected;
  } cases[] = {
      {"X", 4.0f, &records::TextLayer::x, 0.95f},
      {"Y", 4.0f, &records::TextLayer::y, 0.95f},
      {"X", -4.0f, &records::TextLayer::x, 0.0f},
      {"##layer-size", 6.0f, &records::TextLayer::size, 80},
      {"##layer-size", -6.0f, &records::TextLayer::size, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " to " + std::to_string(c.to_x));
    changed_ = false;
    for (int i = 0; i < 30; ++i) frame();  // past the double-click time: a second press would start typing
    const auto r = ui::probe::find(c.label);
    ASSERT_TRUE(r);
    const ImVec2 from = r->center();
    frames::drag(from, ImVec2(r->min.x + c.to_x * r->width(), from.y), 12, one());
    EXPECT_FLOAT_EQ(layers_[0].*c.field, c.expected);
    EXPECT_TRUE(changed_);
  }
}

// "Style affiche" applies the poster preset and sets the flag.
TEST_F(LayerRows, PosterStyle) {
  layers_.resize(1);
  layers_[0].color = {1, 2, 3};
  ASSERT_TRUE(click("Style affiche"));
  EXPECT_TRUE(layers_[0].style.bold);
  EXPECT_TRUE(layers_[0].style.outline);
  EXPECT_EQ(layers_[0].color, (records::Color{255, 230, 0}));
  EXPECT_TRUE(changed_);
}

// The four groups in order, each click setting the value.
TEST(GroupChoices, EachChoiceSetsItsValue) {
  frames::Harness h(ImVec2(600, 400));
  std::uint8_t value = 0;
  const frames::OneFrame one = [&] { h.window_frame([&] { tools::template_group_choices(value); }); };
  one();
  one();
  const char* labels[] = {"CQ", "Réponse QSO", "Infos", "Fin de QSO"};
  float last_y = -1;
  for (std::uint8_t i : {3, 1, 2, 0}) {
    SCOPED_TRACE(labels[i]);
    ASSERT_TRUE(frames::click(labels[i], one));
    EXPECT_EQ(value, i);
  }
  for (const char* label : labels) {
    const auto r = ui::probe::find(label);
    ASSERT_TRUE(r);
    EXPECT_GT(r->min.y, last_y) << "in order";
    last_y = r->min.y;
  }
}
