// The rig connection and SDR receiver cards of "Radio & audio" in the application's own frames:
// choices by click, the defaults they bring, the greyed card, and the two buttons against rigctld.
#include "radio/radio_link_cards.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.hpp"
#include "platform/secret_store.hpp"
#include "radio/rig_connect.hpp"
#include "shell/frame.hpp"
#include "shell/radio_steps.hpp"
#include "shell/station_app.hpp"
#include "support/process.hpp"
#include "support/rigctld.hpp"
#include "tx_hold.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;

namespace {

// Index into KeysDown that SetUp maps to ImGuiKey_Enter. type_into presses the same index, so the
// two must agree or Enter never reaches the field.
constexpr int kEnter = 13;

// Fixture that runs the whole application frame by frame. A test writes the station profile
// directly, draws a frame so that the cards show it, then acts on labels recorded by the probe.
// The probe knows only what the last frame drew, so a label can be looked up or clicked only after
// a frame that contains it.
class RigCard : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-rigcard");
    start_app(dir_ / "ui-state.ron");
    frames_after_click = 1;
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter;
    // With following on, the automatic poll would start and could overwrite the last_frequency
    // values that the tests plant and then inspect.
    app_->station.rig_follow = false;
    // The start-up detection fills the device lists when it reports. Waiting for its end keeps a
    // late report from undoing the clearing of the serial ports below.
    ASSERT_TRUE(frames_until([&] { return !app_->rig.detected_devices.in_progress; }, 20s));
    // The ports of the machine running the test must not matter; a test that needs ports puts its
    // own in this list.
    app_->rig.detected_devices.lists.serial_ports.clear();
    app_->page = Page::RadioAudio;
    frame();
    frame();
  }
  void TearDown() override {
    // The application is destroyed before the GUI it draws in, and the folder goes last because
    // the application was started on a state file inside it.
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }

  // Draws a frame before each check, so `done` sees the effect of reports taken by that frame.
  // Returns false on time-out and leaves it to the caller to fail the test.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 8s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      frame();
      if (done()) return true;
      // Leaves the worker threads time to run between two frames instead of spinning.
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Half a second passes, so that the next press is not a second click of the last one.
  void pause() {
    // ImGui's default double-click time is 0.30 s, so one step of 0.5 s separates two presses. The
    // normal step is restored afterwards for the frames that follow.
    ImGui::GetIO().DeltaTime = 0.5f;
    frame();
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  }
  // The place of a label; an entry also when shown selected, a combo box by its label alone.
  std::optional<ui::probe::Rect> place(const std::string& label) {
    // The exact text is tried first, then the text with the selected mark, then a combo box drawn
    // with its value: "bauds" finds "bauds : 1200". A hit therefore does not tell whether an entry
    // is selected; tests that care look for kSelectedEntry themselves.
    if (auto r = ui::probe::find(label)) return r;
    if (auto r = ui::probe::find(std::string(radio_link_cards::kSelectedEntry) + label)) return r;
    for (const auto& [text, r] : ui::probe::all_last_frame())
      if (text.starts_with(label + " : ")) return r;
    return std::nullopt;
  }
  void click(const std::string& label) {
    // Comes before the lookup because it also draws a frame: the position is then that of the
    // current state, not of the one before the test's last change.
    pause();
    const auto r = place(label);
    // A failed ASSERT leaves only this helper. The test is marked as failed but carries on with
    // its next statement.
    ASSERT_TRUE(r) << "not drawn: " << label;
    AppHarness::click(r->center());
  }
  // Opens the combo box and clicks the entry.
  void choose(const std::string& combo, const std::string& entry) {
    click(combo);
    frame();
    click(entry);
  }
  // Takes the stored backend name and clicks the text the list shows for it.
  void pick_interface(std::string_view backend) { choose("Interface", rig::interface_label(backend)); }
  // A click selects the field's text; what is typed replaces it and Enter ends the typing.
  void type_into(const std::string& label, const char* text, bool enter) {
    click(label);
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame();
    if (!enter) return;
    // The key is down for one frame and up in the next, which makes a single press. Without the
    // release, the following Enter would not count as a new one.
    ImGui::GetIO().KeysDown[kEnter] = true;
    frame();
    ImGui::GetIO().KeysDown[kEnter] = false;
    frame();
  }
  bool shown(const std::string& label) { return place(label).has_value(); }

  fs::path dir_;
};

