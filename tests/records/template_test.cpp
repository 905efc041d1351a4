/*
 * Checks the JSON form of picture templates and of the parts they hold: text layers, banners,
 * picture frames and cliparts. Most tests push small texts through read_text and a reader, then
 * compare either the record or the error with its column; compact goes the other way and gives the
 * written text. Golden files fix the exact output, while round trips in compact and pretty style
 * show that nothing is lost. The last tests cover independent copies, texts that tell two
 * compositions apart, and numbers that JSON cannot hold.
 */
#include "records/template.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fixture.hpp"

namespace {

using core::json::Reader;
using core::json::Style;
using core::json::Writer;
using namespace records;

// The readers return results of different record types, so both the reader and the return type are
// deduced. This lets one helper serve the record readers and the enumeration readers alike.
template <class F>
auto read_text(std::string_view text, F read) {
  return read_whole(text, read);
}

// Expects a writer that takes the value first and the Writer second, as the write functions passed
// to it here do.
template <class T, class W>
std::string compact(const T& value, W write) {
  Writer w(Style::Compact);
  write(value, w);
  return w.take();
}

// Holds just the six keys a template cannot do without. The other six of its twelve fields are
// left out, so a test can see their defaults.
constexpr std::string_view kMinimalTemplate =
    R"({"id":"t1","name":"Fin","width":320,"height":256,"color":[1,2,3],"layers":[]})";

// Leaves out style and font, the two defaulted fields of a layer. The coordinates are integers on
// purpose or not, but they read as floats and are written back as 0.0 and 1.0.
constexpr std::string_view kMinimalLayer = R"({"text":"CQ","x":0,"y":1,"size":20,"color":[255,255,255]})";

// Carries nine of the fourteen fields; style, align, font, gradient and vertical are absent and
// take their defaults.
constexpr std::string_view kMinimalBanner =
    R"({"text":"F4ABC","x":0,"y":0,"width":1,"height":0.16,"color":[200,30,30],"text_color":[255,255,255],"opacity":0.85,"size":30})";

// Index of the variant read from the whole text, or the error.
template <class F>
std::string variant_of(std::string_view text, F read) {
  // The number is the enumerator's position, so the expected digits in the tables depend on the
  // order in which the enumerators are declared.
  auto v = read_whole(text, read);
  return v ? std::to_string(static_cast<int>(*v)) : v.error();
}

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
  // The float nearest to 0.08 is about 0.0799999982. The byte comparison below therefore also
  // requires the writer to print the short decimal that belongs to the float, not its value
  // widened to double.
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
  // The default frame is approached from three sides: written from PictureFrame{}, read from an
  // empty object, and read from the golden text. A changed default therefore needs a changed
  // fixture.
  EXPECT_EQ(compact(PictureFrame{}, write_picture_frame_json), frame_text);
  auto frame = read_text("{}", read_picture_frame_map);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, PictureFrame{});
  EXPECT_EQ(compact(*frame, write_picture_frame_json), frame_text);
  EXPECT_EQ(*read_text(frame_text, read_picture_frame_map), PictureFrame{});
}

