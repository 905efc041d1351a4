// Serial links through the link factory on a socat pseudo-terminal pair, with a radio emulator of
// each dialect on the far end: the port's settings, connect and test, a checked frequency change,
// PTT through the PTT link, the refusals and time-outs in real time, and the coverage guard.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include "core/file.hpp"
#include "platform/audio_fake.hpp"
#include "platform/serial.hpp"
#include "profile/station.hpp"
#include "radio/civ.hpp"
#include "radio/ptt.hpp"
#include "radio/rig_connect.hpp"
#include "radio/rig_serial.hpp"
#include "radio/rig_workers.hpp"
#include "radio/sstv_tx_audio.hpp"
#include "support/rig_emulator.hpp"

namespace {

using namespace std::chrono_literals;
using rig::CatProtocol;
using rig::RigLinkConfig;
using test_support::Dialect;
using test_support::EmulatorState;
using test_support::PtyPair;
using test_support::RigEmulator;
using Clock = std::chrono::steady_clock;

// One row of the factory test: how to start the emulator, how to configure the link to it, and
// what the exchange should give. The name also becomes part of the test's name, so it holds
// letters and digits only.
struct Radio {
  const char* name;
  Dialect dialect;
  CatProtocol protocol;
  std::uint8_t civ_address;  // CI-V address, or the CAT ON flag of the 5-byte dialect
  // Digits in the frequency field of the Yaesu text dialect, 9 or 8; the other rows leave it at 0.
  unsigned fa_digits;
  int usb_code;                    // the mode code the emulator keeps for USB
  std::optional<float> smeter_db;  // nothing: not readable on this dialect
};

// SlowRefusalIsFollowedByTheLongPause takes the CI-V row by its index, kRadios[5], so a row
// inserted before it or a new order must be matched there.
const Radio kRadios[] = {
    {"Kenwood", Dialect::Kenwood, CatProtocol::Kenwood, 0, 0, 2, 0.0f},
    {"YaesuText9", Dialect::YaesuText, CatProtocol::YaesuText, 0, 9, 2, 0.0f},
    {"YaesuText8", Dialect::YaesuText, CatProtocol::YaesuText, 0, 8, 2, 0.0f},
    {"YaesuBinary", Dialect::YaesuBinary, CatProtocol::YaesuBinary, 0, 0, 1, std::nullopt},
    {"YaesuBinaryCatOn", Dialect::YaesuBinary, CatProtocol::YaesuBinary, 1, 0, 1, std::nullopt},
    {"Civ", Dialect::Civ, CatProtocol::Civ, 0x94, 0, 1, 0.0f},
};

// The S-meter level each emulator reports for S9.
unsigned s9_level(Dialect d) { return d == Dialect::Kenwood ? 15 : 120; }

// The link under test opens the radio side of the pair while the emulator holds the rig side. Only
// the protocol, the address and the digit count are taken from the row.
RigLinkConfig serial_config(const PtyPair& pair, const Radio& r) {
  return RigLinkConfig{RigLinkConfig::Serial{pair.radio_side(), 19200, r.protocol, r.civ_address, r.fa_digits}};
}

// A pseudo-terminal pair with an emulator on its far end. The pair is declared first, so it is
// destroyed last and outlives the emulator that uses its path. The emulator is created only if the
// pair started: check ok() before touching either.
struct Bench {
  std::optional<PtyPair> pair = PtyPair::start();
  std::unique_ptr<RigEmulator> radio;
  Bench(Dialect d, std::uint8_t civ_address = 0x94, unsigned fa_digits = 9) {
    if (pair) radio = std::make_unique<RigEmulator>(pair->rig_side(), d, civ_address, fa_digits);
  }
  bool ok() const { return pair && radio && radio->error().empty(); }
};

class EveryRadio : public ::testing::TestWithParam<Radio> {};

// Takes one radio through a whole session: read, checked frequency change, PTT on and off. Each
// result is compared both with what the link returns and with the state the emulator ended in, so
// a link that reports success without sending anything fails.
TEST_P(EveryRadio, ThroughTheFactory) {
  const Radio& r = GetParam();
  // In a row that is not CI-V, civ_address is the CAT ON flag and not an address, so the emulator
  // gets 0x94 instead. Likewise a digit count of 0 is replaced by 9.
  Bench bench(r.dialect, r.protocol == CatProtocol::Civ ? r.civ_address : 0x94, r.fa_digits ? r.fa_digits : 9);
  ASSERT_TRUE(bench.ok()) << "socat pair or emulator did not start";
  RigEmulator& radio = *bench.radio;
  const RigLinkConfig config = serial_config(*bench.pair, r);
  radio.set([&](EmulatorState& s) {
    s.hz = 14'230'000;
    s.smeter = s9_level(r.dialect);
  });

  const auto reading = rig::connect_and_test(config);
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->hz, 14'230'000u);
  // The S-meter is a result inside the reading: a dialect that cannot give it still returns a good
  // frequency, with the reason held in smeter.
  if (r.smeter_db) {
    ASSERT_TRUE(reading->smeter) << reading->smeter.error();
    EXPECT_FLOAT_EQ(*reading->smeter, *r.smeter_db);
  } else {
    EXPECT_EQ(reading->smeter.error(), "S-mètre non lisible en CAT Yaesu ancien");
  }