// Only an actual change of interface clears the reading. The port changes just for targets with a
// usual one: FLRig to Hamlib turns 4533 into 4532, while Hamlib to OmniRig leaves 4533 alone.
// Picking the current interface again changes nothing.
TEST_F(RigCard, InterfaceChangeSetsTheUsualPort) {
  struct Case {
    std::string_view from;
    std::string_view to;
    std::uint16_t port;
    bool reading_cleared;
  };
  for (const auto& c : {Case{rig::kHamlib, rig::kFlrig, 12345, true}, Case{rig::kHamlib, rig::kOmniRig, 4533, true},
                        Case{rig::kHamlib, rig::kSimulation, 4533, true}, Case{rig::kFlrig, rig::kHamlib, 4532, true},
                        Case{rig::kSimulation, rig::kHrd, 7809, true}, Case{rig::kHamlib, rig::kHamlib, 4533, false},
                        Case{rig::kIcom, rig::kIcom, 4533, false}}) {
    app_->station.backend = std::string(c.from);
    app_->station.radio_model = "IC-7300";
    // 4533 is none of the usual ports in the table (12345, 4532, 7809), so a port left alone
    // cannot be mistaken for one that was set.
    app_->station.port = 4533;
    app_->rig.poll.last_frequency = 145'800'000;
    frame();
    pick_interface(c.to);
    EXPECT_EQ(app_->station.backend, c.to);
    EXPECT_EQ(app_->station.port, c.port) << c.from << " → " << c.to;
    EXPECT_EQ(!app_->rig.poll.last_frequency, c.reading_cleared) << c.from << " → " << c.to;
    // No row replaces the IC-7300: the Icom interface has that model, and the other targets here
    // do not impose one of their own.
    EXPECT_EQ(app_->station.radio_model, "IC-7300") << c.from << " → " << c.to;
  }
}

TEST_F(RigCard, InterfaceChangeTakesTheFirstModelUnlessTheModelBelongs) {
  auto& s = app_->station;
  s.backend = "Yaesu CAT";
  s.radio_model = "FT-891";
  s.baud = 4800;
  s.civ_address = "94";
  frame();
  struct Step {
    std::string_view to;
    const char* model;
    std::uint32_t baud;
    const char* civ;
  };
  // The steps form a chain, each starting from what the one before left. FT-891 is no Icom, so the
  // first pick brings IC-705, 19200 and A4. The Yaesu and Kenwood picks bring a model and a rate
  // but keep A4, and OmniRig then keeps all three values.
  for (const auto& step : {Step{rig::kIcom, "IC-705", 19200, "A4"}, Step{rig::kYaesu, "FT-991 / FT-991A", 4800, "A4"},
                           Step{rig::kKenwood, "TS-2000", 9600, "A4"}, Step{rig::kOmniRig, "TS-2000", 9600, "A4"}}) {
    pick_interface(step.to);
    EXPECT_EQ(s.radio_model, step.model) << step.to;
    EXPECT_EQ(s.baud, step.baud) << step.to;
    EXPECT_EQ(s.civ_address, step.civ) << step.to;
  }

  // An Icom model already chosen stays, with its rate and address.
  s.backend = "Hamlib / rigctld";
  s.radio_model = "IC-9700";
  s.baud = 9600;
  s.civ_address = "7C";
  frame();
  pick_interface(rig::kIcom);
  EXPECT_EQ(s.radio_model, "IC-9700");
  EXPECT_EQ(s.baud, 9600u);
  EXPECT_EQ(s.civ_address, "7C");
}

