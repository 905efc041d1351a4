// The pass variables {SAT}, {ORBIT} and {ELEV}: their source (the OM's picture, else the pass
// context), their texts, and a new render only when they change.
#include <gtest/gtest.h>

#include <limits>

#include "library/pass_variables.hpp"
#include "library_fixture.hpp"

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
  records::Entry with_pass = library_test::sidecar("rx-pass");
  with_pass.pass = pass("ISS", 47812, 12.4, 38.6);
  lib.entries = {library_test::sidecar("rx-plain"), with_pass};
  lib.pass_context = pass("METEOR-M2 3", 1201, 20.0, 61.0);
  auto& c = lib.current_contact;
  const auto texts = [&] { return PassTexts{c.sat, c.orbit, c.elev}; };

  lib.composer.correspondent_picture = {"rx-pass", library_test::pattern(2, 2)};
  refresh_pass_variables(lib);
  EXPECT_EQ(texts(), (PassTexts{"ISS", "47812", "39°"}));

  lib.composer.correspondent_picture = {"rx-plain", library_test::pattern(2, 2)};
  refresh_pass_variables(lib);
  EXPECT_EQ(texts(), (PassTexts{"METEOR-M2 3", "1201", "61°"}));

  // Unchanged texts: no new render.
  lib.composer.preview_stamp = "rendu";
  refresh_pass_variables(lib);
  EXPECT_EQ(lib.composer.preview_stamp, "rendu");

  lib.pass_context.reset();
  refresh_pass_variables(lib);
  EXPECT_EQ(texts(), PassTexts{});
  EXPECT_EQ(lib.composer.preview_stamp, "");

  // A chosen picture that is no longer in the gallery gives way to the pass context.
  lib.composer.correspondent_picture = {"rx-gone", library_test::pattern(2, 2)};
  lib.pass_context = pass("SO-50", 9, 5.0, 5.5);
  refresh_pass_variables(lib);
  EXPECT_EQ(texts(), (PassTexts{"SO-50", "9", "6°"}));
}

}  // namespace
