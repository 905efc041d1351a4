// The main window's three panels in headless frames: navigation by pills, page headings, the profile
// box, the journal page and the overlap of what each page draws.
#include <gtest/gtest.h>

#include <set>

#include <imgui_internal.h>

#include "shell/navigation.hpp"
#include "shell/page_router.hpp"
#include "shell/window_layout.hpp"
#include "ui/frame_harness.hpp"

using namespace ui;

using namespace quelmar;
using namespace quelmar::main;

namespace {

struct Station {
  Page page = Page::Overview;
  ::station::Station profile;
  StatusLine status;
  EventJournal journal;
  bool save_request = false;
  std::optional<std::uint64_t> last_frequency;
  int readout_draws = 0;
  bool sstv_jump = false;
  bool again = false;  // the last frame asked for another one at once
  std::string pass_alert;

  explicit Station(ImVec2 size = ImVec2(1360, 900)) : h(size) {
    for (Page p : {Page::SstvWorkshop, Page::WeatherWorkshop, Page::DrmWorkshop, Page::TurboWorkshop})
      panels.add({.page = p, .slot = std::string(ui::slots::kRigReadout), .draw = [this](GuiContext&) {
                    ++readout_draws;
                    label("readout");
                  }});
  }
  frames::Harness h;
  ui::PanelRegistry panels;

