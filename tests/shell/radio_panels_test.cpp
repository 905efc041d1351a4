// The radio folder's panels in the window: registered by radio_panels::register_panels alone, drawn
// by the page router on "Radio & audio" in headless frames, and acting through the context.
#include "radio/radio_panels.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "radio/rig_workers.hpp"
#include "shell/window_layout.hpp"
#include "ui/frame_harness.hpp"

using namespace ui;

using namespace quelmar;
using namespace quelmar::main;

namespace {

// The real operations, but the workers wait in `jobs`.
rig_state::RigOperations held_jobs(std::vector<std::function<void()>>& jobs) {
  rig_state::RigOperations ops = rig_workers::real_rig_operations();
  ops.spawn = [&jobs](std::function<void()> job) -> core::Status {
    jobs.push_back(std::move(job));
    return {};
  };
  return ops;
}

struct RadioPage {
  RadioPage() {
    profile.backend = "Simulation";
    const radio_panels::Context context{
        .profile = profile,
        .rig = rig,
        .monitor = monitor,
        .transmitting = [] { return false; },
        .status = [this]() -> const std::string& { return status.text(); },
        .show = [this](rig_state::Notes notes) { status.set(notes.status.value_or(status.text())); },
        .follow_input = [] { return false; },
    };
    radio_panels::register_panels(panels, context);
  }
  void frame() {
    h.frame([&] {
      bool save_request = false;
      WindowView view{
          .page = page, .station = profile, .status = status, .journal = journal, .save_request = save_request};
      view.accent = page_accent_of(page);
      view.ctx = &h.context();
      view.panels = &panels;
      draw_window(view);
    });
  }

  frames::Harness h;
  Page page = Page::RadioAudio;
  ::station::Station profile;
  StatusLine status;
  EventJournal journal;
  std::vector<std::function<void()>> jobs;
  rig_state::RigState rig{held_jobs(jobs)};
  monitor_state::MonitorState monitor;
  ui::PanelRegistry panels;
};

TEST(RadioPanels, RadioAndAudioCardsComeFromTheRadioRegistration) {
  RadioPage p;
  p.frame();
  p.frame();
  // Each card once, under its own heading, with its controls in the central panel.
  for (const char* text : {"Connexion au poste", "Récepteur SDR (SDRplay, SDR++)", "Cartes son",
                           "Lire la fréquence / tester", "Actualiser audio et ports COM", "Démarrer l’écoute RX"}) {
    EXPECT_EQ(probe::count(text), 1u) << text;
    const auto r = probe::find(text);
    ASSERT_TRUE(r) << text;
    EXPECT_GE(r->min.x, kMetrics.navigation_width) << text;
  }
  // The rig readout belongs to the workshops.
  for (Page page : {Page::SstvWorkshop, Page::WeatherWorkshop, Page::DrmWorkshop, Page::TurboWorkshop})
    EXPECT_TRUE(p.panels.find(page, ui::slots::kRigReadout)) << static_cast<int>(page);
  EXPECT_FALSE(p.panels.find(Page::RadioAudio, ui::slots::kRigReadout));

  // A click reaches the rig state and the status line through the context.
  ASSERT_TRUE(p.h.click_label("Lire la fréquence / tester", [&] { p.frame(); }));
  EXPECT_EQ(p.status.text(), "Interrogation du poste…");
  EXPECT_EQ(p.jobs.size(), 1u);
  EXPECT_TRUE(p.rig.poll.command_busy);
}

}  // namespace
