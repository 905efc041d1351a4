// The pass variables {SAT}, {ORBIT} and {ELEV}: their source (the OM's picture, else the pass
// context), their texts, and a new render only when they change.
#include <gtest/gtest.h>

#include <limits>

#include "composer/sstv_composer.hpp"
#include "library/pass_variables.hpp"
#include "library_fixture.hpp"
#include "workbench/sstv_qso.hpp"

namespace {

using namespace sstv_library;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

records::PassLink pass(std::string sat, std::uint64_t orbit, double start, double end) {
  return records::PassLink{std::move(sat), 25544, orbit, start, end, "Passages/p.wav"};
}

TEST(PassVariables, TextsOfAPass) {
  struct Case {
    double start, end;
    const char* elev;
  };
  for (const Case c : {Case{12.4, 38.6, "39°"}, Case{90.0, 10.0, "90°"}, Case{kNaN, 25.2, "25°"}, Case{7.2, kNaN, "7°"},
                       Case{kNaN, kNaN, ""}, Case{0.0, 0.0, "0°"}}) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.end);
    const auto t = pass_texts(pass("ISS", 47812, c.start, c.end));
    EXPECT_EQ(t.sat, "ISS");
    EXPECT_EQ(t.orbit, "47812");
    EXPECT_EQ(t.elev, c.elev);
  }
}

TEST(PassVariables, TheOmsPictureComesFirstThenThePassContext) {
  Library lib;
  sstv_composer::ComposerState composer;
  sstv_qso::QsoContext qso;
  records::Entry with_pass = library_test::sidecar("rx-pass");
  with_pass.pass = pass("ISS", 47812, 12.4, 38.6);
  lib.entries = {library_test::sidecar("rx-plain"), with_pass};
  qso.pass_context = pass("METEOR-M2 3", 1201, 20.0, 61.0);
  auto& c = qso.current_contact;
  const auto texts = [&] { return PassTexts{c.sat, c.orbit, c.elev}; };

  composer.correspondent_picture = {"rx-pass", library_test::pattern(2, 2)};
  sstv_qso::refresh_pass_variables(qso, lib, composer);
  EXPECT_EQ(texts(), (PassTexts{"ISS", "47812", "39°"}));

  composer.correspondent_picture = {"rx-plain", library_test::pattern(2, 2)};
  sstv_qso::refresh_pass_variables(qso, lib, composer);
  EXPECT_EQ(texts(), (PassTexts{"METEOR-M2 3", "1201", "61°"}));

  // Unchanged texts: no new render.
  composer.preview_stamp = "rendu";
  sstv_qso::refresh_pass_variables(qso, lib, composer);
  EXPECT_EQ(composer.preview_stamp, "rendu");

  qso.pass_context.reset();
  sstv_qso::refresh_pass_variables(qso, lib, composer);
  EXPECT_EQ(texts(), PassTexts{});
  EXPECT_EQ(composer.preview_stamp, "");

  // A chosen picture that is no longer in the gallery gives way to the pass context.
  composer.correspondent_picture = {"rx-gone", library_test::pattern(2, 2)};
  qso.pass_context = pass("SO-50", 9, 5.0, 5.5);
  sstv_qso::refresh_pass_variables(qso, lib, composer);
  EXPECT_EQ(texts(), (PassTexts{"SO-50", "9", "6°"}));
}

}  // namespace
