#include "records/template.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"

namespace {

using core::json::Reader;
using core::json::Style;
using core::json::Writer;
using namespace records;

template <class F>
auto read_text(std::string_view text, F read) {
  return read_whole(text, read);
}

template <class T, class W>
std::string compact(const T& value, W write) {
  Writer w(Style::Compact);
  write(value, w);
  return w.take();
}

constexpr std::string_view kMinimalTemplate =
    R"({"id":"t1","name":"Fin","width":320,"height":256,"color":[1,2,3],"layers":[]})";

constexpr std::string_view kMinimalLayer = R"({"text":"CQ","x":0,"y":1,"size":20,"color":[255,255,255]})";

constexpr std::string_view kMinimalBanner =
    R"({"text":"F4ABC","x":0,"y":0,"width":1,"height":0.16,"color":[200,30,30],"text_color":[255,255,255],"opacity":0.85,"size":30})";

}  // namespace

TEST(TemplateRecords, GoldenCompactTextsAreWrittenByteForByteAndReadBack) {
  const std::string text = records_fixture("template_compact.json");
  auto t = read_template_map(text);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->group, TemplateGroup::Cq);
  EXPECT_EQ(t->color, (Color{20, 40, 80}));
  EXPECT_FALSE(t->background);
  ASSERT_EQ(t->layers.size(), 1u);
  EXPECT_EQ(t->layers[0].text, "CQ de {MYCALL}");
  EXPECT_EQ(t->layers[0].size, 34.0f);
  EXPECT_EQ(t->layers[0].style.outline_width, 0.08f);
  EXPECT_EQ(*template_to_compact_json(*t), text);

  const std::string layer_text = records_fixture("text_layer_compact.json");
  auto layer = read_text(layer_text, read_text_layer_map);
  ASSERT_TRUE(layer) << layer.error();
  EXPECT_EQ(layer->font, TextFont::Impact);
  EXPECT_EQ(layer->style.fill, (std::vector<Color>{{255, 220, 0}, {255, 80, 0}}));
  EXPECT_EQ(layer->x, 0.05f);
  EXPECT_EQ(compact(*layer, write_text_layer_json), layer_text);

  const std::string banner_text = records_fixture("banner_compact.json");
  auto banner = read_text(banner_text, read_banner_map);
  ASSERT_TRUE(banner) << banner.error();
  EXPECT_EQ(banner->font, TextFont::ArialBlack);
  EXPECT_TRUE(banner->style.bold);
  EXPECT_EQ(banner->opacity, 0.85f);
  EXPECT_EQ(compact(*banner, write_banner_json), banner_text);

  const std::string frame_text = records_fixture("picture_frame_default.json");
  EXPECT_EQ(compact(PictureFrame{}, write_picture_frame_json), frame_text);
  auto frame = read_text("{}", read_picture_frame_map);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, PictureFrame{});
  EXPECT_EQ(compact(*frame, write_picture_frame_json), frame_text);
  EXPECT_EQ(*read_text(frame_text, read_picture_frame_map), PictureFrame{});
}