TEST(TemplateRecords, TemplateKeyClassesArrayFormAndFaults) {
  // Keeping the text before the fault instead of a column number spares counting by hand. In the
  // case with two widths the last "width" ends at column 38, and fault_after derives that number
  // from the text.
  struct Case {
    std::string text;
    std::string message;
    std::string after;  // the fault stands right after the last occurrence of this; "": at the end
  } cases[] = {
      {std::string(kMinimalTemplate), "<ok>", ""},
      {R"({"id":"t1","name":"Fin","width":320,"height":256,"color":[1,2,3]})", "missing field `layers`", ""},
      {R"({"name":"Fin","layers":[]})", "missing field `id`", ""},
      {R"({"id":"t","name":"n","width":1,"width":2,"height":1,"color":[0,0,0],"layers":[]})", "duplicate field `width`",
       "\"width\""},
      {R"({"id":"t","name":"n","width":1,"height":1,"color":[255,255],"layers":[]})",
       "invalid length 2, expected an array of length 3", "[255,255]"},
      {R"({"id":"t","name":"n","width":1,"height":1,"color":[256,0,0],"layers":[]})",
       "invalid value: integer `256`, expected u8", "256"},
      {R"({"id":"t","name":"n","width":1,"height":1,"color":[0,0,0,0],"layers":[]})", "trailing characters",
       "[0,0,0,0"},
      {R"({"id":"t","name":"n","width":1,"height":1,"color":"red","layers":[]})",
       "invalid type: string \"red\", expected an array of length 3", "\"red\""},
      {R"({"id":"t","name":"n","width":1,"height":1,"color":[0,0,0],"layers":[],"group":"cq"})",
       "unknown variant `cq`, expected one of `Cq`, `Reply`, `Info`, `End`", "\"cq\""},
      {R"({"id":"t","name":"n","width":1,"height":1,"color":[0,0,0],"layers":[],"background_fit":{"Contain":1}})",
       "invalid type: integer `1`, expected unit", "{\"Contain\":1"},
      {R"({"id":"t","name":"n","width":1,"height":1,"color":[0,0,0],"layers":[],"background_fit":null})",
       "expected value", ":n"},
      {R"({"id":"t","name":"n","width":1,"height":1,"color":[0,0,0],"layers":[],"background":7})",
       "invalid type: integer `7`, expected a string", ":7"},
      {R"({"id":"t","name":"n","width":1,"height":1,"color":[0,0,0],"layers":null})",
       "invalid type: null, expected a sequence", "null"},
      {R"([[],"t","n",null,1,2,[0,0,0],null,[]])", "<ok>", ""},
      {R"([[],"t","n",null,1,2,[0,0,0],null])", "invalid length 8, expected struct Template with 12 elements", ""},
      {R"([[],"t","n",null,1,2,[0,0,0]])", "invalid length 7, expected struct Template with 12 elements", ""},
      {"[]", "invalid length 1, expected struct Template with 12 elements", ""},
      {R"([[],"t","n"])", "invalid length 4, expected struct Template with 12 elements", ""},
      {R"([[],"t","n",null,1,2,[0,0,0],null,[],[],"Stretch",[],0])", "trailing characters", ",0"},
      {"\"cq\"", "invalid type: string \"cq\", expected struct Template", ""},
  };
  // In array form the length in the error is the index of the first field that may not be missing,
  // not the number of elements. An empty array gives 1, because cliparts at index 0 has a default
  // and id at index 1 has none. Three elements give 4, since group may be missing too. Seven give
  // 7: background may be null but has to be present.
  for (const auto& c : cases)
    EXPECT_EQ(error_of(read_template_map(c.text)), fault_after(c.text, c.message, c.after)) << c.text;

  auto minimal = read_template_map(kMinimalTemplate);
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->cliparts.empty() && minimal->banners.empty() && minimal->frames.empty());
  EXPECT_EQ(minimal->background_fit, ImageFit::Cover);
  EXPECT_FALSE(minimal->group);
  EXPECT_FALSE(minimal->background);
  // A field that was absent on reading is still written, as null, an empty list or its default
  // name. The keys come in the field order, whatever order the input had.
  EXPECT_EQ(*template_to_compact_json(*minimal),
            R"({"cliparts":[],"id":"t1","name":"Fin","group":null,"width":320,"height":256,"color":[1,2,3],)"
            R"("background":null,"layers":[],"banners":[],"background_fit":"Cover","frames":[]})");
  // Nine elements reach exactly as far as layers, the last field an array has to contain. banners,
  // background_fit and frames then keep their defaults.
  auto nine = read_template_map(R"([[],"t","n","End",1,2,[0,0,0],"bg.png",[]])");
  ASSERT_TRUE(nine) << nine.error();
  EXPECT_EQ(nine->group, TemplateGroup::End);
  EXPECT_EQ(nine->background, "bg.png");
  EXPECT_EQ(nine->background_fit, ImageFit::Cover);
}

