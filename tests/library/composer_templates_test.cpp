// Template variables with a frozen clock, the built-in templates, and the template store: saving in
// place and as a copy, markers, background photos, group guesses and list copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "composer/sstv_composer.hpp"
#include "image/image_load.hpp"
#include "library/builtin_templates.hpp"
#include "library/gallery_storage.hpp"
#include "library/template_store.hpp"
#include "library/template_variables.hpp"
#include "library_fixture.hpp"

namespace {

using namespace library_test;
using namespace sstv_library;
using records::TemplateGroup;
using sstv_composer::substitute_variables;

// 2025-03-14 07:15:42 UTC
const core::TimePoint kFrozen = core::from_unix_seconds(1741936542);

TEST(TemplateVariables, TableWithTheClockFrozen) {
  records::Contact c;
  c.callsign = "Q9OWN";
  c.locator = "JN18eu";
  c.other = "Q1ABC";
  c.report = "57";
  c.name = "Anne";
  c.sat = "ISS";
  c.orbit = "51234";
  c.elev = "63°";
  // Names match by exact bytes: lower case, inner spaces, an unknown name or a missing closing
  // brace leave the text untouched. In {{CALL}} only the inner {CALL} is replaced, so one pair of
  // braces remains.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{CALL} de {MYCALL}", "Q1ABC de Q9OWN"},
      {"{mycall} {MyCall}", "{mycall} {MyCall}"},
      {"{MYCALL}{MYCALL}", "Q9OWNQ9OWN"},
      {"{ MYCALL }", "{ MYCALL }"},
      {"{INCONNU} {CALL", "{INCONNU} {CALL"},
      {"{UTC} • SSTV", "2025-03-14 07:15 UTC • SSTV"},
      {"{LOCATOR} {RST} {NAME} {SAT} {ORBIT} {ELEV}", "JN18eu 57 Anne ISS 51234 63°"},
      {"{{CALL}}", "{Q1ABC}"},
      {"", ""},
  };
  for (const Case& k : cases) EXPECT_EQ(substitute_variables(c, k.text, kFrozen), k.expected) << k.text;

  // Values holding variables: later ones are replaced in their turn, earlier ones stay.
  records::Contact v;
  // These values reveal the order of replacement. {NAME} becomes {UTC}, which is still to come and
  // is filled in; {CALL} becomes {MYCALL}, whose turn has already passed, so it stays. Reordering
  // the replacements would change these results.
  v.name = "{UTC}";
  v.other = "{MYCALL}";
  v.callsign = "Q9OWN";
  v.report = "{NAME}";
  EXPECT_EQ(substitute_variables(v, "{NAME}", kFrozen), "2025-03-14 07:15 UTC");
  EXPECT_EQ(substitute_variables(v, "{CALL}", kFrozen), "{MYCALL}");
  v.name = "Paul";
  EXPECT_EQ(substitute_variables(v, "{RST}", kFrozen), "Paul");
  // A value is not scanned again by its own replacement.
  v.other = "{CALL}";
  EXPECT_EQ(substitute_variables(v, "{CALL}", kFrozen), "{CALL}");

  // An unset field is replaced by empty text, not left as a variable, and the spaces and bullet
  // around it stay.
  records::Contact empty;
  EXPECT_EQ(substitute_variables(empty, "TNX QSO {NAME}", kFrozen), "TNX QSO ");
  EXPECT_EQ(substitute_variables(empty, "{LOCATOR}  •  {UTC}", kFrozen), "  •  2025-03-14 07:15 UTC");

  // The clock is read at each call.
  const core::TimePoint before = core::from_unix_seconds(1741949999);  // 10:59:59
  // 59 seconds do not round up to 11:00; one second later the printed minute changes.
  EXPECT_EQ(substitute_variables(empty, "{UTC}", before), "2025-03-14 10:59 UTC");
  EXPECT_EQ(substitute_variables(empty, "{UTC}", before + std::chrono::seconds(1)), "2025-03-14 11:00 UTC");
  // Without a time argument the current time is used, so only the shape can be checked: 10
  // characters of date, 5 of time, UTC and two spaces make 20.
  const std::string live = substitute_variables(empty, "{UTC}");
  EXPECT_EQ(live.size(), 20u);
  EXPECT_TRUE(live.ends_with(" UTC"));
}

