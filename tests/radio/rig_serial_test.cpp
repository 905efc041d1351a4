// Serial CAT link over an in-memory port on its own simulated clock: the bytes each dialect writes,
// the reading of replies (refusals, overflows, skipped replies, deadlines), the S-meter scales, the
// 5-byte dialect's BCD and CAT ON/OFF, and the immediate refusal of a PTT command.
#include "radio/rig_serial.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using rig::CatProtocol;
using serial::MemoryLine;
using Bytes = std::vector<std::uint8_t>;

// The test and the port share one MemoryLine, so the test can feed replies, set errors and read
// the written bytes while SerialCat owns the port. The line also holds the simulated clock on
// which the deadlines are measured.
struct Link {
  std::shared_ptr<MemoryLine> line = std::make_shared<MemoryLine>();
  std::unique_ptr<rig::SerialCat> cat;
  std::string written() const { return std::string(line->written.begin(), line->written.end()); }
};

Link make_link(CatProtocol protocol, unsigned fa_digits = 0, std::uint8_t civ_address = 0) {
  Link l;
  // The pacing comes from the same line as the port, so waiting moves the simulated clock and a
  // 1500 ms deadline can run out without a real delay. fa_digits is the number of digits in a
  // Yaesu text FA command; the Kenwood dialect writes eleven whatever is passed.
  l.cat = std::make_unique<rig::SerialCat>(std::make_unique<serial::MemoryPort>(l.line), protocol, civ_address,
                                           fa_digits, l.line->pacing());
  return l;
}

// The radio answers every write with this text.
void answer(MemoryLine& line, std::string text, std::chrono::milliseconds delay = {}) {
  // Replaces any earlier handler and runs on each write, so two commands queue two replies. The
  // text is moved into the lambda because the handler is called long after this function has
  // returned. The delay counts on the simulated clock; zero makes the reply available at once.
  line.on_write = [text = std::move(text), delay](MemoryLine& l, std::span<const std::uint8_t>) {
    l.feed_text(text, delay);
  };
}

const std::string kRefusedFa = "Commande FA refusée par le poste";