TEST(TemplateRecords, UnitEnumerationsReadFromNamesAndNullMembers) {
  // Left without its closing brace so that each case can append further keys; the loop adds the
  // brace.
  const std::string head = R"({"id":"t","name":"n","width":1,"height":1,"color":[0,0,0],"layers":[])";
  struct Case {
    std::string extra;
    std::optional<TemplateGroup> group;
    ImageFit fit;
  } cases[] = {
      {"", std::nullopt, ImageFit::Cover},
      {R"(,"group":null)", std::nullopt, ImageFit::Cover},
      {R"(,"group":"Cq")", TemplateGroup::Cq, ImageFit::Cover},
      {R"(,"group":{"Reply":null})", TemplateGroup::Reply, ImageFit::Cover},
      {R"(,"background_fit":{"Contain":null})", std::nullopt, ImageFit::Contain},
      {R"(,"background_fit":"Stretch","group":"Info")", TemplateGroup::Info, ImageFit::Stretch},
  };
  for (const auto& c : cases) {
    auto t = read_template_map(head + c.extra + "}");
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(t) << c.extra << ": " << t.error();
    EXPECT_EQ(t->group, c.group) << c.extra;
    // A null is accepted for group, which may be empty, but not for background_fit. The null
    // inside {"Contain":null} is something else: it stands for a variant without data.
    EXPECT_EQ(t->background_fit, c.fit) << c.extra;
  }
  EXPECT_EQ(text_font_from_name("ComicBold"), TextFont::ComicBold);
  // Names are matched with their exact case, and an unknown one gives an empty result instead of a
  // default font.
  EXPECT_FALSE(text_font_from_name("comicbold"));
  EXPECT_EQ(text_align_from_name("Right"), TextAlign::Right);
  EXPECT_EQ(image_fit_from_name("Contain"), ImageFit::Contain);
  EXPECT_EQ(template_group_from_name("End"), TemplateGroup::End);
  Writer w;
  // The field writers emit a key with its value and no braces, so they have to be called between
  // begin_object and end_object. An empty group still writes its key, with null.
  w.begin_object();
  write_template_group_field(w, "group", TemplateGroup::Reply);
  write_template_group_field(w, "none", std::nullopt);
  write_image_fit_field(w, "fit", ImageFit::Stretch);
  write_text_align_field(w, "align", TextAlign::Left);
  w.end_object();
  EXPECT_EQ(w.text(), R"({"group":"Reply","none":null,"fit":"Stretch","align":"Left"})");
  Writer pretty(Style::Pretty);
  pretty.begin_object();
  write_text_align_field_pretty(pretty, "align", TextAlign::Right);
  pretty.end_object();
  EXPECT_EQ(pretty.text(), "{\n  \"align\": \"Right\"\n}");
}

TEST(TemplateRecords, EachEnumerationFormHasItsOwnEntry) {
  // Each entry takes only its own form.
  using Read = std::string (*)(std::string_view);
  // The lambdas capture nothing and so convert to plain function pointers. That lets entries
  // returning four different enumeration types share one table, each reduced to a string by
  // variant_of.
  struct Case {
    Read entry;
    std::string text;
    std::string result;
  } cases[] = {
      {[](std::string_view t) { return variant_of(t, text_font_from_json_string); }, R"("ComicBold")", "5"},
      {[](std::string_view t) { return variant_of(t, text_font_from_json_object); }, R"({"Mono":null})", "1"},
      {[](std::string_view t) { return variant_of(t, text_align_from_json_string); }, R"("Right")", "2"},
      {[](std::string_view t) { return variant_of(t, text_align_from_json_object); }, R"({"Left":null})", "0"},
      {[](std::string_view t) { return variant_of(t, image_fit_from_json_string); }, R"("Contain")", "1"},
      {[](std::string_view t) { return variant_of(t, image_fit_from_json_object); }, R"({"Stretch":null})", "2"},
      {[](std::string_view t) { return variant_of(t, template_group_from_json_string); }, R"("End")", "3"},
      {[](std::string_view t) { return variant_of(t, template_group_from_json_object); }, R"({"Info":null})", "2"},
      {[](std::string_view t) { return variant_of(t, text_font_from_json_string); }, R"("sans")",
       "unknown variant `sans`, expected one of `Sans`, `Mono`, `Impact`, `ArialBlack`, `SegoeBlack`, `ComicBold` "
       "at line 1 column 6"},
      {[](std::string_view t) { return variant_of(t, text_align_from_json_object); }, R"({"Center":1})",
       "invalid type: integer `1`, expected unit at line 1 column 11"},
      {[](std::string_view t) { return variant_of(t, image_fit_from_json_string); }, R"({"Cover":null})",
       "expected value at line 1 column 1"},
      {[](std::string_view t) { return variant_of(t, template_group_from_json_object); }, R"("Cq")",
       "expected value at line 1 column 1"},
      {[](std::string_view t) { return variant_of(t, text_font_from_json_object); }, "null",
       "expected value at line 1 column 1"},
  };
  // An entry given the other form stops at the first character, hence column 1. A right form with
  // a wrong content fails later: in {"Center":1} the key ends at column 9 and the 1 stands at
  // column 11.
  for (const auto& c : cases) EXPECT_EQ(c.entry(c.text), c.result) << c.text;
}