  // One frame as the per-frame update draws it: the accent is taken before the panels.
  void frame() {
    save_request = false;
    h.frame([&] {
      WindowView view{
          .page = page, .station = profile, .status = status, .journal = journal, .save_request = save_request};
      view.accent = page_accent_of(page);
      view.last_frequency = last_frequency;
      view.sstv_jump = sstv_jump;
      view.pass_alert = pass_alert;
      view.ctx = &h.context();
      view.panels = &panels;
      again = draw_window(view);
    });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  bool click(std::string_view label, const std::function<void()>& on_release = {}, std::size_t index = 0) {
    return h.click_label(label, [&] { frame(); }, on_release, index);
  }
};

// Whether `label` was drawn in the central panel in the last frame.
bool in_central(std::string_view label) {
  for (std::size_t i = 0; i < probe::count(label); ++i)
    if (probe::find(label, i)->min.x >= kMetrics.navigation_width) return true;
  return false;
}

bool overlaps(const probe::Rect& a, const probe::Rect& b) {
  return a.min.x < b.max.x - 0.5f && b.min.x < a.max.x - 0.5f && a.min.y < b.max.y - 0.5f && b.min.y < a.max.y - 0.5f;
}

struct Heading {
  Page page;
  const char* kicker;
  const char* title;
};
const Heading kHeadings[] = {
    {Page::Overview, "CENTRE DE CONTRÔLE", "Votre station, en un regard"},
    {Page::Satellites, "SUIVI ORBITAL", "Satellites & Doppler"},
    {Page::MyStation, "PROFIL OPÉRATEUR", "Ma station"},
    {Page::RadioAudio, "MATÉRIEL", "Radio & audio"},
    {Page::WeatherWorkshop, "SATELLITES MÉTÉO", "Atelier météo sat"},
    {Page::Journal, "DIAGNOSTIC", "Journal de station"},
};

}  // namespace

TEST(Navigation, PillsInTableOrderEachSwitchesItsPage) {
  Station s;
  s.frames(3);
  // The brand row above the pills: the 46 × 46 logo and the word mark beside it.
  const auto logo = probe::find("##logo"), mark = probe::find("Quelmar"), sub = probe::find("GROUND STATION");
  ASSERT_TRUE(logo && mark && sub);
  EXPECT_FLOAT_EQ(logo->width(), 46);
  EXPECT_FLOAT_EQ(logo->height(), 46);
  EXPECT_LT(logo->max.x, mark->min.x);
  EXPECT_LT(mark->max.y, sub->min.y);
  EXPECT_NEAR(logo->min.x, kMetrics.navigation.left, 0.5);
  float previous_bottom = std::max(logo->max.y, sub->max.y) + 26;
  for (const auto& entry : NAV_PAGES) {
    const auto r = probe::find(entry.label);
    ASSERT_TRUE(r) << entry.label;
    EXPECT_FLOAT_EQ(r->width(), 194);
    EXPECT_FLOAT_EQ(r->height(), 42);
    EXPECT_GE(r->min.y, previous_bottom) << entry.label;
    EXPECT_LT(r->max.x, kMetrics.navigation_width) << entry.label;
    previous_bottom = r->max.y;
  }
  for (const auto& entry : NAV_PAGES) {
    const std::string label(entry.label);
    ASSERT_TRUE(s.click(label, [&] { EXPECT_EQ(s.page, entry.page) << label; })) << label;
    s.frame();
    // Its pill is drawn selected in its own accent: the fill at alpha 60.
    EXPECT_TRUE(frames::Harness::drew_colour(translucent(entry.accent, 60))) << label;
  }
}

TEST(Navigation, TheClickTakesEffectWithinTheFrame) {
  // From the journal (last pill) to the overview (first pill): in the click's frame the overview pill
  // was already drawn unselected and the journal pill, drawn after the change, unselected too.
  Station s;
  s.page = Page::Journal;
  s.frames(3);
  s.click("Vue d’ensemble", [&] {
    EXPECT_EQ(s.page, Page::Overview);
    EXPECT_FALSE(frames::Harness::drew_colour(translucent(page_accent_of(Page::Journal), 60)));
    EXPECT_FALSE(frames::Harness::drew_colour(translucent(page_accent_of(Page::Overview), 60)));
    // The central panel, drawn after the navigation, already shows the new page.
    EXPECT_TRUE(probe::find("CENTRE DE CONTRÔLE"));
    EXPECT_FALSE(probe::find("DIAGNOSTIC"));
  });
  s.frame();
  EXPECT_TRUE(frames::Harness::drew_colour(translucent(page_accent_of(Page::Overview), 60)));

  // From the overview to the journal: the overview pill, drawn before the click took effect, is still
  // selected in that frame.
  s.click("Journal", [&] {
    EXPECT_EQ(s.page, Page::Journal);
    EXPECT_TRUE(frames::Harness::drew_colour(translucent(page_accent_of(Page::Overview), 60)));
    EXPECT_FALSE(frames::Harness::drew_colour(translucent(page_accent_of(Page::Journal), 60)));
  });
}

TEST(Navigation, ClickingTheShownPageChangesNothing) {
  Station s;
  s.page = Page::RadioAudio;
  s.frames(3);
  ASSERT_TRUE(s.click("Radio & audio", [&] { EXPECT_EQ(s.page, Page::RadioAudio); }));
  EXPECT_TRUE(probe::find("MATÉRIEL"));
}

TEST(Pages, EachPageShowsItsHeadingAndTheWorkshopsNone) {
  for (const auto& h : kHeadings) {
    Station s;
    s.page = h.page;
    s.frames(2);
    EXPECT_TRUE(in_central(h.kicker)) << h.kicker;
    EXPECT_TRUE(in_central(h.title)) << h.title;
    // The kicker is drawn in the page accent: the heading rule's first segment in that colour.
    EXPECT_TRUE(frames::Harness::drew_colour(translucent(page_accent_of(h.page), 230))) << h.kicker;
  }
  for (const Page p : {Page::SstvWorkshop, Page::DrmWorkshop, Page::TurboWorkshop}) {
    Station s;
    s.page = p;
    s.frames(2);
    EXPECT_FALSE(probe::find("##heading-rule")) << static_cast<int>(p);
    // Cards in the page accent all the same.
    EXPECT_TRUE(frames::Harness::drew_colour(page_accent_of(p))) << static_cast<int>(p);
  }
  {
    Station s;
    s.page = Page::MyStation;
    s.frames(2);
    EXPECT_TRUE(probe::find("Vos réglages sont conservés pour votre compte Linux."));
    // The nine cards, in order.
    float y = 0;
    for (const char* heading :
         {"Identité & position", "Affichage", "Logs", "Dossier des données", "Alertes de passage", "Mises à jour",
          "Recherche des correspondants (QRZ.com…)", "Tracker Morvo", "Notifications hors de l’application"}) {
      const auto r = probe::find(heading);
      ASSERT_TRUE(r) << heading;
      EXPECT_GT(r->min.y, y) << heading;
      y = r->min.y;
    }
  }
}

TEST(Pages, AValueOutsideTheTableIsTheJournalWithTheDefaultAccent) {
  Station s;
  s.page = static_cast<Page>(42);
  s.journal.push("ligne");
  s.frames(2);
  EXPECT_TRUE(probe::find("DIAGNOSTIC"));
  EXPECT_TRUE(probe::find("ligne"));
  EXPECT_EQ(page_accent_of(s.page), IM_COL32(70, 211, 211, 255));
  EXPECT_TRUE(frames::Harness::drew_colour(translucent(IM_COL32(70, 211, 211, 255), 230)));
  EXPECT_FALSE(s.readout_draws);
}

TEST(Pages, JournalListsEveryLineOldestFirstAndNothingWhenEmpty) {
  {
    Station s;
    s.page = Page::Journal;
    s.frames(2);
    const auto rule = probe::find("##heading-rule");
    ASSERT_TRUE(rule);
    // Nothing in the central panel below the heading.
    for (const auto& [label, rect] : probe::all_last_frame())
      EXPECT_FALSE(rect.min.x >= kMetrics.navigation_width && rect.min.y > rule->max.y) << label;
  }
  Station s;
  s.page = Page::Journal;
  s.status.set("Profil chargé");
  const std::vector<std::string> lines = {"Quelmar 0.47.0 • Initialisation. Aucune liaison radio ouverte.",
                                          "Détection : 2 entrées, 1 sorties, 0 ports série", "",
                                          "Doppler : ligne\nsur deux lignes"};
  for (const auto& l : lines) s.journal.push(l);
  s.frames(2);
  float y = probe::find("##heading-rule")->max.y;
  for (const auto& l : lines) {
    const auto r = probe::find(l);
    ASSERT_TRUE(r) << l;
    EXPECT_GT(r->min.y, y) << l;
    y = r->min.y;
  }
  EXPECT_GT(probe::find(lines[3])->height(), probe::find(lines[1])->height());  // the line break is kept
}

// A card registered by a subsystem for a card page, under a heading the page does not list, comes
// after the page's fixed cards in a card of its own; one registered at a fixed heading fills that card.
TEST(Pages, ARegisteredCardIsDrawnOnItsPageAfterTheFixedOnes) {
  for (const Page p : {Page::MyStation, Page::RadioAudio}) {
    Station s;
    s.page = p;
    int added = 0, filled = 0;
    s.panels.add({.page = p, .slot = "Carte ajoutée", .draw = [&](GuiContext&) {
                    ++added;
                    label("Contenu ajouté");
                  }});
    const std::string_view fixed = p == Page::MyStation ? "Affichage" : "Cartes son";
    // What the page's last fixed card shows.
    const std::string_view last = p == Page::MyStation ? "Notifications hors de l’application" : "Contenu fixe";
    s.panels.add({.page = p, .slot = std::string(fixed), .draw = [&](GuiContext&) {
                    ++filled;
                    label("Contenu fixe");
                  }});
    s.panels.add({.page = Page::Overview, .slot = "Ailleurs", .draw = [](GuiContext&) { label("Autre page"); }});
    s.frames(2);
    EXPECT_EQ(added, 2) << static_cast<int>(p);
    EXPECT_EQ(filled, 2) << static_cast<int>(p);
    EXPECT_EQ(probe::count("Contenu ajouté"), 1u);
    EXPECT_EQ(probe::count("Contenu fixe"), 1u);
    EXPECT_FALSE(probe::find(fixed)) << "the panel draws in place of the heading";
    EXPECT_FALSE(probe::find("Autre page"));
    const auto own = probe::find("Contenu ajouté");
    ASSERT_TRUE(own);
    EXPECT_TRUE(in_central("Contenu ajouté"));
    const auto previous = probe::find(last);
    ASSERT_TRUE(previous) << last;
    EXPECT_GT(own->min.y, previous->max.y) << static_cast<int>(p);
  }
}

TEST(Pages, RigReadoutOnlyOnTheFourWorkshops) {
  for (int v = 0; v <= 8; ++v) {
    const Page p = static_cast<Page>(v);
    Station s;
    s.page = p;
    s.frames(2);
    EXPECT_EQ(s.readout_draws > 0, has_rig_readout(p)) << v;
  }
  EXPECT_TRUE(has_rig_readout(Page::SstvWorkshop));
  EXPECT_TRUE(has_rig_readout(Page::WeatherWorkshop));
  EXPECT_TRUE(has_rig_readout(Page::DrmWorkshop));
  EXPECT_TRUE(has_rig_readout(Page::TurboWorkshop));
}

TEST(Pages, SstvHeaderLayoutWidths) {
  struct Case {
    float width;
    bool wide;
    float column;
  };
  for (const auto& c : {Case{1100, true, 462}, Case{1099.9f, false, 461.958f}, Case{900, false, 420},
                        Case{1300, true, 546}, Case{680 / 0.42f, true, 680}, Case{2400, true, 680}}) {
    EXPECT_EQ(sstv_header_is_wide(c.width), c.wide) << c.width;
    EXPECT_NEAR(sstv_receive_column_width(c.width), c.column, 0.01) << c.width;
  }
}

TEST(ProfileBox, CallsignSaveButtonAndPlatformLineAtTheBottom) {
  Station s;
  s.frames(3);
  const auto button = probe::find(kSaveProfileButton);
  const auto empty = probe::find("Indicatif à renseigner");
  const auto platform = probe::find("Interface native • Linux");
  ASSERT_TRUE(button && empty && platform);
  EXPECT_LT(button->max.y, empty->min.y);
  EXPECT_LT(empty->max.y, platform->min.y);
  EXPECT_NEAR(platform->max.y, 900 - 20, 0.5);
  // Below the tracker button, which is 194 × 36.
  const auto tracker = probe::find(kTrackerButton);
  ASSERT_TRUE(tracker);
  EXPECT_FLOAT_EQ(tracker->width(), 194);
  EXPECT_FLOAT_EQ(tracker->height(), 36);
  EXPECT_LT(tracker->max.y, button->min.y);

  s.profile.callsign = "f4abc/p";
  s.frame();
  EXPECT_TRUE(probe::find("f4abc/p"));
  EXPECT_FALSE(s.save_request);
  bool saved = false;
  s.click(kSaveProfileButton, [&] { saved = s.save_request; });
  EXPECT_TRUE(saved);
  EXPECT_EQ(profile_callsign_line(""), "Indicatif à renseigner");
}

TEST(TopBar, TitleBlockWithAndWithoutAFrequency) {
  Station s;
  s.status.set("Profil chargé");
  s.frames(2);
  ASSERT_TRUE(probe::find("Quelmar 0.47.0"));
  ASSERT_TRUE(probe::find("Profil chargé"));
  // No reading: the dot in the page accent, no frequency.
  EXPECT_TRUE(frames::Harness::drew_colour(translucent(page_accent_of(Page::Overview), 90)));
  EXPECT_FALSE(frames::Harness::drew_colour(translucent(IM_COL32(110, 212, 126, 255), 90)));
  s.last_frequency = 437'800'000;
  s.frames(2);
  const auto freq = probe::find("437,800000 MHz");
  ASSERT_TRUE(freq);
  EXPECT_TRUE(frames::Harness::drew_colour(translucent(IM_COL32(110, 212, 126, 255), 90)));
  const auto name = probe::find("Quelmar 0.47.0"), status = probe::find("Profil chargé");
  EXPECT_LT(name->max.x, freq->min.x);
  EXPECT_LT(freq->max.x, status->min.x);
  // Everything of the top bar above the navigation and the central panel.
  EXPECT_LT(status->max.y, probe::find("Vue d’ensemble")->min.y);
}

TEST(Layout, NothingOverlapsOnAnyPageAtTheWindowSizes) {
  // The window's sizes in points at their automatic zoom: 1000 × 700 at 0.7, 1360 × 900 at 0.9.
  for (const ImVec2 size : {ImVec2(1000 / 0.7f, 700 / 0.7f), ImVec2(1360 / 0.9f, 900 / 0.9f)}) {
    for (int v = 0; v <= 8; ++v) {
      Station s(size);
      s.page = static_cast<Page>(v);
      s.journal.push("Quelmar 0.47.0 • Initialisation. Aucune liaison radio ouverte.");
      s.status.set("Station à configurer");
      probe::clear();
      s.frames(3);
      // Every labelled item of the last frame: texts and controls must not overlap one another, cards
      // must not overlap one another, and a text is either wholly inside a card or outside all cards.
      std::vector<std::pair<std::string, probe::Rect>> items, cards;
      for (auto& [label, rect] : probe::all_last_frame()) {
        if (label == "##card")
          cards.emplace_back(label, rect);
        else
          items.emplace_back(label, rect);
      }
      ASSERT_FALSE(items.empty());
      for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& [la, a] = items[i];
        EXPECT_LE(a.max.x, size.x + 0.5f) << la << " @" << size.x;
        // The central panel scrolls; the navigation column must hold everything.
        if (a.min.x < kMetrics.navigation_width) {
          EXPECT_LE(a.max.y, size.y + 0.5f) << la << " @" << size.x;
        }
        for (std::size_t j = i + 1; j < items.size(); ++j) {
          const auto& [lb, b] = items[j];
          EXPECT_FALSE(overlaps(a, b)) << "« " << la << " » / « " << lb << " » page " << v << " @" << size.x;
        }
        for (const auto& [_, c] : cards) {
          const bool inside = a.min.x >= c.min.x && a.max.x <= c.max.x && a.min.y >= c.min.y && a.max.y <= c.max.y;
          EXPECT_TRUE(inside || !overlaps(a, c))
              << "« " << la << " » déborde de sa carte, page " << v << " @" << size.x;
        }
      }
      for (std::size_t i = 0; i < cards.size(); ++i)
        for (std::size_t j = i + 1; j < cards.size(); ++j)
          EXPECT_FALSE(overlaps(cards[i].second, cards[j].second)) << "cartes " << i << "/" << j << " page " << v;
    }
  }
}

