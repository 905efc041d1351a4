// QSO assistance in the real window: an FSK ID heard on the live input becomes the correspondent,
// is spotted once to the tracker's port and looked up there (a tracker that never answers keeps the
// lookup waiting); "Logger le QSO…" opens "Logger le QSO SSTV" prefilled, and its send writes the
// ADIF file. The window keeps drawing while the lookup waits and while the send runs.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/file.hpp"
#include "sstv/sstv_tx.hpp"
#include "sstv_window.hpp"
#include "support/udp_listener.hpp"

using namespace std::chrono_literals;

namespace {

class QsoAssistWindow : public sstv_window::SstvWorkbenchWindow {
 protected:
  // The datagrams the tracker's port has received so far, of `type`.
  std::size_t datagrams(std::string_view type) {
    while (auto d = tracker_.receive(50ms)) seen_.push_back(nlohmann::json::parse(*d, nullptr, false));
    std::size_t n = 0;
    for (const auto& m : seen_)
      if (m.is_object() && m.value("type", "") == type) ++n;
    return n;
  }
  const nlohmann::json* first(std::string_view type) {
    datagrams(type);
    for (const auto& m : seen_)
      if (m.is_object() && m.value("type", "") == type) return &m;
    return nullptr;
  }
  // Frames drawn within `span`, from the layout dump's frame numbers.
  long frames_within(std::chrono::milliseconds span) {
    const long before = test_support::read_layout(layout_file()).frame;
    std::this_thread::sleep_for(span);
    return test_support::read_layout(layout_file()).frame - before;
  }

  test_support::UdpListener tracker_;  // holds the port and never answers
  std::vector<nlohmann::json> seen_;
};

}  // namespace

TEST_F(QsoAssistWindow, HeardCallsignPrefillsTheQsoLogForm) {
  ASSERT_TRUE(tracker_.ok());
  ASSERT_NO_FATAL_FAILURE(use_pulse());
  sstv_tx::TxSignal id;
  id.samples = std::make_shared<std::vector<float>>(24000, 0.0f);
  sstv_tx::append_identification(id, {.fsk_callsign = "Q1ABC", .cw_text = std::nullopt});
  id.samples->resize(id.samples->size() + 24000, 0.0f);
  for (auto& s : *id.samples) s *= 0.5f;
  const std::string raw = pulse_->folder() + "/fsk.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(id.samples->data()),
             static_cast<std::streamsize>(id.samples->size() * sizeof(float)));

  station::Station profile;
  profile.input = "pulse";
  profile.callsign = "Q2OWN";
  profile.frequency = 145'800'000;
  profile.tracker_port = tracker_.port();
  profile.tracker_enabled = true;
  profile.callbook.auto_lookup = true;
  const std::string adif = pulse_->folder() + "/log.adi";
  profile.logbooks.adif_path = adif;
  profile.logbooks.selected = {station::LogTarget::Adif};
  start({}, profile);
  if (HasFatalFailure()) return;
  open_sstv_page();
  if (HasFatalFailure()) return;
  click_label("▶ Démarrer RX");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("1000–2500 Hz"); }, 15s)) << "no captured data";
  auto player = play(raw);
  ASSERT_GT(player.pid, 0);
  ASSERT_TRUE(wait_for([&] { return has_label_starting("FSK-ID reçu : Q1ABC"); }, 20s));

  // The automatic lookup asks the tracker first and waits for its answer: the window goes on.
  ASSERT_TRUE(wait_for([&] { return datagrams("callbook_lookup") == 1; }, 10s));
  EXPECT_EQ(first("callbook_lookup")->value("call", ""), "Q1ABC");
  EXPECT_GE(frames_within(2s), 4) << "frames while the lookup waits";
  ASSERT_TRUE(wait_for([&] { return datagrams("spot") == 1; }, 5s));
  EXPECT_EQ(first("spot")->value("dx_call", ""), "Q1ABC");

  click_label("Logger le QSO…");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("Envoyer vers les logs cochés"); }, 10s));
  shot("qso-assist-log-form.png");

  click_label("Envoyer vers les logs cochés");
  EXPECT_GE(frames_within(1500ms), 2) << "frames while the send runs";
  ASSERT_TRUE(
      wait_for([&] { return core::read_file(adif).value_or("").find("<CALL:5>Q1ABC") != std::string::npos; }, 10s));
  ASSERT_TRUE(wait_for([&] { return datagrams("qso") == 1; }, 5s));
  EXPECT_EQ(first("qso")->value("dx_call", ""), "Q1ABC");
  EXPECT_EQ(datagrams("spot"), 1u) << "spotted once";
  shot("qso-assist-log-sent.png");
}