TEST(BuiltinTemplates, NineDistinctValidTemplatesInOrder) {
  const auto list = sstv_composer::builtin_templates();
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list.front().id, "cq");
  EXPECT_EQ(list.back().id, "reply-picture");
  std::set<std::string> ids;
  for (const auto& t : list) {
    ids.insert(t.id);
    EXPECT_TRUE(is_valid_id(t.id)) << t.id;
    EXPECT_TRUE(t.width >= 160 && t.width <= 800 && t.height >= 120 && t.height <= 616) << t.id;
    // The stored group has to agree with the guess from id and name, so renaming a built-in can
    // break this line.
    EXPECT_EQ(t.group, guess_template_group(t.id, t.name)) << t.id;
    EXPECT_FALSE(t.background);
  }
  // A repeated id would collapse in the set and leave fewer than nine.
  EXPECT_EQ(ids.size(), 9u);
  const TemplateGroup groups[] = {TemplateGroup::Cq,   TemplateGroup::Reply, TemplateGroup::End,
                                  TemplateGroup::Info, TemplateGroup::Cq,    TemplateGroup::Reply,
                                  TemplateGroup::Info, TemplateGroup::End,   TemplateGroup::Reply};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(list[i].group, groups[i]) << list[i].id;

  records::Contact empty;
  EXPECT_EQ(substitute_variables(empty, list[0].layers[0].text, kFrozen), "CQ SSTV");
  EXPECT_EQ(substitute_variables(empty, list[0].layers[1].text, kFrozen), "");
  EXPECT_EQ(substitute_variables(empty, list[0].layers[2].text, kFrozen), "  •  2025-03-14 07:15 UTC");

  // Each call gives fresh copies.
  auto changed = sstv_composer::builtin_templates();
  changed[0].layers[0].text = "modifié";
  EXPECT_EQ(sstv_composer::builtin_templates()[0].layers[0].text, "CQ SSTV");
}

// The id t matches no rule, so in those rows the name alone decides. The rows also fix the
// precedence: CQ 73 is an End because 73 wins over CQ, and Fin de QSO is an End because Fin wins
// over QSO. When nothing matches, as with an empty name, the group is Info.
TEST(TemplateGroupGuess, FirstRuleThatMatchesWins) {
  struct Case {
    const char* id;
    const char* name;
    TemplateGroup group;
  } cases[] = {
      {"cq", "Appel général", TemplateGroup::Cq},
      {"t", "Réponse avec son image", TemplateGroup::Reply},
      {"t", "RÉPONSE", TemplateGroup::Reply},  // needs the full lower-casing of É
      {"t", "Fin de QSO", TemplateGroup::End},
      {"t", "FIN DE QSO", TemplateGroup::End},
      {"t", "Infos station", TemplateGroup::Info},
      {"t", "CQ 73", TemplateGroup::End},
      {"t", "Mon QSO", TemplateGroup::Reply},
      {"20250314-071502-123456789-0073", "Appel CQ", TemplateGroup::End},  // the id's digits count too
      {"20250314-071502-123456789-0001", "Appel CQ", TemplateGroup::Cq},
      {"t", "", TemplateGroup::Info},
  };
  for (const Case& c : cases) EXPECT_EQ(guess_template_group(c.id, c.name), c.group) << c.id << " " << c.name;
}