TEST(Pages, ScrollKeptFromFrameToFrameAndForcedToTheTopByTheJump) {
  Station s;
  s.page = Page::Journal;
  for (int i = 0; i < 150; ++i) s.journal.push("ligne " + std::to_string(i));
  s.frames(2);
  const float top = probe::find("ligne 0")->min.y;
  frames::wheel(ImVec2(700, 500), -20, [&] { s.frame(); });
  s.frames(2);
  ASSERT_TRUE(probe::find("ligne 0"));
  const float scrolled = probe::find("ligne 0")->min.y;
  EXPECT_LT(scrolled, top - 100);
  // Further frames keep the place.
  s.frames(2);
  EXPECT_FLOAT_EQ(probe::find("ligne 0")->min.y, scrolled);
  // The jump shows the page from its top in the jump's own frame, and the top stays.
  s.sstv_jump = true;
  s.frame();
  ASSERT_TRUE(probe::find("ligne 0"));
  EXPECT_FLOAT_EQ(probe::find("ligne 0")->min.y, top);
  s.sstv_jump = false;
  s.frame();
  EXPECT_FLOAT_EQ(probe::find("ligne 0")->min.y, top);
}

TEST(Layout, TheTopBarSettlesWithinAFrameAndSaysSo) {
  Station s;
  s.frame();
  EXPECT_TRUE(s.again);  // the bar's first frame cannot know its height
  int extra = 0;
  while (s.again && extra < 3) {
    s.frame();
    ++extra;
  }
  EXPECT_FALSE(s.again);
  EXPECT_LE(extra, 2);
  const float nav_top = probe::find("Vue d’ensemble")->min.y;
  s.frames(3);
  EXPECT_FALSE(s.again);
  EXPECT_FLOAT_EQ(probe::find("Vue d’ensemble")->min.y, nav_top);
  // A new status text keeps the height; a pass alert adds a line: the bar grows and asks for one
  // more frame, after which the navigation starts lower.
  s.status.set("Profil chargé");
  s.frame();
  EXPECT_FALSE(s.again);
  s.pass_alert = "Passage ISS dans 4 min";
  s.frame();
  EXPECT_TRUE(s.again);
  s.frame();
  s.frame();
  EXPECT_FALSE(s.again);
  const auto alert = probe::find("Passage ISS dans 4 min");
  ASSERT_TRUE(alert);
  EXPECT_GT(probe::find("Vue d’ensemble")->min.y, nav_top);
  EXPECT_LT(alert->max.y, probe::find("Quelmar 0.47.0")->min.y);
}