TEST(TemplateRecords, TextLayerAndStyleRules) {
  struct Case {
    std::string text;
    std::string message;
    std::string after;
  } cases[] = {
      {std::string(kMinimalLayer), "<ok>", ""},
      {R"({"text":"CQ","x":0,"y":1,"color":[0,0,0]})", "missing field `size`", ""},
      {R"({"x":0,"y":1,"color":[0,0,0]})", "missing field `text`", ""},
      {R"({"style":null,"text":"CQ","x":0,"y":1,"size":1,"color":[0,0,0]})",
       "invalid type: null, expected struct TextStyle", "null"},
      {R"({"font":null,"text":"CQ","x":0,"y":1,"size":1,"color":[0,0,0]})", "expected value", ":n"},
      {R"({"font":"Comic","text":"CQ"})",
       "unknown variant `Comic`, expected one of `Sans`, `Mono`, `Impact`, `ArialBlack`, `SegoeBlack`, `ComicBold`",
       "\"Comic\""},
      {R"({"font":"sans"})",
       "unknown variant `sans`, expected one of `Sans`, `Mono`, `Impact`, `ArialBlack`, `SegoeBlack`, `ComicBold`",
       "\"sans\""},
      {R"({"style":{"fill":[[1,2,3],[4,5]]}})", "invalid length 2, expected an array of length 3", "[4,5]"},
      {R"({"style":{"outline_width":"0.1"}})", "invalid type: string \"0.1\", expected f32", "\"0.1\""},
      {R"({"style":{"shadow":false,"shadow":false}})", "duplicate field `shadow`", "\"shadow\""},
      {"[]", "invalid length 2, expected struct TextLayer with 7 elements", ""},
      {R"([{},"Mono","t",0,0,8])", "invalid length 6, expected struct TextLayer with 7 elements", ""},
      {R"([[],"Mono","t",0,0,8,[1,1,1]])", "<ok>", ""},
      {"1", "invalid type: integer `1`, expected struct TextLayer", ""},
  };
  // Values are checked as they are read, before missing keys are looked for. {"font":"sans"}
  // therefore reports the unknown variant and not the absent text. A null for font fails on its
  // first letter, but a null for style fails after the whole word, because there it is parsed and
  // then refused as a type.
  for (const auto& c : cases)
    EXPECT_EQ(error_of(read_text(c.text, read_text_layer_map)), fault_after(c.text, c.message, c.after)) << c.text;

  auto layer = read_text(kMinimalLayer, read_text_layer_map);
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->font, TextFont::Sans);
  EXPECT_EQ(layer->style, TextStyle{});
  // shadow is the one switch in the style that defaults to true, so a reader that started from
  // zeroed memory would be caught here.
  EXPECT_TRUE(layer->style.shadow);
  EXPECT_EQ(layer->x, 0.0f);
  EXPECT_EQ(layer->y, 1.0f);
  // The default style is written in full.
  EXPECT_EQ(compact(*layer, write_text_layer_json),
            R"({"style":{"bold":false,"italic":false,"underline":false,"shadow":true,"shadow_color":[0,0,0],)"
            R"("outline":false,"outline_color":[0,0,0],"outline_width":0.08,"fill":[]},"font":"Sans","text":"CQ",)"
            R"("x":0.0,"y":1.0,"size":20.0,"color":[255,255,255]})");
  // Each pair deduces to the same type, a C string and a bool, which the braced list needs. In
  // array form shadow is the fourth element, after bold, italic and underline, so the last case
  // switches it off by position.
  for (auto [text, shadow] : {std::pair{"{}", true}, std::pair{R"({"shadow":false})", false}, std::pair{"[]", true},
                              std::pair{"[true,true,true,false]", false}}) {
    auto style = read_text(text, read_text_style_map);
    ASSERT_TRUE(style) << text;
    EXPECT_EQ(style->shadow, shadow) << text;
  }
  // Unlike the separate string and object entries, this reader accepts either form.
  auto font = read_text(R"({"ComicBold":null})", read_text_font);
  EXPECT_EQ(*font, TextFont::ComicBold);
  // A fill of one colour stays as it is.
  auto one = read_text(R"({"fill":[[9,8,7]]})", read_text_style_map);
  ASSERT_TRUE(one);
  EXPECT_NE(compact(*one, write_text_style_json).find(R"("fill":[[9,8,7]])"), std::string::npos);
  TextLayer fractions = *layer;
  // Widened to double, this float would print as 0.5199999809265137. Expecting 0.52 makes sure
  // that the number is formatted as a float.
  fractions.x = 0.52f;
  EXPECT_NE(compact(fractions, write_text_layer_json).find(R"("x":0.52,)"), std::string::npos);
}