TEST(TemplateRecords, TemplateKeyClassesArrayFormAndFaults) {
  struct Case {
    std::string text;
    std::string message;
    std::string after;
  } frames[] = {
      {R"({"fit":null})", "expected value", ":n"},
      {R"({"fit":{"Stretch":null},"picture":null})", "<ok>", ""},
      {R"({"picture":3})", "invalid type: integer `3`, expected a string", "3"},
      {R"({"border_width":null})", "invalid type: null, expected f32", "null"},
      {"\"frame\"", "invalid type: string \"frame\", expected struct PictureFrame", ""},
  };
  for (const auto& c : frames)
    EXPECT_EQ(error_of(read_text(c.text, read_picture_frame_map)), fault_after(c.text, c.message, c.after)) << c.text;

  auto three = read_text(R"(["Stretch",0.1,0.2])", read_picture_frame_map);
  ASSERT_TRUE(three) << three.error();
  PictureFrame expected;
  expected.fit = ImageFit::Stretch;
  expected.x = 0.1f;
  expected.y = 0.2f;
  EXPECT_EQ(*three, expected);
  auto named = read_text(R"({"fit":"Stretch","picture":"20250314-101500-1-0001"})", read_picture_frame_map);
  EXPECT_EQ(named->picture, "20250314-101500-1-0001");

  Case cliparts[] = {
      {R"({"name":"n","png":[],"x":0,"y":0,"width":1,"height":1})", "<ok>", ""},
      {R"({"name":"n","x":0,"y":0,"width":1,"height":1})", "missing field `png`", ""},
      {R"({"png":[],"x":0,"y":0,"width":1})", "missing field `name`", ""},
      {R"({"name":"n","png":[256]})", "invalid value: integer `256`, expected u8", "256"},
      {R"({"name":"n","png":[-1]})", "invalid value: integer `-1`, expected u8", "-1"},
      {R"({"name":"n","png":"iVBOR"})", "invalid type: string \"iVBOR\", expected a sequence", "\"iVBOR\""},
      {R"({"name":"n","png":[1.0]})", "invalid type: floating point `1.0`, expected u8", "1.0"},
      {R"(["n",[1,2],0,0,1])", "invalid length 5, expected struct Clipart with 6 elements", ""},
      {R"(["n",[1,2],0,0,1,1])", "<ok>", ""},
  };
  for (const auto& c : cliparts)
    EXPECT_EQ(error_of(read_text(c.text, read_clipart_map)), fault_after(c.text, c.message, c.after)) << c.text;
}

TEST(TemplateRecords, ClipartPngBytesSurviveBothForms) {
  const std::string png = records_fixture("clipart.png");
  ASSERT_GT(png.size(), 8u);
  Clipart c{"logo", std::vector<std::uint8_t>(png.begin(), png.end()), 0.1f, 0.2f, 0.3f, 0.4f};
  for (int b = 0; b < 256; ++b) c.png.push_back(static_cast<std::uint8_t>(b));
  for (auto style : {Style::Compact, Style::Pretty}) {
    Writer w(style);
    write_clipart_json(c, w);
    auto back = read_text(w.text(), read_clipart_map);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->png, c.png);
    EXPECT_EQ(*back, c);
  }
  Writer pretty(Style::Pretty);
  write_clipart_json(Clipart{"p", {137, 80}, 0, 0, 1, 1}, pretty);
  EXPECT_EQ(pretty.text(),
            "{\n  \"name\": \"p\",\n  \"png\": [\n    137,\n    80\n  ],\n  \"x\": 0.0,\n  \"y\": 0.0,\n"
            "  \"width\": 1.0,\n  \"height\": 1.0\n}");
}

TEST(TemplateRecords, CopiesAreDeepAndCompactTextsTellCompositionsApart) {
  auto t = read_template_map(records_fixture("template_compact.json"));
  ASSERT_TRUE(t);
  t->cliparts.push_back(Clipart{"c", {1, 2, 3}, 0, 0, 1, 1});
  t->banners.push_back(*read_text(kMinimalBanner, read_banner_map));
  t->frames.push_back(PictureFrame{});
  t->background = "bg.png";

  Template copy = clone_template(*t);
  EXPECT_EQ(*template_to_compact_json(copy), *template_to_compact_json(*t));
  copy.layers[0].text = "changed";
  copy.cliparts[0].png[0] = 9;
  EXPECT_EQ(t->layers[0].text, "CQ de {MYCALL}");
  EXPECT_EQ(t->cliparts[0].png[0], 1);
  EXPECT_NE(*template_to_compact_json(copy), *template_to_compact_json(*t));

  // Finite values read back equal, and writing again gives the same text, in both forms.
  for (auto style : {Style::Compact, Style::Pretty}) {
    Writer w(style);
    write_template(*t, w);
    auto back = read_template_map(w.text());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *t);
    Writer again(style);
    write_template(*back, again);
    EXPECT_EQ(again.text(), w.text());
  }
  Template other = *t;
  other.frames[0].border[2] = 0;
  EXPECT_NE(*template_to_compact_json(other), *template_to_compact_json(*t));
}
