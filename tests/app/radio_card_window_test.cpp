// "Radio & audio" in the real program under a private X server at the window's smallest size: the
// Icom settings of a new profile, then the interface changed to rigctld by the combo box, its port
// typed, and the test button read against rigctld with the dummy rig. Photographed at each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app_window.hpp"

using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
constexpr int kRadioPage = 4;

class RadioCardWindow : public app_window::AppWindow {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(use_rigctld());
    ASSERT_EQ(rigctld_->ask("F 145800000"), "RPRT 0");
    make_data();
    station::Station profile;  // the Icom interface with the IC-7300
    profile.frequency = 145'800'000;
    profile.com = "/dev/ttyUSB0";
    store_profile(profile);
    launch({{"QUELMAR_DATA_DIR", data_}}, kWidth, kHeight);
  }
  void expect_no_overlap(const test_support::Layout& layout) {
    for (const auto& fault : test_support::layout_faults(layout, kWidth)) ADD_FAILURE() << fault;
  }
  std::optional<test_support::Placed> starting(const test_support::Layout& layout, const std::string& prefix) {
    for (const auto& p : layout.items)
      if (p.label.starts_with(prefix)) return p;
    return std::nullopt;
  }
};

TEST_F(RadioCardWindow, IcomSettingsThenRigctld) {
  // The window at its new size: the automatic zoom below 1.
  const auto start =
      layout_when([](const test_support::Layout& l) { return l.zoom < 0.8f && l.find("Radio & audio"); });
  ASSERT_TRUE(start);
  click(*start->find("Radio & audio"));
  auto icom = layout_when([](const test_support::Layout& l) {
    return l.page == kRadioPage && l.find("Adresse CI-V (hex)") && l.find("##fréquence souhaitée");
  });
  ASSERT_TRUE(icom) << "page " << test_support::read_layout(layout_).page;
  const auto img = shot("radio-card-icom.png");
  ASSERT_EQ(img.width, kWidth);
  ASSERT_EQ(img.height, kHeight);
  icom = test_support::read_layout(layout_);
  expect_no_overlap(*icom);
  EXPECT_TRUE(icom->find("Interface : Icom CI-V direct (ou port Win4Icom)"));
  EXPECT_TRUE(icom->find("Modèle du poste : IC-7300"));
  EXPECT_TRUE(icom->find("bauds : 19200"));
  // The IC-7300 does not cover 145,8 MHz.
  EXPECT_TRUE(starting(*icom, "145,800000 MHz est hors de la couverture de l’IC-7300"));

  // The interface list, then rigctld.
  click(*icom->find("Interface : Icom CI-V direct (ou port Win4Icom)"));
  const auto list = layout_with("Hamlib / rigctld");
  ASSERT_TRUE(list);
  shot("radio-card-interfaces.png");
  click(*list->find("Hamlib / rigctld"));
  auto hamlib = layout_when([](const test_support::Layout& l) { return l.find("##port") && l.find("##host"); });
  ASSERT_TRUE(hamlib);

  // The port typed in its field: a double click, everything selected, the digits, Enter.
  const auto port = hamlib->find("##port");
  const int px = static_cast<int>(port->cx()), py = static_cast<int>(port->cy());
  conn_->move_pointer(win_, px, py);
  settle();
  conn_->click(win_, px, py);
  std::this_thread::sleep_for(60ms);
  conn_->click(win_, px, py);
  settle();
  conn_->key(win_, "a", true);
  settle();
  for (const char c : std::to_string(rigctld_->port())) {
    conn_->key(win_, std::string(1, c));
    settle(1);
  }
  conn_->key(win_, "Return");
  settle();
  conn_->move_pointer(win_, kWidth - 5, kHeight - 5);
  settle();

  const auto button = layout_with("Lire la fréquence / tester");
  ASSERT_TRUE(button);
  click(*button->find("Lire la fréquence / tester"));
  auto read = layout_with("Lecture OK : 145.800000 MHz");
  if (!read) {
    for (const auto& p : test_support::read_layout(layout_).items)
      if (p.label.starts_with("Échec") || p.label.starts_with("Lecture")) ADD_FAILURE() << p.label;
  }
  ASSERT_TRUE(read) << "no reading";
  EXPECT_TRUE(read->find("145,800000 MHz"));  // the title block
  shot("radio-card-rigctld.png");
  read = test_support::read_layout(layout_);
  expect_no_overlap(*read);
  EXPECT_TRUE(read->find("Interface : Hamlib / rigctld"));
  EXPECT_TRUE(starting(*read, "rigctld doit tourner avec le bon modèle"));
  EXPECT_FALSE(starting(*read, "145,800000 MHz est hors de la couverture"));
}

}  // namespace