TEST(TemplateRecords, BannerRules) {
  struct Case {
    std::string text;
    std::string message;
    std::string after;
  } cases[] = {
      {std::string(kMinimalBanner), "<ok>", ""},
      {R"({"text":"a","x":0,"y":0,"width":1,"height":1,"color":[0,0,0],"text_color":[0,0,0],"size":30})",
       "missing field `opacity`", ""},
      {R"({"text":"a","x":0,"y":0,"width":1,"height":1,"text_color":[0,0,0],"opacity":1})", "missing field `color`",
       ""},
      {R"({"align":"right"})", "unknown variant `right`, expected one of `Left`, `Center`, `Right`", "\"right\""},
      {R"({"align":null})", "expected value", ":n"},
      {R"({"vertical":null})", "invalid type: null, expected a boolean", "null"},
      {R"({"gradient":[[0,0,0],"x"]})", "invalid type: string \"x\", expected an array of length 3", "\"x\""},
      {R"([{},"Left","Sans","t",0,0,1,1,[0,0,0],[0,0,0],1,20])", "<ok>", ""},
      {R"([{},"Left","Sans","t",0,0,1,1,[0,0,0],[0,0,0],1])",
       "invalid length 11, expected struct Banner with 14 elements", ""},
      {"[]", "invalid length 3, expected struct Banner with 14 elements", ""},
      {"null", "invalid type: null, expected struct Banner", ""},
  };
  // Twelve elements are enough because only gradient and vertical follow size. With eleven, size
  // at index 11 is missing, and an empty array reports 3, as style, align and font before text
  // have defaults.
  for (const auto& c : cases)
    EXPECT_EQ(error_of(read_text(c.text, read_banner_map)), fault_after(c.text, c.message, c.after)) << c.text;

  auto banner = read_text(kMinimalBanner, read_banner_map);
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->align, TextAlign::Center);
  EXPECT_EQ(banner->font, TextFont::Sans);
  EXPECT_EQ(banner->style, TextStyle{});
  EXPECT_TRUE(banner->gradient.empty());
  EXPECT_FALSE(banner->vertical);
  const std::string written = compact(*banner, write_banner_json);
  EXPECT_NE(written.find(R"("align":"Center","font":"Sans")"), std::string::npos) << written;
  // vertical is the last field, so the closing brace is part of the search text and proves that
  // nothing follows it.
  EXPECT_NE(written.find(R"("gradient":[],"vertical":false})"), std::string::npos) << written;
  for (std::string text : {R"("Right")", R"({"Right":null})"}) {
    auto align = read_text(text, read_text_align);
    ASSERT_TRUE(align) << text;
    EXPECT_EQ(*align, TextAlign::Right);
  }
  // A gradient with a single colour has to come back as a list of one, neither dropped nor turned
  // into a plain colour.
  Banner one = *banner;
  one.gradient = {{1, 2, 3}};
  for (auto style : {Style::Compact, Style::Pretty}) {
    Writer w(style);
    write_banner_json(one, w);
    auto back = read_text(w.text(), read_banner_map);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, one);
  }
}

TEST(TemplateRecords, FrameAndClipartRules) {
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
  // picture may be null, which means no picture, while fit and border_width refuse it. Note where
  // the column falls: fit fails at the first letter of null, border_width at its end.
  for (const auto& c : frames)
    EXPECT_EQ(error_of(read_text(c.text, read_picture_frame_map)), fault_after(c.text, c.message, c.after)) << c.text;

  auto three = read_text(R"(["Stretch",0.1,0.2])", read_picture_frame_map);
  ASSERT_TRUE(three) << three.error();
  PictureFrame expected;
  expected.fit = ImageFit::Stretch;
  // Equality with the literal is exact, so the reader has to round the text 0.1 to the same float
  // as the compiler does.
  expected.x = 0.1f;
  expected.y = 0.2f;
  EXPECT_EQ(*three, expected);
  auto named = read_text(R"({"fit":"Stretch","picture":"20250314-101500-1-0001"})", read_picture_frame_map);
  EXPECT_EQ(named->picture, "20250314-101500-1-0001");

  // The image bytes are a list of numbers from 0 to 255. Text such as Base64 is refused, and 256
  // or -1 is an error instead of wrapping to another byte.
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
  // When several keys are missing, the one earliest in the field order is named: the third case
  // lacks both name and height and reports name.
  for (const auto& c : cliparts)
    EXPECT_EQ(error_of(read_text(c.text, read_clipart_map)), fault_after(c.text, c.message, c.after)) << c.text;
}