  const auto set = rig::set_frequency_checked(config, 14'074'000, rig::RigMode::Usb);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->hz, 14'074'000u);
  EXPECT_EQ(set->warning, std::nullopt);
  EXPECT_EQ(radio.state().hz, 14'074'000u);
  EXPECT_EQ(radio.state().mode, r.usb_code);

  {
    // The inner scope closes the PTT link before the CAT OFF count is checked below; with the link
    // still open, only two of the three closings would have been seen.
    auto link = ptt::open_link(config);
    ASSERT_TRUE(link) << link.error();
    ASSERT_TRUE(ptt::key(*link)) << "PTT ON";
    // The emulator handles commands in its own time, so its state is awaited and not read at once.
    EXPECT_TRUE(radio.wait_for([](const EmulatorState& s) { return s.ptt; }));
    ASSERT_TRUE(ptt::release(*link)) << "PTT OFF";
    // Cleared by hand after the confirmed release, so the link is not still marked as keyed when
    // it goes out of scope.
    link->keyed = false;
    EXPECT_TRUE(radio.wait_for([](const EmulatorState& s) { return !s.ptt; }));
  }

  // CAT ON once after each opening and CAT OFF at each close, only for the flagged 5-byte row:
  // three links were opened (test, frequency change, PTT).
  const auto s = radio.state();
  const int opened = 3;
  if (r.protocol == CatProtocol::YaesuBinary && r.civ_address) {
    // The last CAT OFF may still be on its way when the link has closed, hence the wait. CAT ON
    // needs none: each one was sent before the CAT OFF of the same link.
    EXPECT_TRUE(radio.wait_for([&](const EmulatorState& st) { return st.cat_off == opened; }));
    EXPECT_EQ(radio.state().cat_on, opened);
  } else {
    EXPECT_EQ(s.cat_on, 0);
    EXPECT_EQ(s.cat_off, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(SerialLink, EveryRadio, ::testing::ValuesIn(kRadios),
                         [](const auto& info) { return std::string(info.param.name); });

// Opens the port with several settings and reads them back through the pair's keeper() descriptor.
// This works because termios settings belong to the terminal and not to the descriptor that set
// them.
TEST(SerialPort, SettingsAsTheLinkAsks) {
  auto pair = PtyPair::start();
  ASSERT_TRUE(pair);
  struct Case {
    serial::PortSettings settings;
    speed_t speed;
    bool two_stop_bits;
  };
  for (const Case& c :
       {Case{{4800, serial::StopBits::Two}, B4800, true}, Case{{19200, serial::StopBits::One}, B19200, false},
        Case{{115200, serial::StopBits::One}, B115200, false}}) {
    auto port = serial::open_port(pair->radio_side(), c.settings);
    ASSERT_TRUE(port) << port.error();  // a pseudo-terminal has no DTR/RTS: not an error
    termios t{};
    ASSERT_EQ(::tcgetattr(pair->keeper(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
    // Eight data bits, no parity and no flow control of either kind. With IXON the terminal would
    // swallow the bytes 0x11 and 0x13, which binary frames may contain; with ICANON a read would
    // wait for a line end that CI-V frames do not have; with ECHO the port would send back what it
    // receives.
    EXPECT_EQ((t.c_cflag & CSIZE), static_cast<tcflag_t>(CS8));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  }
  // 12345 has no termios speed constant. The port must refuse it by name instead of opening at
  // some nearby rate.
  EXPECT_EQ(serial::open_port(pair->radio_side(), {.baud = 12345}).error(), "débit de 12345 bauds non pris en charge");
}

// Nothing is written on the far end, so the read has to run into its time-out. That is no error:
// the result holds a value, and the value is an empty optional. Callers can thus tell silence from
// a failed port.
TEST(SerialPort, ReadTimesOutAfterAbout100Ms) {
  auto pair = PtyPair::start();
  ASSERT_TRUE(pair);
  auto port = serial::open_port(pair->radio_side(), {});
  ASSERT_TRUE(port) << port.error();
  const auto start = Clock::now();
  auto byte = (*port)->read_byte();
  const auto waited = Clock::now() - start;
  ASSERT_TRUE(byte) << byte.error();
  EXPECT_FALSE(*byte);
  // The lower bound sits 5 ms under the nominal 100 ms to allow for timer rounding; the upper one
  // leaves room for a busy machine.
  EXPECT_GE(waited, 95ms);
  EXPECT_LT(waited, 300ms);
}

// Every dialect has to pass on the system's own text for a missing path. A plain file is the other
// case: the path exists, but it is no terminal, and that gets a message of its own.
TEST(SerialPort, MissingPortOrNotASerialPort) {
  const std::string dir = test_support::make_temp_dir("quelmar-serial");
  ASSERT_FALSE(dir.empty());
  const std::string absent = dir + "/ttyABSENT";
  const std::string plain = dir + "/plain";
  std::ofstream(plain) << "x";
  for (CatProtocol p : {CatProtocol::Kenwood, CatProtocol::YaesuText, CatProtocol::YaesuBinary, CatProtocol::Civ}) {
    const auto link = rig::connect(RigLinkConfig{RigLinkConfig::Serial{absent, 9600, p, 0x94, 9}});
    EXPECT_EQ(link.error(), absent + " : " + core::errno_text(ENOENT));
  }
  EXPECT_EQ(rig::connect(RigLinkConfig{RigLinkConfig::Serial{plain, 9600, CatProtocol::Kenwood, 0, 0}}).error(),
            plain + " : ce n’est pas un port série");
  std::filesystem::remove_all(dir);
}

// A third-party Kenwood: Hamlib's TS-2000 emulation over its dummy rig, for FA and TX/RX only.
TEST(SerialLinkKenwood, HamlibTs2000Emulation) {
  // Skipped, not failed, where the tool is absent, so the suite can run without Hamlib's
  // utilities.
  if (!test_support::on_path("rigctlcom")) GTEST_SKIP() << "rigctlcom (libhamlib-utils) is not installed";
  auto pair = PtyPair::start();
  ASSERT_TRUE(pair);
  auto emulation = test_support::spawn({"rigctlcom", "-m", "1", "-P", "RIG", "-R", pair->rig_side(), "-S", "9600"}, {},
                                       pair->folder() + "/rigctlcom.log");
  ASSERT_GT(emulation.pid, 0);
  const RigLinkConfig config{RigLinkConfig::Serial{pair->radio_side(), 9600, CatProtocol::Kenwood, 0, 0}};
  // Starts as a failure so that the loop below runs at least once.
  core::Result<std::uint64_t> hz = core::fail(std::string());
  // The process needs time before it answers on its port. Fifty tries with 100 ms between them
  // give it at least 5 s; the last error is kept for the assertion.
  for (int i = 0; i < 50 && !hz; ++i) {
    hz = rig::query_frequency(config, 14'230'000);  // until the emulation listens
    if (!hz) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(hz) << hz.error();
  EXPECT_EQ(*hz, 14'230'000u);
  auto link = ptt::open_link(config);
  ASSERT_TRUE(link) << link.error();
  EXPECT_TRUE(ptt::key(*link));
  EXPECT_TRUE(ptt::release(*link));  // its "RX0;" answer is no refusal
  link->keyed = false;
  // No frequency is passed this time, so the value comes from the emulation: it still holds the
  // one given in the loop, and the PTT exchange has not disturbed it.
  EXPECT_EQ(rig::query_frequency(config, std::nullopt), 14'230'000u);
  emulation.terminate();
}

// ---- Real time: the deadlines and the CI-V pause ------------------------------------------------------

struct Silence {
  const char* name;
  Dialect dialect;
  CatProtocol protocol;
  std::string_view text;
  // The time the link must wait before it gives up.
  std::chrono::milliseconds deadline;
};

class SilentRadio : public ::testing::TestWithParam<Silence> {};

// The emulator takes commands but answers none of them. The call must last as long as the
// dialect's deadline and then return the text meant for that dialect.
TEST_P(SilentRadio, TimeOutText) {
  const Silence& c = GetParam();
  Bench bench(c.dialect);
  ASSERT_TRUE(bench.ok());
  bench.radio->script([](auto& s) { s.silent = true; });  // a CI-V bus still echoes
  // serial_config() reads only the protocol, the address and the digit count from this row; the
  // other fields just fill the aggregate.
  auto link = rig::connect(serial_config(*bench.pair, {c.name, c.dialect, c.protocol, 0x94, 9, 0, std::nullopt}));
  ASSERT_TRUE(link) << link.error();
  const auto start = Clock::now();
  // The 5-byte dialect awaits a reply to PTT; the others to a frequency read.
  const std::string error =
      c.protocol == CatProtocol::YaesuBinary ? (*link)->set_ptt(true).error() : (*link)->get_frequency().error();
  const auto waited = Clock::now() - start;
  EXPECT_EQ(error, c.text);
  // Giving up early would fail slow radios, so the full deadline is a hard lower bound. The 400 ms
  // above it absorb scheduling; for Kenwood the accepted range is 1500 ms to just under 1900 ms.
  EXPECT_GE(waited, c.deadline);
  EXPECT_LT(waited, c.deadline + 400ms);
}

INSTANTIATE_TEST_SUITE_P(
    SerialLink, SilentRadio,
    // The texts as the user reads them, not the link's own constants.
    ::testing::Values(Silence{"Kenwood", Dialect::Kenwood, CatProtocol::Kenwood,
                              "Pas de réponse CAT : vérifier le port COM, le débit (menu CAT RATE) et le modèle",
                              1500ms},
                      Silence{"YaesuText", Dialect::YaesuText, CatProtocol::YaesuText,
                              "Pas de réponse CAT : vérifier le port COM (sur FTDX10 / FTDX101 / FT-710 / FT-991 : le "
                              "port « Enhanced COM »), le débit égal au menu CAT RATE du poste, et le modèle",
                              1500ms},
                      Silence{"YaesuBinary", Dialect::YaesuBinary, CatProtocol::YaesuBinary,
                              "Pas de réponse CAT Yaesu : vérifier le port COM et le débit (menu CAT RATE)", 1000ms},
                      // Its apostrophe is the plain one.
                      Silence{"Civ", Dialect::Civ, CatProtocol::Civ,
                              "Pas de réponse CI-V : vérifier la paire COM, le débit et l'adresse radio. Avec Icom "
                              "Remote ou Win4Icom : la ligne du port auxiliaire doit être cochée et ouverte (« "
                              "Appliquer / ouvrir les ports ») après chaque démarrage.",
                              3000ms}),
    [](const auto& info) { return std::string(info.param.name); });

// The first command is refused after 1300 ms, and the link must then pause 3300 ms before its
// second try. The emulator's arrival times show it: the two commands lie 4600 ms apart or more,
// and less than 5100 ms. The caller sees only the final good frequency.
TEST(SerialLinkCiv, SlowRefusalIsFollowedByTheLongPause) {
  Bench bench(Dialect::Civ);
  ASSERT_TRUE(bench.ok());
  bench.radio->script([](auto& s) {
    s.civ_refusals = 1;
    s.delay = 1300ms;
  });
  bench.radio->set([](EmulatorState& s) { s.hz = 145'800'000; });
  auto link = rig::connect(serial_config(*bench.pair, kRadios[5]));
  ASSERT_TRUE(link) << link.error();
  std::thread quicken([&] {
    // Once refused, the next answer comes at once.
    bench.radio->wait_for([](const EmulatorState& s) { return !s.commands.empty(); });
    // These 200 ms let the emulator begin its first answer with the 1300 ms delay before the delay
    // is set to 0. Dropped earlier, it could turn the slow refusal into a quick one.
    std::this_thread::sleep_for(200ms);
    bench.radio->script([](auto& s) { s.delay = 0ms; });
  });
  EXPECT_EQ((*link)->get_frequency(), 145'800'000u);
  quicken.join();
  const auto commands = bench.radio->state().commands;
  ASSERT_EQ(commands.size(), 2u);
  const auto between = commands[1].at - commands[0].at;
  EXPECT_GE(between, 1300ms + 3300ms);
  EXPECT_LT(between, 1300ms + 3300ms + 500ms);
}

// A CI-V bus is shared: the link sees its own echo, stray bytes and frames from other controllers,
// and must pick out the answer meant for it. Address 0xA2 is given to the emulator and to the link
// alike.
TEST(SerialLinkCiv, EchoNoiseAndOtherControllersOnTheBus) {
  Bench bench(Dialect::Civ, 0xA2);
  ASSERT_TRUE(bench.ok());
  bench.radio->script([](auto& s) {
    s.noise = 40;
    s.other_controller = true;
  });
  bench.radio->set([](EmulatorState& s) {
    s.hz = 437'550'000;
    // The scale counts from S9: level 120 reads as 0 dB in the table above, and 241 must read as
    // 60 dB.
    s.smeter = 241;
  });
  const RigLinkConfig config{RigLinkConfig::Serial{bench.pair->radio_side(), 19200, CatProtocol::Civ, 0xA2, 0}};
  const auto reading = rig::connect_and_test(config);
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->hz, 437'550'000u);
  EXPECT_FLOAT_EQ(reading->smeter.value(), 60.0f);
  // Refused four times: the read's own long text.
  bench.radio->script([](auto& s) {
    s.noise = 0;
    s.civ_refusals = 4;
  });
  EXPECT_EQ(rig::query_frequency(config, std::nullopt).error(), civ::kUnreachable);
}

// ---- PTT refused by a text dialect ---------------------------------------------------------------------

TEST(SerialLinkPtt, RefusedReleaseIsReportedAsSuch) {
  // The release command differs by dialect; off is its text as the emulator records it, used both
  // to choose what is refused and to count the attempts.
  struct Case {
    Dialect dialect;
    CatProtocol protocol;
    const char* off;
    std::string refusal;
  };
  for (const Case& c : {Case{Dialect::Kenwood, CatProtocol::Kenwood, "RX", "Commande RX refusée par le poste"},
                        Case{Dialect::YaesuText, CatProtocol::YaesuText, "TX0", "Commande TX0 refusée par le poste"}}) {
    SCOPED_TRACE(c.refusal);
    Bench bench(c.dialect);
    ASSERT_TRUE(bench.ok());
    // Only the release is refused, so keying works and the radio is left transmitting, the state
    // the message has to warn about.
    bench.radio->script([&](auto& s) { s.refuse = {c.off}; });
    const RigLinkConfig config{RigLinkConfig::Serial{bench.pair->radio_side(), 9600, c.protocol, 0, 9}};
    auto link = ptt::open_link(config);
    ASSERT_TRUE(link) << link.error();
    ASSERT_TRUE(ptt::key(*link));
    EXPECT_EQ(ptt::release(*link).error(),
              "PTT OFF non confirmé : " + c.refusal + ". Couper l’émission au poste puis réessayer PTT OFF.");
    link->keyed = false;
    int offs = 0;
    for (const auto& command : bench.radio->state().commands) offs += command.text == c.off;
    // release() tries three times before it reports the failure, and each attempt reaches the
    // radio.
    EXPECT_EQ(offs, 3);
    EXPECT_TRUE(bench.radio->state().ptt);  // the radio still transmits
    // Nothing of the refusals is left for the next exchange.
    bench.radio->script([](auto& s) { s.refuse.clear(); });
    EXPECT_EQ(rig::query_frequency(config, std::nullopt), 14'230'000u);
  }
}

// Carries the refusal of the previous test through the whole playback: the audio ends normally,
// yet the report must hold the PTT error and set ptt_off_failed, with the same text the PTT link
// gives.
TEST(SerialLinkPtt, RefusedReleaseReachesTheTransmissionReport) {
  Bench bench(Dialect::Kenwood);
  ASSERT_TRUE(bench.ok());
  bench.radio->script([](auto& s) { s.refuse = {"RX"}; });
  auto host = std::make_shared<audio::fake::FakeHost>();
  auto device = host->add(audio::fake::output_device("Sortie TX"));
  auto signal = std::make_shared<sstv_tx::TxSignal>();
  // 4800 samples at 48000 Hz are 0.1 s of sound.
  signal->samples = std::make_shared<std::vector<float>>(4800, 0.5f);
  signal->rate = 48000;
  const RigLinkConfig config{RigLinkConfig::Serial{bench.pair->radio_side(), 9600, CatProtocol::Kenwood, 0, 0}};
  auto playback = sstv_tx_audio::start_playback(signal, "Sortie TX", 0.5f, config, 0, 0, host);
  auto stream = device->wait_for_stream(0, 2s);
  ASSERT_TRUE(stream);
  std::atomic<bool> quit{false};
  // Stands in for the sound card's callback thread. Without these pulls the playback would see no
  // audio block and end with an audio error before PTT was ever keyed. Playback time is put 20 ms
  // after the callback, as a real output latency would be.
  std::thread pump([&] {
    std::vector<float> block(480 * 2);
    while (!quit) {
      std::this_thread::sleep_for(5ms);
      audio::OutputTimestamp stamp;
      stamp.callback = Clock::now().time_since_epoch();
      stamp.playback = stamp.callback + 20ms;
      (void)stream->pull({audio::SampleFormat::F32, block.data(), block.size()}, stamp);
    }
  });
  auto [status, report] = playback.report.recv_timeout(20s);
  // The pump stops only once the report is in: the end of the sound and the release both come
  // while blocks are still being pulled.
  quit = true;
  pump.join();
  playback.join();
  ASSERT_EQ(status, core::RecvStatus::Value);
  ASSERT_FALSE(report->result.has_value());
  EXPECT_EQ(
      report->result.error(),
      "PTT OFF non confirmé : Commande RX refusée par le poste. Couper l’émission au poste puis réessayer PTT OFF.");
  EXPECT_TRUE(report->ptt_off_failed);
}

// ---- The model's coverage guards the link --------------------------------------------------------------

TEST(SerialLinkCoverage, FrequencyOutsideTheModelNeverReachesTheRadio) {
  Bench bench(Dialect::Civ);
  ASSERT_TRUE(bench.ok());
  rig_state::RigState rig;
  station::Station profile;
  profile.backend = "Icom / Win4Icom";
  profile.radio_model = "IC-7300";
  profile.civ_address = "94";
  profile.com = bench.pair->radio_side();
  // There is no event loop to wake here; the test waits on the results channel instead.
  const rig_workers::Wake wake = [] {};

  // The refusal comes back in the status of the call itself, and command_busy stays false, so a
  // later command is not held up.
  const auto refused = rig_workers::start_set_frequency(rig, profile, false, wake, 145'800'000, std::nullopt);
  EXPECT_EQ(refused.status,
            "Échec : 145,800000 MHz est hors de la couverture de l’IC-7300 (0,030–74,800 MHz) : le "
            "poste refuserait la commande.");
  EXPECT_FALSE(rig.poll.command_busy);

  // The same path with a frequency the model takes reaches the radio.
  rig_workers::start_set_frequency(rig, profile, false, wake, 14'230'000, rig::RigMode::Usb);
  auto [status, report] = rig.results.receiver.recv_timeout(10s);
  ASSERT_EQ(status, core::RecvStatus::Value);
  const auto* set = std::get_if<rig_state::RigReport::SetFrequency>(&report->report);
  ASSERT_TRUE(set);
  ASSERT_TRUE(set->result) << set->result.error();
  const auto commands = bench.radio->state().commands;
  // The CI-V frame reads FE FE, then radio address 94 and controller address E0, command 05, five
  // frequency bytes and the end mark FD. The frequency is in decimal digit pairs, lowest first: 0
  // 014 230 000 Hz gives 00 00 23 14 00. A refused 145.8 MHz command would have taken this first
  // place in the list.
  ASSERT_FALSE(commands.empty());
  // The first frame the radio ever saw sets 14 230 000 Hz: nothing of the refused change came before.
  EXPECT_EQ(commands.front().text, "FE FE 94 E0 05 00 00 23 14 00 FD");
}

}  // namespace