TEST(TemplateLists, RemoveByIdAndDeepCopies) {
  auto list = sstv_composer::builtin_templates();
  list.push_back(list[2]);  // a second "73"
  // Both entries with the id go: ten entries become eight, and the rest keep their order, so sat
  // moves from index 3 to 2.
  remove_templates_with_id(list, "73");
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[1].id, "qso");
  EXPECT_EQ(list[2].id, "sat");
  remove_templates_with_id(list, "QSO");  // exact bytes
  EXPECT_EQ(list.size(), 8u);

  records::Template t = sstv_composer::builtin_templates().back();
  t.cliparts.push_back({"étoile", {1, 2, 3}, 0.1f, 0.1f, 0.2f, 0.2f});
  t.layers[0].style.fill = {{1, 2, 3}};
  auto frames = clone_picture_frames(t.frames);
  auto banners = clone_banners(t.banners);
  auto layers = clone_text_layers(t.layers);
  auto cliparts = clone_cliparts(t.cliparts);
  EXPECT_EQ(frames, t.frames);
  EXPECT_EQ(banners, t.banners);
  EXPECT_EQ(layers, t.layers);
  EXPECT_EQ(cliparts, t.cliparts);
  // Equality alone would also hold for copies sharing storage; writing into the inner lists and
  // then reading the original shows that these copies own their data.
  layers[0].style.fill[0][0] = 9;
  cliparts[0].png[0] = 9;
  banners[0].text = "autre";
  EXPECT_EQ(t.layers[0].style.fill[0][0], 1);
  EXPECT_EQ(t.cliparts[0].png[0], 1);
  EXPECT_EQ(t.banners[0].text, "{CALL} de {MYCALL}");
}

// Each test gets its own library under a temporary folder, a GUI context for textures and a
// composer. The tests call save_template and then check its effects in three places: the list in
// memory, the editor's state and the files on disk.
class TemplateStore : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    lib_ = open_library(dir_ / "donnees");
  }
  fs::path folder() const { return lib_.data_dir / "template"; }
  std::size_t count(const std::string& id) const {
    return std::count_if(lib_.templates.begin(), lib_.templates.end(), [&](const auto& t) { return t.id == id; });
  }
  std::size_t pngs_in_backgrounds() const {
    return std::distance(fs::directory_iterator(lib_.data_dir / "backgrounds"), fs::directory_iterator());
  }
  // Declared before lib_ so that it is destroyed after it: lib_.textures holds textures uploaded
  // through this context.
  Gui gui_;
  LibraryState lib_;
  // A freshly opened composer edits the built-in cq, which the tests rely on for ids and file
  // names.
  sstv_composer::ComposerState composer_ = sstv_composer::open_composer();
};