TEST(TemplateRecords, ClipartPngBytesSurviveBothForms) {
  const std::string png = records_fixture("clipart.png");
  // Also stops the test when the fixture could not be read, since records_fixture then returns an
  // empty string.
  ASSERT_GT(png.size(), 8u);
  // The text holds plain chars, which may be signed. Converting to uint8_t works modulo 256 and
  // keeps the byte: -119 becomes 137, the first byte of a PNG file.
  Clipart c{"logo", std::vector<std::uint8_t>(png.begin(), png.end()), 0.1f, 0.2f, 0.3f, 0.4f};
  // Adds each possible byte value once, so the round trip covers the full range whatever the
  // fixture contains.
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
  // In pretty style each byte takes a line of its own, and a whole number in a float field keeps
  // its .0.
  EXPECT_EQ(pretty.text(),
            "{\n  \"name\": \"p\",\n  \"png\": [\n    137,\n    80\n  ],\n  \"x\": 0.0,\n  \"y\": 0.0,\n"
            "  \"width\": 1.0,\n  \"height\": 1.0\n}");
}

TEST(TemplateRecords, CopiesAreDeepAndCompactTextsTellCompositionsApart) {
  auto t = read_template_map(records_fixture("template_compact.json"));
  ASSERT_TRUE(t);
  // The fixture does not have to fill these lists, so one entry is added to each. Otherwise the
  // copy and the round trips below could pass without touching them.
  t->cliparts.push_back(Clipart{"c", {1, 2, 3}, 0, 0, 1, 1});
  t->banners.push_back(*read_text(kMinimalBanner, read_banner_map));
  t->frames.push_back(PictureFrame{});
  t->background = "bg.png";

  Template copy = clone_template(*t);
  EXPECT_EQ(*template_to_compact_json(copy), *template_to_compact_json(*t));
  // One change is in a layer and one is two lists deep, in the bytes of a clipart. If the copy
  // shared either buffer with the original, the checks on t would see it.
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
    // Comparing the records alone would miss a change in formatting. Equal texts show that reading
    // and writing settle at once instead of drifting with each save.
    EXPECT_EQ(again.text(), w.text());
  }
  Template other = *t;
  // This tells the two apart only while the third component of the default border is not already
  // zero.
  other.frames[0].border[2] = 0;
  EXPECT_NE(*template_to_compact_json(other), *template_to_compact_json(*t));
}

TEST(TemplateRecords, NonFiniteNumbersNeverMakeAnUnreadableTemplate) {
  auto t = read_template_map(kMinimalTemplate);
  ASSERT_TRUE(t) << t.error();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  TextLayer layer;
  // NaN and both infinities are spread over the four kinds of part, with one of them inside the
  // nested style, so a record type that skips the replacement is noticed.
  layer.x = nan;
  layer.size = inf;
  layer.style.outline_width = -inf;
  Banner banner;
  banner.opacity = nan;
  PictureFrame frame;
  frame.width = inf;
  Clipart clip;
  clip.y = nan;
  t->layers.push_back(layer);
  t->banners.push_back(banner);
  t->frames.push_back(frame);
  t->cliparts.push_back(clip);
  auto text = template_to_compact_json(*t);
  ASSERT_TRUE(text) << text.error();
  // The float reader refuses null, so a template containing one here could be saved but not opened
  // again.
  EXPECT_EQ(text->find("\"x\":null"), std::string::npos) << *text;
  auto back = read_template_map(*text);
  ASSERT_TRUE(back) << back.error();
  // Each non-finite number is stored as its field's default.
  EXPECT_EQ(back->layers.at(0).x, TextLayer{}.x);
  // The expected values come from fresh records and not from literals, so the check follows a
  // changed default. at(0) throws if the list came back empty, where [] would be undefined.
  EXPECT_EQ(back->layers.at(0).size, TextLayer{}.size);
  EXPECT_EQ(back->layers.at(0).style.outline_width, TextStyle{}.outline_width);
  EXPECT_EQ(back->banners.at(0).opacity, Banner{}.opacity);
  EXPECT_EQ(back->frames.at(0).width, PictureFrame{}.width);
  EXPECT_EQ(back->cliparts.at(0).y, Clipart{}.y);
}