// Picking a model overwrites the rate, and the CI-V address where the model has one. It also drops
// the last reading and asks the user to check the port and the rate.
TEST_F(RigCard, PickedModelBringsItsDefaults) {
  auto& s = app_->station;
  struct Case {
    const char* backend;
    const char* from;
    const char* model;
    std::uint32_t baud;
    const char* civ;
  };
  for (const auto& c :
       {Case{"Icom / Win4Icom", "IC-705", "Autre Icom", 19200, "94"},
        Case{"Icom / Win4Icom", "IC-7300", "IC-705", 19200, "A4"}, Case{"Yaesu CAT", "FT-891", "FT-847", 57600, "A4"},
        Case{"Kenwood / Elecraft CAT", "TS-2000", "Elecraft K4", 38400, "A4"}}) {
    s.backend = c.backend;
    s.radio_model = c.from;
    // No row expects 1200, so the rate found after the pick must have come from the chosen model.
    s.baud = 1200;
    // "Autre Icom" moves this address to 94, while FT-847 and Elecraft K4 must leave it at A4.
    s.civ_address = "A4";
    app_->rig.poll.last_frequency = 145'800'000;
    // A marker text: the status checked below can then only have been written by the pick.
    app_->status.set("avant");
    frame();
    choose("Modèle du poste", c.model);
    EXPECT_EQ(s.radio_model, c.model);
    EXPECT_EQ(s.baud, c.baud) << c.model;
    EXPECT_EQ(s.civ_address, c.civ) << c.model;
    EXPECT_FALSE(app_->rig.poll.last_frequency) << c.model;
    EXPECT_EQ(app_->status.text(), "Modèle modifié : vérifier le port COM et le débit avant lecture");
  }

  // A model of no row of the interface is kept and shown as it is; its list offers only the interface's.
  s.backend = "Icom / Win4Icom";
  s.radio_model = "FT-891";
  frame();
  EXPECT_TRUE(shown("Modèle du poste : FT-891"));
  click("Modèle du poste");
  frame();
  EXPECT_TRUE(shown("IC-R8600"));
  EXPECT_FALSE(shown("FT-991 / FT-991A"));
  // The foreign model is not added to the list as a selected entry; it appears only in the closed
  // text of the combo box.
  EXPECT_EQ(ui::probe::count(std::string(radio_link_cards::kSelectedEntry) + "FT-891"), 0u);
  EXPECT_EQ(s.radio_model, "FT-891");
}