TEST_F(TemplateStore, SavingABuiltInInPlaceReplacesItAfterAReload) {
  composer_.editor_template.name = "Mon appel";
  composer_.editor_changed = true;
  // Two textures keyed by the cq template and one unrelated picture: saving has to drop the first
  // two and keep rx-1.
  lib_.textures.emplace("template-cq", upload_texture(gui_.context, "template-cq", pattern(1, 1)));
  lib_.textures.emplace("overlay-cq", upload_texture(gui_.context, "overlay-cq", pattern(1, 1)));
  lib_.textures.emplace("rx-1", upload_texture(gui_.context, "rx-1", pattern(1, 1)));
  // The last argument chooses the mode: false saves under the current id, true makes a copy.
  ASSERT_TRUE(sstv_composer::save_template(composer_, lib_, false));
  EXPECT_FALSE(composer_.editor_changed);
  EXPECT_EQ(composer_.editor_template.id, "cq");
  EXPECT_EQ(count("cq"), 1u);
  EXPECT_EQ(lib_.templates.back().name, "Mon appel") << "appended, sorted only by the next reload";
  EXPECT_EQ(lib_.textures.size(), 1u);
  EXPECT_TRUE(lib_.textures.contains("rx-1"));
  EXPECT_EQ(gui_.textures.live(), 1u);
  auto on_disk = records::read_template_map(read(folder() / "cq.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, composer_.editor_template);

  // The built-in cq and the saved cq.json share an id; after a reload only the saved one may be
  // listed.
  reload_library(lib_);
  EXPECT_EQ(count("cq"), 1u);
  const auto cq =
      std::find_if(lib_.templates.begin(), lib_.templates.end(), [](const auto& t) { return t.id == "cq"; });
  EXPECT_EQ(cq->name, "Mon appel");
}

TEST_F(TemplateStore, CopiesGetNewIdsAndNames) {
  ASSERT_TRUE(sstv_composer::save_template(composer_, lib_, true));
  const std::string first = composer_.editor_template.id;
  EXPECT_NE(first, "cq");
  EXPECT_EQ(composer_.editor_template.name, "Appel CQ (copie)");
  // The editor now holds the first copy, so this one is a copy of a copy and the suffix is added
  // again.
  ASSERT_TRUE(sstv_composer::save_template(composer_, lib_, true));
  EXPECT_NE(composer_.editor_template.id, first);
  EXPECT_EQ(composer_.editor_template.name, "Appel CQ (copie) (copie)");
  EXPECT_TRUE(fs::exists(folder() / (first + ".json")));
  EXPECT_TRUE(fs::exists(folder() / (composer_.editor_template.id + ".json")));
  EXPECT_EQ(count("cq"), 1u);
  EXPECT_EQ(lib_.templates.size(), 11u);
}

TEST_F(TemplateStore, SavingARetiredTemplateBringsItBack) {
  // Retiring takes cq out of the list, but the editor keeps its own copy, which is what the save
  // writes back.
  ASSERT_TRUE(retire_with_marker(lib_, "template", "cq"));
  EXPECT_EQ(count("cq"), 0u);
  ASSERT_TRUE(sstv_composer::save_template(composer_, lib_, false));
  // The save clears the marker, and the reload confirms the return from the files.
  EXPECT_FALSE(fs::exists(folder() / "cq.removed"));
  reload_library(lib_);
  EXPECT_EQ(count("cq"), 1u);
}

TEST_F(TemplateStore, TheEditorsPhotoIsWrittenOnce) {
  sstv_composer::set_send_background(composer_, pattern(8, 6));
  ASSERT_TRUE(sstv_composer::save_template(composer_, lib_, false));
  ASSERT_TRUE(composer_.editor_template.background);
  const std::string name = *composer_.editor_template.background;
  EXPECT_TRUE(name.ends_with(".png"));
  EXPECT_EQ(load_image_rgb(lib_.data_dir / "backgrounds" / name), pattern(8, 6));
  EXPECT_EQ(records::read_template_map(read(folder() / "cq.json"))->background, name);
  // The photo is still set in the editor, yet the second save reuses the stored file: same name,
  // one file in the folder.
  ASSERT_TRUE(sstv_composer::save_template(composer_, lib_, false));
  EXPECT_EQ(composer_.editor_template.background, name);
  EXPECT_EQ(pngs_in_backgrounds(), 1u);
}

TEST_F(TemplateStore, FailuresLeaveTheListAndTheEditorAsTheyWere) {
  composer_.editor_changed = true;
  const auto templates = lib_.templates;
  const auto editor = composer_.editor_template;

  // "backgrounds" blocked by a file: the photo cannot be written.
  sstv_composer::set_send_background(composer_, pattern(2, 2));
  // With a plain file where the folder was, any path below it fails with ENOTDIR.
  fs::remove_all(lib_.data_dir / "backgrounds");
  write(lib_.data_dir / "backgrounds", "x");
  // A copy is asked for, so the checks also show that no new id or list entry outlives the
  // failure.
  auto r = sstv_composer::save_template(composer_, lib_, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core::errno_text(ENOTDIR));
  EXPECT_EQ(lib_.templates, templates);
  EXPECT_TRUE(composer_.editor_changed);
  EXPECT_EQ(composer_.editor_template.id, "cq");

  // The template file cannot be written.
  composer_.editor_background.reset();
  // The photo is dropped first, or the blocked backgrounds folder would fail the save again. A
  // directory sitting at the temporary name makes opening it for writing fail with EISDIR.
  fs::create_directories(folder() / "cq.json.new");
  r = sstv_composer::save_template(composer_, lib_, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core::errno_text(EISDIR));
  EXPECT_EQ(lib_.templates, templates);
  EXPECT_TRUE(composer_.editor_changed);

  // "template" itself blocked.
  fs::remove_all(folder());
  write(folder(), "x");
  r = sstv_composer::save_template(composer_, lib_, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), core::errno_text(ENOTDIR));
  EXPECT_EQ(lib_.templates, templates);
}

}  // namespace
