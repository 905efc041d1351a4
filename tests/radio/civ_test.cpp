// CI-V over an in-memory port on its own simulated clock: frames, the picking of the reply out of
// the bus (echo, other controllers, noise), repeated refusals with their pauses, BCD frequencies,
// the S-meter scale and the refusal texts of the link's operations.
#include "radio/civ.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "radio/rig_serial.hpp"

namespace {

using namespace std::chrono_literals;
using serial::MemoryLine;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kRadio = 0x94;

// The recipient comes before the sender, so the defaults make an answer from the radio to the
// controller at 0xE0. reply({0xFB}) gives FE FE E0 94 FB FD, with the command byte at index 4.
Bytes reply(std::initializer_list<std::uint8_t> body, std::uint8_t to = 0xE0, std::uint8_t from = kRadio) {
  Bytes f{0xFE, 0xFE, to, from};
  for (std::uint8_t b : body) f.push_back(b);
  f.push_back(0xFD);
  return f;
}

// A radio on a CI-V bus: each write comes back as its echo, then the next scripted answer after
// its delay (the last answer repeats).
struct Bus {
  struct Answer {
    Bytes bytes;
    std::chrono::milliseconds delay{10};
  };
  std::shared_ptr<MemoryLine> line = std::make_shared<MemoryLine>();
  std::shared_ptr<std::deque<Answer>> answers = std::make_shared<std::deque<Answer>>();
  serial::MemoryPort port{line};
  // Pauses go through the line's simulated clock, so waits of seconds take no real time and are
  // recorded in line->sleeps.
  serial::Pacing pacing = line->pacing();
  std::size_t writes = 0;