TEST_F(RigCard, SettingsFollowTheInterface) {
  struct Case {
    const char* backend;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  // The last row covers a backend name that matches no interface: it is shown as stored and gets
  // the network fields with FLRig's note.
  const Case cases[] = {
      {"Icom / Win4Icom",
       {"Port COM", "bauds", "Adresse CI-V (hex)", "Adresse CI-V et débit"},
       {"IP", "Poste OmniRig"}},
      {"Yaesu CAT", {"Port COM", "bauds", "Débit : celui du menu CAT RATE"}, {"Adresse CI-V (hex)", "IP"}},
      {"Kenwood / Elecraft CAT", {"Port COM", "Débit : celui du menu du poste"}, {"Adresse CI-V (hex)"}},
      {"OmniRig",
       {"Poste OmniRig", "Rig 1", "Rig 2", "Modèle, port et débit se règlent dans OmniRig"},
       {"Port COM", "IP"}},
      {"Simulation", {"Lire la fréquence / tester"}, {"Port COM", "IP", "Poste OmniRig", "Modèle du poste"}},
      {"Ham Radio Deluxe", {"IP", "Port", "HRD Rig Control doit être ouvert"}, {"Port COM"}},
      {"Hamlib / rigctld", {"IP", "rigctld doit tourner avec le bon modèle"}, {"Port COM"}},
      {"FLRig", {"IP", "FLRig doit être ouvert"}, {"Port COM"}},
      {"inconnue", {"Interface : inconnue", "IP", "FLRig doit être ouvert"}, {"Port COM"}},
  };
  for (const auto& c : cases) {
    app_->station.backend = c.backend;
    frame();
    // Notes are found by their start.
    const auto drawn = [&](const std::string& text) {
      if (shown(text)) return true;
      for (const auto& [label, r] : ui::probe::all_last_frame())
        if (label.starts_with(text)) return true;
      return false;
    };
    for (const auto& text : c.shown) EXPECT_TRUE(drawn(text)) << c.backend << ": " << text;
    for (const auto& text : c.absent) EXPECT_FALSE(drawn(text)) << c.backend << ": " << text;
    for (const char* common : {"Lire la fréquence / tester", "Fréquence souhaitée", "Appliquer au poste"})
      EXPECT_TRUE(shown(common)) << c.backend << ": " << common;
  }

  // The OmniRig radio: the entry of the stored value shown selected.
  app_->station.backend = "OmniRig";
  app_->station.omnirig_rig = 1;
  frame();
  EXPECT_TRUE(shown(std::string(radio_link_cards::kSelectedEntry) + "Rig 1"));
  click("Rig 2");
  // The stored value is the number in the entry's name, 1 or 2, not an index from zero.
  EXPECT_EQ(app_->station.omnirig_rig, 2);
  EXPECT_TRUE(shown(std::string(radio_link_cards::kSelectedEntry) + "Rig 2"));
}

TEST_F(RigCard, BaudOutsideTheListIsShownAsItIs) {
  auto& s = app_->station;
  s.backend = "Icom / Win4Icom";
  // 1200 is not among the six rates offered, so the closed box must show it without any entry
  // being marked.
  s.baud = 1200;
  frame();
  EXPECT_TRUE(shown("bauds : 1200"));
  click("bauds");
  frame();
  for (const char* rate : {"4800", "9600", "19200", "38400", "57600", "115200"}) {
    EXPECT_TRUE(shown(rate)) << rate;
    // Needed beside the line above, because shown() also accepts an entry that is drawn as
    // selected.
    EXPECT_FALSE(shown(std::string(radio_link_cards::kSelectedEntry) + rate)) << rate;
  }
  click("38400");
  EXPECT_EQ(s.baud, 38400u);
  EXPECT_TRUE(shown("bauds : 38400"));
  click("bauds");
  frame();
  EXPECT_TRUE(shown(std::string(radio_link_cards::kSelectedEntry) + "38400"));
}

TEST_F(RigCard, SerialPortsByHandOrFromTheDetection) {
  auto& s = app_->station;
  s.backend = "Yaesu CAT";
  s.com.clear();
  frame();
  // Nothing detected: the port typed by hand, and an empty list.
  type_into("##com", "/dev/ttyACM0", false);
  // No Enter was pressed: the profile follows the field while it is being typed in.
  EXPECT_EQ(s.com, "/dev/ttyACM0");
  click("Ports détectés");
  frame();
  // A port typed by hand does not become an entry of the detected list, and opening that list does
  // not alter the port.
  EXPECT_FALSE(shown(std::string(radio_link_cards::kSelectedEntry) + "/dev/ttyACM0"));
  EXPECT_EQ(s.com, "/dev/ttyACM0");

  app_->rig.detected_devices.lists.serial_ports = {"/dev/ttyS0", "/dev/ttyUSB0"};
  frame();
  choose("Ports détectés", "/dev/ttyUSB0");
  EXPECT_EQ(s.com, "/dev/ttyUSB0");
  click("Ports détectés");
  frame();
  EXPECT_TRUE(shown("/dev/ttyS0"));
  EXPECT_TRUE(shown(std::string(radio_link_cards::kSelectedEntry) + "/dev/ttyUSB0"));
  EXPECT_TRUE(shown("Ports détectés : Ports détectés"));  // the closed text does not follow the port
}

// The port is typed: one click opens the field with its text selected, what is typed replaces it,
// and the stored value stays within 1..65535.
TEST_F(RigCard, NetworkPortIsTypedAfterOneClickAndStaysWithinItsLimits) {
  auto& s = app_->station;
  s.backend = "Hamlib / rigctld";
  // The limits apply to the typed number before it is stored: 70000 becomes 65535, whereas a plain
  // cut to 16 bits would give 4464. The first row also shows that the text is replaced, since
  // "4533" added to 4532 would end at the upper limit.
  const struct {
    std::uint16_t before;
    const char* typed;
    std::uint16_t stored;
  } cases[] = {{4532, "4533", 4533}, {4532, "0", 1}, {3, "70000", 65535}, {65535, "12345", 12345}};
  for (const auto& c : cases) {
    // Names the typed text in failures, including those raised inside the helpers.
    SCOPED_TRACE(c.typed);
    s.port = c.before;
    frame();
    type_into("##port", c.typed, true);
    EXPECT_EQ(s.port, c.stored);
    pause();  // the next click is a new one, not a second click on this field
  }
}

TEST_F(RigCard, CoverageTextForAModelThatCannotTakeTheFrequency) {
  auto& s = app_->station;
  s.backend = "Icom / Win4Icom";
  s.radio_model = "IC-7300";
  // 145.8 MHz lies above the 74.8 MHz where the IC-7300's range ends in the expected text.
  s.frequency = 145'800'000;
  frame();
  const std::string text =
      "145,800000 MHz est hors de la couverture de l’IC-7300 (0,030–74,800 MHz) : le poste refuserait la commande.";
  EXPECT_TRUE(shown(text));
  EXPECT_TRUE(frames::Harness::drew_colour(radio_link_cards::kCoverageColour));

  // Each pair removes one of the two conditions: the IC-9700 covers the frequency, and under
  // Hamlib the same IC-7300 gives no warning because the interface counts as well as the model.
  for (const auto& [backend, model] :
       {std::pair{"Icom / Win4Icom", "IC-9700"}, std::pair{"Hamlib / rigctld", "IC-7300"}}) {
    s.backend = backend;
    s.radio_model = model;
    frame();
    EXPECT_FALSE(shown(text)) << backend << " " << model;
    EXPECT_FALSE(frames::Harness::drew_colour(radio_link_cards::kCoverageColour)) << backend << " " << model;
  }
}

TEST_F(RigCard, WantedFrequencyTypedInTheField) {
  auto& s = app_->station;
  s.backend = "Simulation";
  s.frequency = 14'230'000;
  frame();
  // The field takes MHz with a decimal comma and the profile holds Hz: "437,550" is stored as
  // 437550000.
  type_into("##fréquence souhaitée", "437,550", true);
  EXPECT_EQ(s.frequency, 437'550'000u);
  // Text that is no number leaves the stored frequency as it was, rather than setting it to zero.
  type_into("##fréquence souhaitée", "abc", true);
  EXPECT_EQ(s.frequency, 437'550'000u);
}

TEST_F(RigCard, GreyedWhileATransmissionRunsOrACommandIsBusy) {
  auto& s = app_->station;
  s.backend = "Simulation";
  struct Case {
    const char* what;
    std::function<void(bool)> set;
  };
  const Case cases[] = {{"preparing", [&](bool on) { tx_hold::preparing(app_->sstv_tx, on); }},
                        {"playing", [&](bool on) { tx_hold::playing(app_->sstv_tx, on); }},
                        {"ptt retry", [&](bool on) { tx_hold::ptt_retry(app_->sstv_tx, on); }},
                        {"rig command", [&](bool on) { app_->rig.poll.command_busy = on; }}};
  for (const auto& c : cases) {
    c.set(true);
    app_->status.set("avant");
    frame();
    click("Interface");
    frame();
    // Simulation is the current interface, so Hamlib's label can be drawn only if the list opened.
    EXPECT_FALSE(shown(rig::interface_label(rig::kHamlib))) << c.what << ": the list opened";
    click("Lire la fréquence / tester");
    click("Appliquer au poste");
    EXPECT_EQ(app_->status.text(), "avant") << c.what;
    EXPECT_EQ(s.backend, "Simulation") << c.what;
    // The spinner stands for a rig command under way; a transmission greys the card without
    // showing it.
    EXPECT_EQ(shown("##spinner"), app_->rig.poll.command_busy) << c.what;
    c.set(false);
    // A new transmit state for each case, so that nothing of one hold remains in the next.
    app_->sstv_tx = sstv_tx_ui::new_tx_state();
    app_->rig.poll.command_busy = false;
    frame();
  }

  // Usable again in the next frame.
  click("Lire la fréquence / tester");
  // The simulated radio may answer within the frame of the click, in which case the busy flag is
  // already down and the result is in the status.
  EXPECT_TRUE(app_->rig.poll.command_busy || app_->status.text() == "Simulation : 437.550000 MHz")
      << app_->status.text();
  ASSERT_TRUE(frames_until([&] { return app_->status.text() == "Simulation : 437.550000 MHz"; }));
  EXPECT_TRUE(shown("Simulation : 437.550000 MHz"));
}

TEST_F(RigCard, ButtonsAgainstRigctld) {
  auto server = test_support::RigctldServer::start();
  ASSERT_TRUE(server) << "rigctld (libhamlib-utils) did not start";
  // Gives the radio a known frequency through the server itself, so the application's reading has
  // something independent to match.
  ASSERT_EQ(server->ask("F 145800000"), "RPRT 0");
  auto& s = app_->station;
  pick_interface(rig::kHamlib);
  EXPECT_EQ(s.port, 4532u);
  s.host = "127.0.0.1";
  // Written after the pick, because picking an interface can replace the port with the usual 4532.
  s.port = static_cast<std::uint16_t>(server->port());
  frame();

  click("Lire la fréquence / tester");
  ASSERT_TRUE(frames_until([&] { return app_->status.text() == "Lecture OK : 145.800000 MHz"; }))
      << app_->status.text();
  frame();
  EXPECT_TRUE(shown("Lecture OK : 145.800000 MHz"));  // beside the button
  EXPECT_TRUE(shown("145,800000 MHz"));               // the title block's reading
  ASSERT_TRUE(server->wait_idle());

  type_into("##fréquence souhaitée", "437,550", true);
  ASSERT_EQ(s.frequency, 437'550'000u);
  click("Appliquer au poste");
  ASSERT_TRUE(frames_until([&] { return app_->status.text() == "Lecture OK : 437.550000 MHz"; }))
      << app_->status.text();
  EXPECT_EQ(app_->rig.poll.last_frequency, 437'550'000u);
  ASSERT_TRUE(server->wait_idle());
  // Asks the server over a separate connection, so the check does not rest on what the application
  // believes it set.
  test_support::RigctldClient second(server->port());
  ASSERT_TRUE(second.connected());
  EXPECT_EQ(second.ask("f"), "437550000");
  frame();
  EXPECT_TRUE(shown("437,550000 MHz"));
}

TEST_F(RigCard, SdrGuidePresetClearsTheReadingAndTellsWhatNext) {
  app_->rig.poll.last_frequency = 145'800'000;
  app_->status.set("avant");
  int calls = 0;
  bool preset = false;
  ImU32 colour = 0;
  const radio_link_cards::SdrGuide guide = [&](station::Station& profile, ImU32 note) {
    ++calls;
    // Compares addresses: the guide must receive the application's own profile, as changes made to
    // a copy would be lost.
    EXPECT_EQ(&profile, &app_->station);
    colour = note;
    return preset;
  };
  const auto card_frame = [&](const radio_link_cards::SdrGuide& g) {
    // Draws the card alone in a window of its own, which lets the test pass its own guide instead
    // of the one the page uses.
    gui_->frame([&] {
      ImGui::Begin("##sdr");
      radio_link_cards::sdr_receiver_card(main::radio_context(*app_), g);
      ImGui::End();
    });
  };
  card_frame(guide);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(colour, ui::kMutedText);
  EXPECT_TRUE(shown("Récepteur SDR (SDRplay, SDR++)"));
  // A guide that returns false has applied nothing, so neither the reading nor the status may
  // change.
  EXPECT_EQ(app_->rig.poll.last_frequency, 145'800'000u);
  EXPECT_EQ(app_->status.text(), "avant");

  preset = true;
  card_frame(guide);
  EXPECT_FALSE(app_->rig.poll.last_frequency);
  EXPECT_EQ(app_->status.text(), "Préréglage SDR appliqué : suivre le guide puis « Lire la fréquence / tester »");

  card_frame({});  // no guide yet: the heading alone
  EXPECT_TRUE(shown("Récepteur SDR (SDRplay, SDR++)"));
}

// Tests the copying by itself, without frames. Rows without a CI-V address, here the Yaesu and
// Kenwood ones, must leave the address already in the profile.
TEST(ApplyRigModel, CopiesTheRowsDefaults) {
  struct Case {
    const char* backend;
    const char* model;
    std::uint32_t baud;
    const char* civ;
  };
  for (const auto& c : {Case{"Icom / Win4Icom", "IC-705", 19200, "A4"}, Case{"Icom / Win4Icom", "IC-7300", 19200, "94"},
                        Case{"Icom / Win4Icom", "IC-706MkIIG", 9600, "58"}, Case{"Yaesu CAT", "FT-847", 57600, "zz"},
                        Case{"Kenwood / Elecraft CAT", "TS-590S / SG", 115200, "zz"}}) {
    station::Station s;
    s.civ_address = "zz";
    const rig::RigModel* row = rig::find_model(c.backend, c.model);
    // find_model returns a pointer that is null when no row matches, so this must stop the test
    // before the row is dereferenced.
    ASSERT_TRUE(row) << c.model;
    radio_link_cards::apply_rig_model(s, *row);
    EXPECT_EQ(s.radio_model, c.model);
    EXPECT_EQ(s.baud, c.baud) << c.model;
    EXPECT_EQ(s.civ_address, c.civ) << c.model;
  }
}

}  // namespace
