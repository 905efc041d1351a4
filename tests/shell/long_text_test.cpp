// Texts of any length from the profile or the journal reach the window shortened, never the record:
// a profile with a megabyte in every text field starts, draws every page, and saves itself unchanged.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_harness.hpp"
#include "profile/profile_store.hpp"
#include "profile/station_json.hpp"
#include "profile/station_value.hpp"
#include "profile/station_write.hpp"
#include "shell/station_app.hpp"
#include "support/process.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;

namespace {

// Every string of the tree that the profile reader takes whatever its content (names of choices
// such as log targets are left alone) set to `text`.
station::Value fill_free_texts(station::Value tree, const std::string& text) {
  std::vector<station::Value::json_pointer> leaves;
  const auto flat = tree.flatten();
  for (const auto& [path, value] : flat.items())
    if (value.is_string()) leaves.emplace_back(path);
  for (const auto& leaf : leaves) {
    auto trial = tree;
    trial[leaf] = "x";
    if (station::station_from_value(trial)) tree[leaf] = text;
  }
  return tree;
}

// Every index of every command of the last frame addresses a vertex of its list: nothing wrapped
// past the 16-bit index range.
void expect_indices_in_range() {
  const ImDrawData* d = ImGui::GetDrawData();
  ASSERT_TRUE(d);
  for (int l = 0; l < d->CmdListsCount; ++l) {
    const ImDrawList* list = d->CmdLists[l];
    for (const auto& cmd : list->CmdBuffer) {
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        const unsigned vertex = cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
        ASSERT_LT(vertex, static_cast<unsigned>(list->VtxBuffer.Size)) << "liste " << l;
      }
    }
  }
}

}  // namespace

TEST(LongTexts, MegabyteInEveryTextFieldStartsDrawsEveryPageAndSavesUnchanged) {
  const fs::path dir = test_support::make_temp_dir("quelmar-long");
  // Words of a few letters: wrapped labels would give one glyph quad per letter.
  std::string big;
  while (big.size() < 1'000'000) big += "F4ABC/P ";
  auto tree = fill_free_texts(station::station_to_value(station::default_station()), big);
  tree["iss_437"] = true;
  auto profile = station::station_from_value(tree);
  ASSERT_TRUE(profile);
  ASSERT_EQ(profile->callsign, big);
  const std::string stored = station::station_json(*profile);
  {
    Storage s(dir / "ui-state.ron");
    s.set_string(kStationKey, stored);
    s.flush();
  }
  for (const ImVec2 size : {ImVec2(1360, 900), ImVec2(1000, 700)}) {
    frames::AppHarness a;
    a.start_app(dir / "ui-state.ron", size);
    auto& gui = a.gui_;
    auto& app = a.app_;
    ASSERT_EQ(app->status.text(), "Profil chargé");
    const station::Station before = app->station;
    app->journal.push(big);
    app->status.set(big);
    for (const auto& entry : NAV_PAGES) {
      app->page = entry.page;
      a.frames(2);
      SCOPED_TRACE(entry.label);
      expect_indices_in_range();
      // The callsign is shown, shortened, inside the navigation column.
      bool shown = false;
      for (const auto& [text, rect] : ui::probe::all_last_frame()) {
        if (text.starts_with("F4ABC/P F4ABC/P") && text.size() < 4096 && text.ends_with("…")) shown = true;
        EXPECT_LE(text.size(), 4096u) << "texte non raccourci";
      }
      EXPECT_TRUE(shown);
    }
    ASSERT_TRUE(app->save_profile(*gui->storage));
    gui->storage->flush();
    gui->storage->wait_idle();
    EXPECT_TRUE(app->station == before) << "l’enregistrement reste entier";
    Storage reread(dir / "ui-state.ron");
    const auto saved = reread.get_string(kStationKey);
    ASSERT_TRUE(saved);
    const auto loaded = station::load_profile(*saved, *app->vault);
    ASSERT_TRUE(loaded.readable);
    EXPECT_TRUE(loaded.station == before) << "l’enregistrement relu reste entier";
  }
  fs::remove_all(dir);
}