  explicit Bus(std::vector<Answer> script = {}) {
    answers->assign(script.begin(), script.end());
    // The callback captures this, so a Bus must stay where it was built: a copied or moved one
    // would still count and answer through the old object.
    line->on_write = [this](MemoryLine& l, std::span<const std::uint8_t> written) {
      ++writes;
      l.feed(written);  // the bus echo
      // With no script the bus carries just the echo, which is how the tests make a radio that
      // stays silent.
      if (answers->empty()) return;
      const Answer a = answers->front();
      // The last answer is kept, so a one-entry script answers every write alike, and a longer one
      // ends by repeating its final entry.
      if (answers->size() > 1) answers->pop_front();
      l.feed(a.bytes, a.delay);
    };
  }
};

const Bytes kReadFrequency{0xFE, 0xFE, kRadio, 0xE0, 0x03, 0xFD};

TEST(CivFrames, AsWritten) {
  struct Case {
    const char* what;
    std::function<void(Bus&)> op;
    Bytes written;
  };
  const std::vector<Case> cases = {
      {"read frequency", [](Bus& b) { (void)civ::read_frequency(b.port, kRadio, b.pacing); }, kReadFrequency},
      {"set 14 230 000 Hz",
       [](Bus& b) { (void)civ::set_frequency(b.port, kRadio, 14'230'000, b.pacing); },
       {0xFE, 0xFE, kRadio, 0xE0, 0x05, 0x00, 0x00, 0x23, 0x14, 0x00, 0xFD}},
      {"set 145 800 000 Hz",
       [](Bus& b) { (void)civ::set_frequency(b.port, kRadio, 145'800'000, b.pacing); },
       {0xFE, 0xFE, kRadio, 0xE0, 0x05, 0x00, 0x00, 0x80, 0x45, 0x01, 0xFD}},
      {"LSB",
       [](Bus& b) { (void)civ::set_mode(b.port, kRadio, rig::RigMode::Lsb, b.pacing); },
       {0xFE, 0xFE, kRadio, 0xE0, 0x06, 0x00, 0x01, 0xFD}},
      {"USB",
       [](Bus& b) { (void)civ::set_mode(b.port, kRadio, rig::RigMode::Usb, b.pacing); },
       {0xFE, 0xFE, kRadio, 0xE0, 0x06, 0x01, 0x01, 0xFD}},
      {"FM",
       [](Bus& b) { (void)civ::set_mode(b.port, kRadio, rig::RigMode::Fm, b.pacing); },
       {0xFE, 0xFE, kRadio, 0xE0, 0x06, 0x05, 0x01, 0xFD}},
      {"S-meter",
       [](Bus& b) { (void)civ::read_smeter(b.port, kRadio, b.pacing); },
       {0xFE, 0xFE, kRadio, 0xE0, 0x15, 0x02, 0xFD}},
      {"PTT on",
       [](Bus& b) { (void)civ::set_ptt(b.port, kRadio, true, b.pacing); },
       {0xFE, 0xFE, kRadio, 0xE0, 0x1C, 0x00, 0x01, 0xFD}},
      {"PTT off",
       [](Bus& b) { (void)civ::set_ptt(b.port, kRadio, false, b.pacing); },
       {0xFE, 0xFE, kRadio, 0xE0, 0x1C, 0x00, 0x00, 0xFD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first answer must suit the command. Otherwise the command could be sent again, and
    // line->written, which collects every write, would no longer equal a single frame.
    Bus bus({{reply({0xFB})}, {reply({0x03, 0x00, 0x00, 0x23, 0x14, 0x00})}});
    // Index 4 is the command byte, after two preamble bytes and two addresses. The two reads need
    // an answer carrying their own command and data instead of the plain 0xFB.
    if (c.written[4] == 0x03) bus.answers->assign({{reply({0x03, 0x00, 0x00, 0x23, 0x14, 0x00})}});
    if (c.written[4] == 0x15) bus.answers->assign({{reply({0x15, 0x02, 0x01, 0x20})}});
    c.op(bus);
    EXPECT_EQ(bus.line->written, c.written);
  }
}

TEST(CivBcd, EncodeAndDecode) {
  EXPECT_EQ(civ::encode_bcd_frequency(14'230'000), (std::array<std::uint8_t, 5>{0x00, 0x00, 0x23, 0x14, 0x00}));
  EXPECT_EQ(civ::encode_bcd_frequency(145'800'000), (std::array<std::uint8_t, 5>{0x00, 0x00, 0x80, 0x45, 0x01}));
  // The largest value that fits the ten digits of five bytes. One more needs an eleventh digit and
  // gets the format error, while 9 999 fails the range check with a different text.
  EXPECT_EQ(civ::encode_bcd_frequency(9'999'999'999), (std::array<std::uint8_t, 5>{0x99, 0x99, 0x99, 0x99, 0x99}));
  EXPECT_EQ(civ::encode_bcd_frequency(10'000'000'000).error(), "Fréquence hors format CI-V");
  EXPECT_EQ(civ::encode_bcd_frequency(9'999).error(), "Fréquence attendue entre 10 kHz et 10 GHz");

  struct Case {
    Bytes bytes;
    core::Result<std::uint64_t> hz;
  };
  // 0x0A has a bad low digit and 0xF4 a bad high one, so both halves of a byte are checked. The
  // last row is valid BCD, 00 00 00 90 00 read from the end, but 9 000 Hz lies below the 10 kHz
  // limit.
  const std::vector<Case> cases = {
      {{0x00, 0x00, 0x23, 0x14, 0x00}, 14'230'000u},
      {{0x00, 0x00, 0x80, 0x45, 0x01}, 145'800'000u},
      {{0x00, 0x00, 0x23, 0x14}, core::fail("Fréquence CI-V : cinq octets attendus")},
      {{0x00, 0x00, 0x23, 0x14, 0x00, 0x00}, core::fail("Fréquence CI-V : cinq octets attendus")},
      {{0x00, 0x0A, 0x23, 0x14, 0x00}, core::fail("Fréquence BCD invalide")},
      {{0x00, 0x00, 0x23, 0xF4, 0x00}, core::fail("Fréquence BCD invalide")},
      {{0x00, 0x90, 0x00, 0x00, 0x00}, core::fail("Fréquence attendue entre 10 kHz et 10 GHz")},  // 9 000 Hz
  };
  for (const Case& c : cases) EXPECT_EQ(civ::decode_bcd_frequency(c.bytes), c.hz);
}

TEST(CivTransaction, PicksTheReplyOutOfTheBus) {
  const Bytes good = reply({0x03, 0x00, 0x00, 0x23, 0x14, 0x00});
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* what;
    Bytes stream;  // what the bus carries after the command (besides its echo)
    core::Result<std::uint64_t> hz;
  };
  const Bytes noise129(129, 0x55), noise300(300, 0xFE);
  // The decoy frames carry 145.8 MHz and the right one 14.23 MHz, so picking the wrong frame would
  // show as a wrong frequency and not pass unnoticed. In the preamble row, 300 FE bytes run
  // straight into the good frame's own two.
  const std::vector<Case> cases = {
      {"reply", good, 14'230'000u},
      {"reply to another controller skipped", join({reply({0x03, 0, 0, 0x80, 0x45, 0x01}, 0xE1), good}), 14'230'000u},
      {"another radio skipped", join({reply({0x03, 0, 0, 0x80, 0x45, 0x01}, 0xE0, 0x70), good}), 14'230'000u},
      {"another command skipped", join({reply({0xFB}), good}), 14'230'000u},
      {"lone end bytes skipped", join({{0xFD, 0x01, 0xFD}, good}), 14'230'000u},
      {"short frame skipped", join({{0xFE, 0xFE, 0xE0, kRadio, 0xFD}, good}), 14'230'000u},
      {"129 bytes of noise", join({noise129, good}), 14'230'000u},
      {"300 preamble bytes", join({noise300, good}), 14'230'000u},
      {"refused", reply({0xFA}), core::fail(std::string(civ::kUnreachable))},
      {"only another controller", reply({0x03, 0, 0, 0x80, 0x45, 0x01}, 0xE1), core::fail(std::string(civ::kNoReply))},
      {"four data bytes", reply({0x03, 0x00, 0x00, 0x23, 0x14}), core::fail("Fréquence CI-V : cinq octets attendus")},
      {"bad nibble", reply({0x03, 0x00, 0x00, 0x2B, 0x14, 0x00}), core::fail("Fréquence BCD invalide")},
      {"9 000 Hz", reply({0x03, 0x00, 0x90, 0x00, 0x00, 0x00}),
       core::fail("Fréquence attendue entre 10 kHz et 10 GHz")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The echo arrives ahead of each stream. It is addressed to the radio and not to the
    // controller, so it too has to be passed over.
    Bus bus({{c.stream}});
    EXPECT_EQ(civ::get_frequency(bus.port, kRadio, bus.pacing), c.hz);
  }
}

TEST(CivTransaction, ReturnsTheWholeFrameAfterLongNoise) {
  Bus bus;
  bus.line->feed(Bytes(500, 0x11));
  bus.line->feed(reply({0x15, 0x02, 0x01, 0x20}));
  // 0x15 is the command the reply must carry. The frame comes back complete, with preamble,
  // addresses and end byte, not just its data.
  const auto frame = civ::transaction(bus.port, kRadio, 0x15, bus.pacing);
  EXPECT_EQ(frame, reply({0x15, 0x02, 0x01, 0x20}));
}

TEST(CivTransaction, NoReplyWithinThreeSeconds) {
  Bus bus;
  const auto start = bus.line->now;
  EXPECT_EQ(civ::read_frequency(bus.port, kRadio, bus.pacing).error(), civ::kNoReply);
  // Measured on the simulated clock. The echo comes back at once and must neither count as a reply
  // nor end the wait early.
  EXPECT_GE(bus.line->now - start, 3000ms);
  EXPECT_LT(bus.line->now - start, 3200ms);
  EXPECT_EQ(bus.writes, 1u);  // a missing reply is not repeated

  // An error from the port is passed on in its own words and not turned into the no-reply text.
  bus.line->read_error = "Lecture sur le port série : panne";
  EXPECT_EQ(civ::read_frequency(bus.port, kRadio, bus.pacing).error(), "Lecture sur le port série : panne");
}

TEST(CivCommand, RefusalsAreRepeatedWithTheirPauses) {
  struct Case {
    const char* what;
    std::vector<Bus::Answer> script;
    std::size_t writes;
    std::vector<std::chrono::milliseconds> pauses;
    bool ok;
  };
  const Bytes refused = reply({0xFA}), accepted = reply({0xFB});
  // At most four writes, with a pause only between two of them. A refusal arriving in less than
  // 1.2 s is followed by 250 ms, a later one by 3300 ms. In the last row the third answer repeats,
  // so it serves writes three and four.
  const std::vector<Case> cases = {
      {"refused four times, quickly", {{refused}}, 4, {250ms, 250ms, 250ms}, false},
      {"accepted after two refusals", {{refused}, {refused}, {accepted}}, 3, {250ms, 250ms}, true},
      {"slow refusal, then accepted", {{refused, 1500ms}, {accepted}}, 2, {3300ms}, true},
      {"refusal just under 1.2 s", {{refused, 1100ms}, {accepted}}, 2, {250ms}, true},
      {"refusal at 1.2 s", {{refused, 1200ms}, {accepted}}, 2, {3300ms}, true},
      {"quick, slow, quick, then refused", {{refused}, {refused, 2000ms}, {refused}}, 4, {250ms, 3300ms, 250ms}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bus bus(c.script);
    const Bytes set = civ::frame(kRadio, {0x06, 0x01, 0x01});
    const auto r = civ::command(bus.port, kRadio, set, 0xFB, bus.pacing);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), civ::kRefusedText);
    }
    EXPECT_EQ(bus.writes, c.writes);
    // The whole list is compared, so a pause after the final refusal or after an acceptance would
    // fail the test.
    EXPECT_EQ(bus.line->sleeps, c.pauses);
  }
}

TEST(CivOperations, RefusalTextsOfTheLink) {
  const Bytes refused = reply({0xFA});
  const Bytes freq = reply({0x03, 0x00, 0x00, 0x80, 0x45, 0x01});
  {
    // A read refused four times.
    Bus bus({{refused}});
    EXPECT_EQ(civ::get_frequency(bus.port, kRadio, bus.pacing).error(),
              "Le poste ne répond pas (refus CI-V même pour une simple lecture). Avec Win4Icom ou Icom "
              "Remote, ce refus signale en général que le poste n’est plus joint : vérifier qu’il est "
              "allumé et que le logiciel intermédiaire le voit.");
    EXPECT_EQ(bus.writes, 4u);
  }
  {
    // A frequency refused four times while the radio still answers a read.
    Bus bus({{refused}, {refused}, {refused}, {refused}, {freq}});
    EXPECT_EQ(civ::set_frequency(bus.port, kRadio, 145'800'000, bus.pacing).error(),
              "Le poste refuse 145,800000 MHz : fréquence hors de sa couverture, poste en émission ou en mode mémoire "
              "(repasser en VFO).");
    // Four attempts to set the frequency plus one read, which tells a radio that declines this
    // frequency from one that can't be reached.
    EXPECT_EQ(bus.writes, 5u);
  }
  {
    // Refused, and the read fails too.
    Bus bus({{refused}, {refused}, {refused}, {refused}, {Bytes{}}});
    EXPECT_EQ(civ::set_frequency(bus.port, kRadio, 145'800'000, bus.pacing).error(), civ::kUnreachable);
  }
  {
    Bus bus;
    EXPECT_EQ(civ::set_frequency(bus.port, kRadio, 10'000'000'000, bus.pacing).error(), "Fréquence hors format CI-V");
    EXPECT_EQ(civ::set_frequency(bus.port, kRadio, 5'000, bus.pacing).error(),
              "Fréquence attendue entre 10 kHz et 10 GHz");
    // Both values are turned down before anything reaches the port.
    EXPECT_EQ(bus.writes, 0u);
  }
  {
    // PTT: written once, a refusal is not repeated.
    Bus bus({{refused}});
    EXPECT_EQ(civ::set_ptt(bus.port, kRadio, false, bus.pacing).error(), civ::kRefusedText);
    EXPECT_EQ(bus.writes, 1u);
    EXPECT_TRUE(bus.line->sleeps.empty());
  }
  {
    Bus bus({{refused}});
    EXPECT_EQ(civ::set_mode(bus.port, kRadio, rig::RigMode::Fm, bus.pacing).error(), civ::kRefusedText);
    // A mode is repeated like a frequency but is not followed by a test read, so there are four
    // writes and the plain refusal text.
    EXPECT_EQ(bus.writes, 4u);
  }
}

TEST(CivOperations, SmeterScale) {
  struct Case {
    Bytes reply;
    core::Result<float> db;
  };
  // The two level bytes are BCD: 01 20 is 120 and gives 0 dB, and 00 00 gives −54. Above 120 the
  // scale is (level − 120) / 121 × 60, so 241 gives 60 and 255 gives 66.94.
  const std::vector<Case> cases = {
      {reply({0x15, 0x02, 0x01, 0x20}), 0.0f},
      {reply({0x15, 0x02, 0x00, 0x00}), -54.0f},
      {reply({0x15, 0x02, 0x02, 0x41}), 60.0f},
      {reply({0x15, 0x02, 0x01, 0x21}), 60.0f / 121.0f},
      {reply({0x15, 0x02, 0x02, 0x55}), 135.0f / 121.0f * 60.0f},
      {reply({0x15, 0x02}), core::fail("Réponse S-mètre CI-V incomplète")},
      // Eight bytes: the end byte stands where the last level byte should.
      {reply({0x15, 0x02, 0x01}), core::fail("Fréquence BCD invalide")},
      {reply({0x15, 0x02, 0x01, 0x2C}), core::fail("Fréquence BCD invalide")},
  };
  for (const Case& c : cases) {
    Bus bus({{c.reply}});
    const auto db = civ::read_smeter(bus.port, kRadio, bus.pacing);
    // Must stop the test on a mismatch, since the lines below read the value or the error of both
    // results.
    ASSERT_EQ(db.has_value(), c.db.has_value()) << (db ? "" : db.error());
    if (db) {
      EXPECT_NEAR(*db, *c.db, 1e-4);
    } else {
      EXPECT_EQ(db.error(), c.db.error());
    }
  }
  EXPECT_NEAR(civ::smeter_db(255), 66.94f, 0.01f);
}

TEST(CivOperations, SerialLinkDispatchesToCiv) {
  auto line = std::make_shared<MemoryLine>();
  line->on_write = [](MemoryLine& l, std::span<const std::uint8_t> w) {
    l.feed(w);
    // Answers as address 0xA2, not kRadio. The link skips frames from other radios, so these calls
    // succeed only if the address given to SerialCat reaches the CI-V code.
    if (w[4] == 0x03) l.feed(reply({0x03, 0x00, 0x00, 0x23, 0x14, 0x00}, 0xE0, 0xA2));
    if (w[4] == 0x15) l.feed(reply({0x15, 0x02, 0x01, 0x20}, 0xE0, 0xA2));
    if (w[4] == 0x05 || w[4] == 0x06 || w[4] == 0x1C) l.feed(reply({0xFB}, 0xE0, 0xA2));
  };
  // The port shares ownership of the line, and the pacing comes from the same line, so reads and
  // pauses run on one clock.
  rig::SerialCat cat(std::make_unique<serial::MemoryPort>(line), rig::CatProtocol::Civ, 0xA2, 0, line->pacing());
  EXPECT_EQ(cat.get_frequency(), 14'230'000u);
  EXPECT_TRUE(cat.set_frequency(145'800'000));
  EXPECT_TRUE(cat.set_mode(rig::RigMode::Fm));
  EXPECT_TRUE(cat.set_ptt(true));
  EXPECT_FLOAT_EQ(cat.read_smeter().value(), 0.0f);
}

}  // namespace