// The frequency is padded with zeros to the dialect's width: 14 230 000 Hz becomes 014230000 with
// nine digits and 00014230000 for Kenwood. A value that needs more digits than the width, such as
// 145 800 000 with eight, is refused rather than cut, since a shortened number would tune the
// radio elsewhere.
TEST(SerialCatText, FrequencyCommandsAreByteExact) {
  struct Case {
    const char* what;
    CatProtocol protocol;
    unsigned digits;
    std::uint64_t hz;
    std::string written;  // empty: refused before writing
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"Yaesu 9 digits", CatProtocol::YaesuText, 9, 14'230'000, "FA014230000;", std::nullopt},
      {"Yaesu 8 digits", CatProtocol::YaesuText, 8, 14'230'000, "FA14230000;", std::nullopt},
      {"Yaesu 8 digits, 2 m", CatProtocol::YaesuText, 8, 145'800'000, "", std::string(rig::kOutOfRadioRange)},
      {"Yaesu 9 digits, highest", CatProtocol::YaesuText, 9, 999'999'999, "FA999999999;", std::nullopt},
      {"Yaesu 9 digits, 1 GHz", CatProtocol::YaesuText, 9, 1'000'000'000, "", std::string(rig::kOutOfRadioRange)},
      {"Kenwood", CatProtocol::Kenwood, 0, 14'230'000, "FA00014230000;", std::nullopt},
      {"Kenwood 10 GHz", CatProtocol::Kenwood, 0, 10'000'000'000, "FA10000000000;", std::nullopt},
      {"below 10 kHz", CatProtocol::Kenwood, 0, 9'999, "", "Fréquence attendue entre 10 kHz et 10 GHz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Link l = make_link(c.protocol, c.digits);
    const auto set = l.cat->set_frequency(c.hz);
    // Checked for the refused cases too: an empty string here shows that the range test comes
    // before any byte is sent.
    EXPECT_EQ(l.written(), c.written);
    if (c.error) {
      EXPECT_EQ(set.error(), *c.error);
    } else {
      EXPECT_TRUE(set.has_value()) << set.error();
    }
    EXPECT_EQ(l.line->reads, 0u);  // a set command reads no reply
  }
}

// The two dialects differ in more than padding. Yaesu text puts a 0 before the mode digit and uses
// TX1 and TX0 for PTT, while Kenwood keys with TX and releases with the separate command RX.
TEST(SerialCatText, ModePttAndQueriesAreByteExact) {
  struct Case {
    CatProtocol protocol;
    std::string mode_lsb, mode_usb, mode_fm, ptt_on, ptt_off;
  };
  for (const Case& c : {Case{CatProtocol::YaesuText, "MD01;", "MD02;", "MD04;", "TX1;", "TX0;"},
                        Case{CatProtocol::Kenwood, "MD1;", "MD2;", "MD4;", "TX;", "RX;"}}) {
    Link l = make_link(c.protocol, 9);
    ASSERT_TRUE(l.cat->set_mode(rig::RigMode::Lsb));
    ASSERT_TRUE(l.cat->set_mode(rig::RigMode::Usb));
    ASSERT_TRUE(l.cat->set_mode(rig::RigMode::Fm));
    // Nothing answers on this line, and silence after a PTT command counts as acceptance, so both
    // calls succeed.
    ASSERT_TRUE(l.cat->set_ptt(true));
    ASSERT_TRUE(l.cat->set_ptt(false));
    EXPECT_EQ(l.written(), c.mode_lsb + c.mode_usb + c.mode_fm + c.ptt_on + c.ptt_off);
    // Clears the set commands so that the last comparison sees only the two queries. Their results
    // are dropped because no reply comes; only the bytes sent matter.
    l.line->written.clear();
    (void)l.cat->get_frequency();
    (void)l.cat->read_smeter();
    EXPECT_EQ(l.written(), "FA;SM0;");
  }
}

TEST(SerialCatText, FrequencyReplies) {
  struct Case {
    const char* what;
    CatProtocol protocol;
    std::string radio;  // everything the radio sends after "FA;"
    core::Result<std::uint64_t> expected;
  };
  // The two lengths sit on either side of the 64-byte limit. After 65 bytes without a ";" the
  // buffer is discarded and reading starts afresh, so the FA reply that follows is still
  // recognised. With 64 bytes and then ";" the noise is a complete reply with the wrong prefix and
  // is skipped like any other.
  const std::string noise64(64, 'x'), noise65(65, 'x');
  // Replies end at ";" and are trimmed, and those that are neither FA nor "?" are passed over
  // while the wait goes on. The digits after FA are then parsed and range-checked: 0001423x000 is
  // quoted back in the error, and 00000009999 parses but lies under 10 kHz.
  const std::vector<Case> cases = {
      {"Kenwood eleven digits", CatProtocol::Kenwood, "FA00014230000;", 14'230'000u},
      {"Yaesu nine digits", CatProtocol::YaesuText, "FA014230000;", 14'230'000u},
      {"blanks around the reply", CatProtocol::Kenwood, " FA00014230000 ;", 14'230'000u},
      {"refused", CatProtocol::Kenwood, "?;", core::fail(kRefusedFa)},
      {"refused, Yaesu", CatProtocol::YaesuText, "?;", core::fail(kRefusedFa)},
      {"echo of another command skipped", CatProtocol::Kenwood, "MD2;ID019;FA00014230000;", 14'230'000u},
      {"more than 64 bytes dropped", CatProtocol::Kenwood, noise65 + "FA00014230000;", 14'230'000u},
      {"two overflows dropped", CatProtocol::Kenwood, noise65 + noise65 + "FA00014230000;", 14'230'000u},
      {"64 bytes then ; is only skipped", CatProtocol::Kenwood, noise64 + ";FA00014230000;", 14'230'000u},
      {"unreadable digits", CatProtocol::Kenwood, "FA0001423x000;",
       core::fail("Réponse fréquence invalide : 0001423x000")},
      {"out of range", CatProtocol::Kenwood, "FA00000009999;", core::fail("Fréquence attendue entre 10 kHz et 10 GHz")},
      {"invalid UTF-8 skipped", CatProtocol::Kenwood, "\xFF\xFE;FA00014230000;", 14'230'000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Link l = make_link(c.protocol, 9);
    answer(*l.line, c.radio);
    // Compares whole results, so a case fails if the value, the error text or the kind of outcome
    // differs.
    EXPECT_EQ(l.cat->get_frequency(), c.expected);
  }
}

// Unrelated or unfinished replies must neither end the wait nor extend it without limit. The
// deadline covers the whole exchange, and the error text depends on the dialect, not on what was
// received.
TEST(SerialCatText, NoReplyEndsAtTheDeadlineWithTheDialectsText) {
  struct Case {
    CatProtocol protocol;
    std::string radio;
    std::string_view text;
  };
  for (const Case& c :
       {Case{CatProtocol::YaesuText, "", rig::kNoReplyYaesuText}, Case{CatProtocol::Kenwood, "", rig::kNoReplyKenwood},
        // Replies with another prefix do not end the wait.
        Case{CatProtocol::Kenwood, "SM00015;IF;", rig::kNoReplyKenwood},
        // A partial reply without its ";" neither.
        Case{CatProtocol::YaesuText, "FA01423", rig::kNoReplyYaesuText}}) {
    Link l = make_link(c.protocol, 9);
    answer(*l.line, c.radio);
    // Time is read from the line's simulated clock, not from the system's.
    const auto start = l.line->now;
    EXPECT_EQ(l.cat->get_frequency().error(), c.text);
    const auto waited = l.line->now - start;
    EXPECT_GE(waited, 1500ms);
    // The wait may overrun the 1500 ms deadline slightly, but by less than 200 ms.
    EXPECT_LT(waited, 1700ms);
  }
}

// Brackets the 1500 ms deadline with replies at 1400 and 1600 ms. The second call can succeed only
// on its own reply, because the first one consumed the reply it was given.
TEST(SerialCatText, ReplyArrivingLateButBeforeTheDeadline) {
  Link l = make_link(CatProtocol::Kenwood);
  answer(*l.line, "FA00014230000;", 1400ms);
  EXPECT_EQ(l.cat->get_frequency(), 14'230'000u);
  answer(*l.line, "FA00014230000;", 1600ms);
  EXPECT_EQ(l.cat->get_frequency().error(), rig::kNoReplyKenwood);
}

// Each scale has two straight parts that meet at S9, which is 0 dB. For Yaesu, 0 to 120 covers -54
// to 0 dB and 120 to 255 covers 0 to 60 dB, so 60 gives -54 + 54 × 60 / 120 = -27. For Kenwood the
// points are 0, 15 and 30. The value is what follows "SM0": "SM00015;" leaves 0015, thus 15. Empty
// text and "nan" are errors, not readings.
TEST(SerialCatText, SmeterScales) {
  struct Case {
    CatProtocol protocol;
    std::string reply;
    core::Result<float> db;
  };
  const std::vector<Case> cases = {
      {CatProtocol::YaesuText, "SM0000;", -54.0f},
      {CatProtocol::YaesuText, "SM0120;", 0.0f},
      {CatProtocol::YaesuText, "SM0255;", 60.0f},
      {CatProtocol::YaesuText, "SM0060;", -27.0f},
      {CatProtocol::Kenwood, "SM00015;", 0.0f},
      {CatProtocol::Kenwood, "SM00000;", -54.0f},
      {CatProtocol::Kenwood, "SM00030;", 60.0f},
      {CatProtocol::Kenwood, "SM0 0015 ;", 0.0f},
      {CatProtocol::Kenwood, "SM0abc;", core::fail("Réponse S-mètre invalide : abc")},
      {CatProtocol::Kenwood, "SM0;", core::fail("Réponse S-mètre invalide : ")},
      {CatProtocol::Kenwood, "SM0nan;", core::fail("Réponse S-mètre invalide : nan")},
      {CatProtocol::Kenwood, "?;", core::fail("Commande SM0 refusée par le poste")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Link l = make_link(c.protocol, 9);
    answer(*l.line, c.reply);
    const auto db = l.cat->read_smeter();
    // Stops the test when one side is a value and the other an error; the branches below read the
    // value or the error of both without checking again.
    ASSERT_EQ(db.has_value(), c.db.has_value()) << (db ? "" : db.error());
    if (db) {
      EXPECT_FLOAT_EQ(*db, *c.db);
    } else {
      EXPECT_EQ(db.error(), c.db.error());
    }
  }
}

// PTT is the one text set command that listens briefly for a refusal. The error names the exact
// command sent, so a refused release reads RX for Kenwood and TX0 for Yaesu.
TEST(SerialCatText, PttRefusedAtOnceIsThatCommandsRefusal) {
  struct Case {
    CatProtocol protocol;
    bool on;
    std::string refusal;
  };
  for (const Case& c : {Case{CatProtocol::Kenwood, false, "Commande RX refusée par le poste"},
                        Case{CatProtocol::Kenwood, true, "Commande TX refusée par le poste"},
                        Case{CatProtocol::YaesuText, false, "Commande TX0 refusée par le poste"},
                        Case{CatProtocol::YaesuText, true, "Commande TX1 refusée par le poste"}}) {
    SCOPED_TRACE(c.refusal);
    Link l = make_link(c.protocol, 9);
    // The 5 ms delay falls well inside the 100 ms for which set_ptt listens, so the "?" is
    // attributed to the PTT command.
    answer(*l.line, "?;", 5ms);
    EXPECT_EQ(l.cat->set_ptt(c.on).error(), c.refusal);
    // The refusal was taken: the next exchange reads its own reply.
    answer(*l.line, c.protocol == CatProtocol::Kenwood ? "FA00014230000;" : "FA014230000;");
    // If the "?;" were still queued, this query would take it for its own refusal and fail with
    // the FA text.
    EXPECT_EQ(l.cat->get_frequency(), 14'230'000u);
  }
}

// Silence means the command was accepted, so each successful PTT change on a silent line costs the
// full 100 ms of listening. That is the same length as the port's read timeout.
TEST(SerialCatText, PttAcceptedWaitsOneByteTimeOut) {
  Link l = make_link(CatProtocol::Kenwood);
  const auto start = l.line->now;
  EXPECT_TRUE(l.cat->set_ptt(false));
  EXPECT_EQ(l.line->now - start, 100ms);
  // Another complete reply in that moment is not a refusal.
  answer(*l.line, "IF00014230000;", 10ms);
  // The IF reply is complete after 10 ms but is not "?", so the command still counts as accepted.
  EXPECT_TRUE(l.cat->set_ptt(true));
}

TEST(SerialCatText, LateRefusalOfASetCommandFallsOnTheNextExchange) {
  // Set commands are never confirmed: a "?" to one is read by the next exchange that waits.
  Link l = make_link(CatProtocol::Kenwood);
  // The refusal arrives 500 ms after the mode command. set_mode does not read at all, so it has
  // already reported success by then.
  answer(*l.line, "?;", 500ms);
  EXPECT_TRUE(l.cat->set_mode(rig::RigMode::Usb));
  // With the handler removed, the FA query triggers no reply of its own. The only thing left to
  // read is the earlier "?;", which falls inside the query's 1500 ms wait and is reported against
  // FA.
  l.line->on_write = nullptr;
  EXPECT_EQ(l.cat->get_frequency().error(), kRefusedFa);
}

TEST(SerialCatText, PortErrorsPassUnchanged) {
  Link l = make_link(CatProtocol::Kenwood);
  // Only operations that read can meet this error: the frequency query, and PTT because it listens
  // for a refusal. The set commands for frequency and mode read nothing, so they are tested with a
  // write error instead.
  l.line->read_error = "Lecture sur le port série : panne";
  EXPECT_EQ(l.cat->get_frequency().error(), "Lecture sur le port série : panne");
  EXPECT_EQ(l.cat->set_ptt(true).error(), "Lecture sur le port série : panne");
  l.line->write_error = "Écriture sur le port série : panne";
  EXPECT_EQ(l.cat->set_frequency(14'230'000).error(), "Écriture sur le port série : panne");
  EXPECT_EQ(l.cat->set_mode(rig::RigMode::Fm).error(), "Écriture sur le port série : panne");
}

// A frame is four data bytes followed by a command byte. The frequency is sent in tens of hertz as
// packed decimal digits: 145 800 000 / 10 = 14 580 000, written 14 58 00 00. The last digit is
// cut, not rounded, so 145 800 005 gives the same frame. 1 GHz would need nine digits and is
// refused before writing.
TEST(SerialCatBinary, FramesAreByteExact) {
  struct Case {
    const char* what;
    // Holding the call as a function lets frequency and mode commands, with their different
    // arguments, share one table and one set of checks.
    std::function<core::Status(rig::SerialCat&)> op;
    Bytes written;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"145 800 000 Hz", [](auto& c) { return c.set_frequency(145'800'000); }, {0x14, 0x58, 0x00, 0x00, 0x01}, {}},
      {"units digit dropped", [](auto& c) { return c.set_frequency(145'800'005); }, {0x14, 0x58, 0x00, 0x00, 0x01}, {}},
      {"highest", [](auto& c) { return c.set_frequency(999'999'999); }, {0x99, 0x99, 0x99, 0x99, 0x01}, {}},
      {"1 GHz", [](auto& c) { return c.set_frequency(1'000'000'000); }, {}, std::string(rig::kOutOfRadioRange)},
      {"LSB", [](auto& c) { return c.set_mode(rig::RigMode::Lsb); }, {0x00, 0x00, 0x00, 0x00, 0x07}, {}},
      {"USB", [](auto& c) { return c.set_mode(rig::RigMode::Usb); }, {0x01, 0x00, 0x00, 0x00, 0x07}, {}},
      {"FM", [](auto& c) { return c.set_mode(rig::RigMode::Fm); }, {0x08, 0x00, 0x00, 0x00, 0x07}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Link l = make_link(CatProtocol::YaesuBinary);
    const auto result = c.op(*l.cat);
    EXPECT_EQ(l.line->written, c.written);
    EXPECT_EQ(l.line->reads, 0u);
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value()) << result.error();
    }
  }
}

// Unlike the text dialects, this one needs an answer to PTT: silence is an error, not acceptance.
// The command bytes are 0x08 to key and 0x88 to release.
TEST(SerialCatBinary, PttAwaitsOneAcknowledgementByte) {
  Link l = make_link(CatProtocol::YaesuBinary);
  l.line->on_write = [](MemoryLine& line, std::span<const std::uint8_t>) { line.feed({0xF0}, 20ms); };
  EXPECT_TRUE(l.cat->set_ptt(true));
  EXPECT_TRUE(l.cat->set_ptt(false));
  EXPECT_EQ(l.line->written, (Bytes{0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0x88}));
  // Each command must take its own acknowledgement off the line. A byte left behind would be read
  // as the start of the next reply and shift its digits.
  EXPECT_TRUE(l.line->incoming.empty());

  l.line->on_write = nullptr;
  const auto start = l.line->now;
  // Without a reply the wait ends after about 1000 ms, shorter than the 1500 ms of the text
  // dialects' queries.
  EXPECT_EQ(l.cat->set_ptt(false).error(), rig::kNoReplyYaesuBinary);
  EXPECT_GE(l.line->now - start, 1000ms);
  EXPECT_LT(l.line->now - start, 1200ms);
}

// The reverse of the frame sent: 43 97 00 00 reads as 43 970 000 tens of hertz, so 439 700 000 Hz.
// Each half-byte must be a decimal digit, so an A in either half of a byte is an error. 00 00 09
// 99 is valid decimal but gives 9 990 Hz, under the 10 kHz limit. Four bytes instead of five count
// as no reply.
TEST(SerialCatBinary, FrequencyReplies) {
  struct Case {
    Bytes reply;
    core::Result<std::uint64_t> hz;
  };
  const std::vector<Case> cases = {
      {{0x43, 0x97, 0x00, 0x00, 0x08}, 439'700'000u},
      {{0x43, 0x97, 0x00, 0x00, 0xFF}, 439'700'000u},  // the mode byte is ignored
      {{0x00, 0x14, 0x23, 0x00, 0x01}, 1'423'000u},
      {{0x43, 0x4A, 0x00, 0x00, 0x00}, core::fail("Fréquence BCD invalide")},
      {{0xA3, 0x97, 0x00, 0x00, 0x00}, core::fail("Fréquence BCD invalide")},
      {{0x00, 0x00, 0x09, 0x99, 0x00}, core::fail("Fréquence attendue entre 10 kHz et 10 GHz")},
      {{0x43, 0x97, 0x00, 0x00}, core::fail(std::string(rig::kNoReplyYaesuBinary))},  // one byte short
  };
  for (const Case& c : cases) {
    Link l = make_link(CatProtocol::YaesuBinary);
    l.line->on_write = [&](MemoryLine& line, std::span<const std::uint8_t>) { line.feed(c.reply, 30ms); };
    EXPECT_EQ(l.cat->get_frequency(), c.hz);
    EXPECT_EQ(l.line->written, (Bytes{0, 0, 0, 0, 0x03}));
  }
}

// This dialect has no S-meter reading here, so the call fails at once and costs neither a write
// nor a wait.
TEST(SerialCatBinary, SmeterNeverTouchesThePort) {
  Link l = make_link(CatProtocol::YaesuBinary);
  EXPECT_EQ(l.cat->read_smeter().error(), "S-mètre non lisible en CAT Yaesu ancien");
  EXPECT_TRUE(l.line->written.empty());
  EXPECT_EQ(l.line->reads, 0u);
}

// Each byte holds two decimal digits, one per half-byte, so 12 345 678 looks the same in
// hexadecimal: 12 34 56 78. The argument is already in tens of hertz and fits eight digits; 99 999
// 999 and 0 are the two ends of that range.
TEST(SerialCatBinary, BcdDigitsMostSignificantPairFirst) {
  EXPECT_EQ(rig::bcd_digits(14'580'000), (std::array<std::uint8_t, 4>{0x14, 0x58, 0x00, 0x00}));
  EXPECT_EQ(rig::bcd_digits(12'345'678), (std::array<std::uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(rig::yaesu_frame(99'999'999), (std::array<std::uint8_t, 4>{0x99, 0x99, 0x99, 0x99}));
  EXPECT_EQ(rig::yaesu_frame(0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

// The port is handed to start_serial ready made, so "mem" is only a placeholder name. A flag of 1
// with the binary dialect asks for the CAT ON and CAT OFF frames. Yaesu text gets nine FA digits;
// the other dialects get 0.
rig::RigLinkConfig::Serial serial_link(CatProtocol protocol, std::uint8_t flag) {
  return rig::RigLinkConfig::Serial{"mem", 4800, protocol, flag, protocol == CatProtocol::YaesuText ? 9u : 0u};
}

TEST(SerialStart, CatOnAndOffOnlyWithTheFlag) {
  {
    auto line = std::make_shared<MemoryLine>();
    auto link = rig::start_serial(std::make_unique<serial::MemoryPort>(line), serial_link(CatProtocol::YaesuBinary, 1),
                                  line->pacing());
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(line->written, (Bytes{0, 0, 0, 0, 0x00}));
    // Destroying the link is what sends CAT OFF, the frame ending in 0x80. The bytes can still be
    // read because the test keeps its own shared pointer to the line.
    link->reset();
    EXPECT_EQ(line->written, (Bytes{0, 0, 0, 0, 0x00, 0, 0, 0, 0, 0x80}));
    // rts is an optional, so this checks that it is empty: the RTS line was never driven, which is
    // not the same as being driven low.
    EXPECT_FALSE(line->rts);
  }
  {
    auto line = std::make_shared<MemoryLine>();
    auto link = rig::start_serial(std::make_unique<serial::MemoryPort>(line), serial_link(CatProtocol::YaesuBinary, 0),
                                  line->pacing());
    ASSERT_TRUE(link);
    link->reset();
    EXPECT_TRUE(line->written.empty());
  }
  {
    // A failed CAT ON fails the connection, and nothing more is written.
    auto line = std::make_shared<MemoryLine>();
    // Set before the start, so the CAT ON frame itself is the write that fails. The port's text
    // must reach the caller unchanged, and no CAT OFF follows, since the link never came up.
    line->write_error = "Écriture sur le port série : panne";
    auto link = rig::start_serial(std::make_unique<serial::MemoryPort>(line), serial_link(CatProtocol::YaesuBinary, 1),
                                  line->pacing());
    EXPECT_EQ(link.error(), "Écriture sur le port série : panne");
    EXPECT_TRUE(line->written.empty());
  }
}

TEST(SerialStart, RtsRaisedForYaesuTextOnly) {
  for (CatProtocol p : {CatProtocol::YaesuText, CatProtocol::Kenwood, CatProtocol::Civ, CatProtocol::YaesuBinary}) {
    auto line = std::make_shared<MemoryLine>();
    auto link = rig::start_serial(std::make_unique<serial::MemoryPort>(line), serial_link(p, 0), line->pacing());
    ASSERT_TRUE(link);
    // An empty optional means that RTS was left alone, so a dialect that lowered it explicitly
    // would fail here too.
    EXPECT_EQ(line->rts, p == CatProtocol::YaesuText ? std::optional<bool>(true) : std::nullopt);
    link->reset();
    EXPECT_TRUE(line->written.empty());  // nothing else is sent at opening or closing
  }
}

// Both Yaesu dialects use two stop bits and the others one, while the baud rate is passed through
// as configured. The 100 ms read timeout is the same for all of them.
TEST(SerialStart, PortSettingsPerDialect) {
  for (CatProtocol p : {CatProtocol::YaesuText, CatProtocol::Kenwood, CatProtocol::Civ, CatProtocol::YaesuBinary}) {
    const auto settings = rig::port_settings(rig::RigLinkConfig::Serial{"x", 38400, p, 0, 0});
    const bool yaesu = p == CatProtocol::YaesuText || p == CatProtocol::YaesuBinary;
    EXPECT_EQ(settings.stop_bits, yaesu ? serial::StopBits::Two : serial::StopBits::One);
    EXPECT_EQ(settings.baud, 38400u);
    EXPECT_EQ(settings.timeout, 100ms);
  }
}

}  // namespace