TEST(Layout, SpacesOfTheNavigationColumnAndThePages) {
  const float spacing = [] {
    frames::Harness probe_style;
    return ImGui::GetStyle().ItemSpacing.y;
  }();
  Station s;
  s.page = Page::MyStation;
  s.frames(3);
  const ImGuiWindow* nav = ImGui::FindWindowByName("##navigation");
  const ImGuiWindow* central = ImGui::FindWindowByName("##central");
  ASSERT_TRUE(nav && central);
  const auto logo = probe::find("##logo"), mark = probe::find("Quelmar"), sub = probe::find("GROUND STATION");
  const auto first_pill = probe::find(NAV_PAGES.front().label), last_pill = probe::find(NAV_PAGES.back().label);
  const auto tracker = probe::find(kTrackerButton), kicker = probe::find("PROFIL OPÉRATEUR");
  ASSERT_TRUE(logo && mark && sub && first_pill && last_pill && tracker && kicker);
  const ImGuiWindow* top = ImGui::FindWindowByName("##top-bar");
  const auto name = probe::find("Quelmar 0.47.0");
  ASSERT_TRUE(top && name);
  std::vector<probe::Rect> cards;
  for (std::size_t i = 0; i < probe::count("##card"); ++i) cards.push_back(*probe::find("##card", i));
  ASSERT_EQ(cards.size(), 9u);
  struct Gap {
    const char* what;
    float measured, expected;
    float tolerance = 0.01f;
  };
  // The brand row centres the logo on the word mark, whose top is 2 above the name; the toolkit puts
  // the line after a row on a whole point.
  const float brand_top = std::min(logo->min.y, mark->min.y - 2);
  const float brand_bottom = std::max(logo->max.y, sub->max.y);
  for (const auto& g : {
           Gap{"colonne → marque", brand_top - nav->Pos.y, 22},
           Gap{"marque → pastilles", first_pill->min.y - brand_bottom, spacing + 26, 1},
           Gap{"pastille → pastille", probe::find(NAV_PAGES[1].label)->min.y - first_pill->max.y, spacing},
           Gap{"pastilles → Tracker", tracker->min.y - last_pill->max.y, spacing + 18},
           Gap{"panneau → titre de page", kicker->min.y - central->Pos.y, kMetrics.central.top + 18},
           Gap{"carte 1 → carte 2", cards[1].min.y - cards[0].max.y, spacing + 16},
           Gap{"carte 8 → carte 9", cards[8].min.y - cards[7].max.y, spacing + 16},
           Gap{"bord gauche des cartes", cards[0].min.x - central->Pos.x, kMetrics.central.left},
           // The top bar: its left margin, then the 12-point dot; the name centred between the margins.
           Gap{"barre → nom", name->min.x - top->Pos.x, kMetrics.top_bar.left + 12 + ImGui::GetStyle().ItemSpacing.x},
           Gap{"marges de la barre", (name->min.y - top->Pos.y) - (top->Pos.y + top->Size.y - name->max.y),
               kMetrics.top_bar.top - kMetrics.top_bar.bottom, 1},
           Gap{"barre → colonne", nav->Pos.y - (top->Pos.y + top->Size.y), 0},
       })
    EXPECT_NEAR(g.measured, g.expected, g.tolerance) << g.what;
}

