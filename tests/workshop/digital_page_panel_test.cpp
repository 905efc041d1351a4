// The workshop pages in headless frames: the Turbo page edits the Turbo values only, the hand-offs
// to the QSO under way are delivered once, the end of a voice playback is told once, the profile's
// copies, and the gallery's own window that stays open until it is closed.
#include "workshop/digital_page.hpp"
#include "workshop/gallery_section.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "platform/audio_fake.hpp"
#include "rx_fakes.hpp"
#include "ui/frame_harness.hpp"
#include "ui/panel_registry.hpp"

namespace {

using namespace workshop_test;
using drm_workshop::DrmWorkshop;

struct Pages {
  frames::Harness gui;
  std::shared_ptr<audio::fake::FakeHost> host = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<ReceiverLog> log = std::make_shared<ReceiverLog>();
  DrmWorkshop drm = DrmWorkshop::new_drm("données");
  DrmWorkshop turbo = DrmWorkshop::new_turbo("données");
  station::Station station;
  ui::PanelRegistry panels;
  std::vector<drm_workshop::QsoContext> handed;
  int log_requests = 0;
  int editor_frames = 0;

  explicit Pages(ImVec2 size = ImVec2(1360, 900)) : gui(size) {
    host->add(audio::fake::input_device("Micro", {1, 48000, audio::SampleFormat::F32}));
    for (DrmWorkshop* w : {&drm, &turbo}) w->rx_seams = {fake_receivers(log), {}, host};
    station.input = "Micro";
    drm_workshop::register_panels(panels, drm, turbo, station,
                                  {.hand_over_qso = [this](const drm_workshop::QsoContext& q) { handed.push_back(q); },
                                   .request_qso_log = [this] { ++log_requests; },
                                   .correspondent_editor = [this] { ++editor_frames; }});
  }
  void frame(ui::Page page = ui::Page::DrmWorkshop) {
    gui.window_frame([&] { panels.draw(page, drm_workshop::kDigitalPageSlot, gui.context()); });
  }
  bool shows(std::string_view label) { return ui::probe::find(label).has_value(); }
};

// The Turbo page works on turbo_tx and turbo_listen; outside the page the profile keeps its order.
TEST(DigitalPage, TurboPageEditsTheTurboValues) {
  Pages p;
  p.station.turbo_tx.mode = 2;
  const station::Station before = p.station;
  p.frame(ui::Page::TurboWorkshop);
  EXPECT_TRUE(p.shows("Atelier Turbo"));
  EXPECT_TRUE(p.shows("MODE RAPIDE QUELMAR"));
  EXPECT_FALSE(p.shows("Atelier DRM"));
  EXPECT_EQ(p.station.drm_tx, before.drm_tx);
  EXPECT_EQ(p.station.turbo_tx, before.turbo_tx);
  ASSERT_TRUE(p.gui.click_label("▶ Démarrer RX DRM", [&] { p.frame(ui::Page::TurboWorkshop); }));
  EXPECT_TRUE(p.turbo.rx);
  EXPECT_FALSE(p.drm.rx);
  EXPECT_TRUE(p.station.turbo_listen);
  EXPECT_FALSE(p.station.drm_listen);
  EXPECT_EQ(p.station.drm_tx, before.drm_tx);
  EXPECT_EQ(p.station.turbo_tx, before.turbo_tx);
  drm_workshop::stop_rx(p.turbo, p.station);

  p.frame(ui::Page::DrmWorkshop);
  EXPECT_TRUE(p.shows("Atelier DRM"));
  EXPECT_TRUE(p.shows("SSTV NUMÉRIQUE"));
  EXPECT_FALSE(p.shows("MODE RAPIDE QUELMAR"));
}

// An option set on the Turbo page lands in turbo_tx; the DRM page sets drm_tx.
TEST(DigitalPage, AnOptionSetOnEachPage) {
  for (const bool turbo : {false, true}) {
    SCOPED_TRACE(turbo);
    Pages p(ImVec2(1360, 4000));  // the send page's options within the window
    const auto page = turbo ? ui::Page::TurboWorkshop : ui::Page::DrmWorkshop;
    const station::Station before = p.station;
    p.frame(page);
    ASSERT_TRUE(p.gui.click_label("moyen", [&] { p.frame(page); }));
    station::Choice expected = turbo ? before.turbo_tx : before.drm_tx;
    expected.clip = 2;
    EXPECT_EQ(turbo ? p.station.turbo_tx : p.station.drm_tx, expected);
    EXPECT_EQ(turbo ? p.station.drm_tx : p.station.turbo_tx, turbo ? before.drm_tx : before.turbo_tx);
  }
}

// The hand-offs a received item left are delivered in the next frame of the page, once each.
TEST(DigitalPage, QsoHandOffAndLogRequest) {
  Pages p;
  const drm_workshop::QsoContext q{"F4XYZ", core::from_unix_seconds(1797339749), 14233000};
  p.turbo.qso_request = q;
  p.turbo.log_qso_requested = true;
  p.frame(ui::Page::DrmWorkshop);  // the other workshop's page delivers nothing
  EXPECT_TRUE(p.handed.empty());
  EXPECT_EQ(p.log_requests, 0);
  p.frame(ui::Page::TurboWorkshop);
  ASSERT_EQ(p.handed.size(), 1u);
  EXPECT_EQ(p.handed[0], q);
  EXPECT_EQ(p.log_requests, 1);
  EXPECT_FALSE(p.turbo.qso_request);
  EXPECT_FALSE(p.turbo.log_qso_requested);
  p.frame(ui::Page::TurboWorkshop);
  EXPECT_EQ(p.handed.size(), 1u);
  EXPECT_EQ(p.log_requests, 1);
  EXPECT_EQ(p.editor_frames, 3);  // the correspondent's editor every frame of either page
}

// The copies of the profile the workshop keeps while its page is shown.
TEST(DigitalPage, ProfileCopies) {
  Pages p;
  p.station.callsign = "  f4abc/p \t";
  p.station.monitor_output = "Casque";
  p.frame();
  EXPECT_EQ(p.drm.callsign, "F4ABC/P");
  EXPECT_EQ(p.drm.monitor_output, "Casque");
  EXPECT_EQ(p.turbo.callsign, "");
}

voice::VoicePlayer player(bool finished, std::optional<std::string> error) {
  auto [stop, stopped] = core::make_channel<voice::VoiceStop>();
  auto flag = std::make_shared<std::atomic<bool>>(finished);
  auto text = std::make_shared<voice::PlayerError>();
  text->text = std::move(error);
  return voice::VoicePlayer(std::move(stop), flag, text);
}

// A failed playback is told once in the receive status line; a finished one just goes.
TEST(DigitalPage, EndOfAVoicePlayback) {
  struct Case {
    const char* what;
    bool finished;
    std::optional<std::string> error;
    std::string text;
    bool kept;
  };
  const Case cases[] = {
      {"failed", true, "Format de sortie non pris en charge : U8",
       "Écoute impossible : Format de sortie non pris en charge : U8", false},
      {"played to the end", true, std::nullopt, "avant", false},
      {"still playing", false, "plus tard", "avant", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pages p;
    p.drm.rx_text = "avant";
    p.drm.voice_player = player(c.finished, c.error);
    p.frame();
    EXPECT_EQ(p.drm.rx_text, c.text);
    EXPECT_EQ(p.drm.voice_player.has_value(), c.kept);
    p.drm.rx_text = "ensuite";
    p.frame();
    EXPECT_EQ(p.drm.rx_text, "ensuite");
  }
}

// The gallery's window by workshop: it stays open across frames until its close button.
TEST(DigitalPage, GalleryWindowUntilClosed) {
  EXPECT_EQ(drm_workshop::gallery_window_key(false), "drm-pictures");
  EXPECT_EQ(drm_workshop::gallery_window_key(true), "turbo-pictures");
  EXPECT_EQ(drm_workshop::gallery_window_title(false), "Images DRM reçues");
  EXPECT_EQ(drm_workshop::gallery_window_title(true), "Images Turbo reçues");
  for (const bool turbo : {false, true}) {
    SCOPED_TRACE(turbo);
    Pages p;
    DrmWorkshop& w = turbo ? p.turbo : p.drm;
    const auto page = turbo ? ui::Page::TurboWorkshop : ui::Page::DrmWorkshop;
    const std::string name = std::string(drm_workshop::gallery_window_title(turbo)) + "###" +
                             std::string(drm_workshop::gallery_window_key(turbo));
    const auto window = [&]() -> ImGuiWindow* {
      ImGuiWindow* found = ImGui::FindWindowByName(name.c_str());
      return found && found->Active ? found : nullptr;
    };
    p.frame(page);
    EXPECT_EQ(window(), nullptr);
    w.gallery_window = true;
    for (int i = 0; i < 4; ++i) p.frame(page);
    ImGuiWindow* shown = window();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(w.gallery_window);
    const ImRect bar = shown->TitleBarRect();
    const ImVec2 close(bar.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() / 2, bar.GetCenter().y);
    p.gui.click(close, [&] { p.frame(page); });
    EXPECT_FALSE(w.gallery_window);
    p.frame(page);
    EXPECT_EQ(window(), nullptr);
  }
}

// The band view beside the receive page on a wide page, above it on a narrow one.
TEST(DigitalPage, RowsStackInANarrowPage) {
  for (const float width : {1360.0f, 600.0f}) {
    SCOPED_TRACE(width);
    Pages p;
    p.frame();
    p.gui.window_frame([&] {
      ImGui::BeginChild("##narrow", ImVec2(width, 4000));
      p.panels.draw(ui::Page::DrmWorkshop, drm_workshop::kDigitalPageSlot, p.gui.context());
      ImGui::EndChild();
    });
    const auto band = ui::probe::find("##bande");
    const auto plot = ui::probe::find("##constellation");
    ASSERT_TRUE(band && plot);
    if (width > 1000) {
      EXPECT_GT(plot->min.x, band->max.x);
      EXPECT_LT(plot->min.y, band->max.y);
    } else {
      EXPECT_GT(plot->min.y, band->max.y);
      EXPECT_LT(plot->min.x, band->max.x);
    }
  }
}

}  // namespace