namespace {

// The colours of the vertices drawn inside a labelled item in the last frame (its glyphs).
std::set<ImU32> colours_in(const probe::Rect& r) {
  std::set<ImU32> out;
  const ImDrawData* d = ImGui::GetDrawData();
  for (int l = 0; l < d->CmdListsCount; ++l)
    for (const auto& v : d->CmdLists[l]->VtxBuffer)
      if (v.pos.x >= r.min.x && v.pos.x <= r.max.x && v.pos.y >= r.min.y && v.pos.y <= r.max.y &&
          (v.col >> IM_COL32_A_SHIFT) == 255)
        out.insert(v.col);
  return out;
}

}  // namespace

TEST(Layout, TextColoursOfThePanelsAndTheOverview) {
  Station s;
  s.status.set("Profil chargé");
  s.last_frequency = 145'800'000;
  s.pass_alert = "Passage ISS dans 4 min";
  s.frames(3);
  const ImU32 plain = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 accent = page_accent_of(Page::Overview);
  struct Case {
    const char* label;
    ImU32 colour;
  };
  for (const auto& c : {
           Case{"CENTRE DE CONTRÔLE", accent},
           Case{"Votre station, en un regard", kWhite},
           Case{"Préparez le passage. Réglez la station. Retrouvez vos images.", kMutedText},
           Case{"Passage ISS dans 4 min", IM_COL32(244, 184, 72, 255)},
           Case{"Quelmar 0.47.0", accent},
           Case{"145,800000 MHz", IM_COL32(255, 142, 72, 255)},
           Case{"Profil chargé", plain},
           Case{"GROUND STATION", kMutedText},
           Case{"Indicatif à renseigner", plain},
           Case{"Interface native • Linux", kMutedText},
           Case{kTrackerButton, IM_COL32(244, 184, 72, 255)},
           Case{"RADIO / CAT", kMutedText},
           Case{"FRÉQUENCE LUE", kMutedText},
           Case{"PROCHAIN PASSAGE", kMutedText},
           Case{"Dernière interrogation manuelle", plain},
           Case{"Charger les orbites et renseigner le QTH", plain},
           Case{"1. Renseigner votre QTH", plain},
           Case{"Réception SSTV multimode et réglage de l’horloge audio.", plain},
           Case{"15 modes RX • spectre audio • réception automatique ou forcée", kMutedText},
           Case{"Prochains passages • décodage d’enregistrements SDR • couleurs et infrarouge", kMutedText},
           Case{"VUE MONDE", IM_COL32(70, 211, 211, 255)},
       }) {
    const auto r = probe::find(c.label);
    ASSERT_TRUE(r) << c.label;
    EXPECT_TRUE(colours_in(*r).contains(c.colour)) << c.label << std::hex << " " << c.colour;
  }
  // The name of the word mark in its two colours.
  const auto mark = colours_in(*probe::find("Quelmar"));
  EXPECT_TRUE(mark.contains(IM_COL32(70, 211, 211, 255)) && mark.contains(IM_COL32(240, 98, 172, 255)));

  s.page = Page::RadioAudio;
  s.frames(2);
  const auto note = probe::find(
      "Icom CI-V : en service sur IC-7300 / IC-7100. Yaesu, Kenwood / Elecraft, OmniRig et HRD suivent la "
      "documentation "
      "des fabricants et éditeurs : à confirmer sur chaque poste (lecture de fréquence d’abord). SDR : prévoir une "
      "entrée audio virtuelle.");
  ASSERT_TRUE(note);
  EXPECT_TRUE(colours_in(*note).contains(kMutedText));
  EXPECT_FALSE(colours_in(*note).contains(plain));
}

TEST(Layout, TextSizesOfHeadingsAndWordMark) {
  // A one-line label is as tall as its text size.
  struct Case {
    Page page;
    const char* label;
    float size;
  };
  for (const auto& c : {
           Case{Page::Journal, "DIAGNOSTIC", 12},
           Case{Page::Journal, "Journal de station", 30},
           Case{Page::Journal, "Connexions et périphériques de cette session", 16},
           Case{Page::Journal, "Quelmar", 25},
           Case{Page::Journal, "GROUND STATION", 11.5f},
           Case{Page::SstvWorkshop, "Atelier SSTV", 22},
           Case{Page::SstvWorkshop, "Réception · émission · synchro · galeries", 13},
       }) {
    Station s;
    s.page = c.page;
    s.frames(2);
    // The SSTV header's title is the one drawn in the central panel (the pill has the same label).
    std::optional<probe::Rect> r;
    for (std::size_t i = 0; i < probe::count(c.label); ++i)
      if (!r || probe::find(c.label, i)->min.x > r->min.x) r = probe::find(c.label, i);
    ASSERT_TRUE(r) << c.label;
    EXPECT_FLOAT_EQ(r->height(), c.size) << c.label;
  }
}

TEST(Layout, RigReadoutFrameOnTheWorkshops) {
  Station s;
  s.page = Page::WeatherWorkshop;
  s.frames(3);
  const ImGuiWindow* central = ImGui::FindWindowByName("##central");
  const auto readout = probe::find("readout"), kicker = probe::find("SATELLITES MÉTÉO");
  ASSERT_TRUE(central && readout && kicker);
  const float left = central->Pos.x + kMetrics.central.left, top = central->Pos.y + kMetrics.central.top;
  // The content inside margins of 14 and 8, on the frame's own fill.
  EXPECT_FLOAT_EQ(readout->min.x, left + 14);
  EXPECT_FLOAT_EQ(readout->min.y, top + 8);
  const auto fill = frames::Harness::colour_bounds(IM_COL32(10, 16, 30, 255));
  ASSERT_TRUE(fill.any);
  EXPECT_NEAR(fill.x0, left, 0.01);
  EXPECT_NEAR(fill.y0, top, 0.01);
  EXPECT_NEAR(fill.x1, readout->max.x + 14, 0.01);
  EXPECT_NEAR(fill.y1, readout->max.y + 8, 0.01);
  // Below it the 6-point space, then the scroll area whose page starts 18 lower.
  EXPECT_NEAR(kicker->min.y, fill.y1 + ImGui::GetStyle().ItemSpacing.y + 6 + 18, 1);
}
