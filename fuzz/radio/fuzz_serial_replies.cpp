// Whatever a radio sends back never crashes the serial readers: the first byte picks the dialect
// (Kenwood, Yaesu text, Yaesu 5-byte, CI-V), the rest is the radio's byte stream on an in-memory
// port, read by every operation in turn. Each ends within its deadline on the port's simulated
// clock, its buffers stay bounded, and only the link's own texts come out.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial.hpp"
#include "radio/civ.hpp"
#include "radio/rig_serial.hpp"

namespace {

using namespace std::chrono_literals;

// Aborting, unlike assert, still works when NDEBUG is defined, and it gives the fuzzer a crash to
// record along with the input.
void check(bool ok) {
  if (!ok) std::abort();
}

// These texts are compared whole, so rewording one in the link means rewording it here too.
constexpr std::string_view kRange = "Fréquence attendue entre 10 kHz et 10 GHz";
constexpr std::string_view kBcd = "Fréquence BCD invalide";

// Compares the whole sentence, so a refusal that names a command outside the list counts as a
// failure.
bool refusal_of(std::string_view e, std::initializer_list<std::string_view> commands) {
  for (std::string_view c : commands) {
    if (e == "Commande " + std::string(c) + " refusée par le poste") return true;
  }
  return false;
}

// "{label}{what the radio sent}", with the reply cut to the reader's 64 bytes.
bool bounded_quote(std::string_view e, std::string_view label) {
  // This test must come first: it guarantees that the subtraction below cannot wrap around.
  if (!e.starts_with(label)) return false;
  // Invalid UTF-8 comes out as U+FFFD, three bytes for one.
  return e.size() - label.size() <= 3 * rig::kCatMaxReply;
}

// The port is handed over to the reader, but the line stays shared, which lets the checks read its
// clock. The second round starts with whatever the first left on the line.
void text_dialect(const std::shared_ptr<serial::MemoryLine>& line, rig::CatProtocol protocol) {
  rig::SerialCat cat(std::make_unique<serial::MemoryPort>(line), protocol, 0, 9, line->pacing());
  const std::string_view no_reply =
      protocol == rig::CatProtocol::Kenwood ? rig::kNoReplyKenwood : rig::kNoReplyYaesuText;
  for (int round = 0; round < 2; ++round) {
    auto start = line->now;
    const auto hz = cat.get_frequency();
    // Time is the line's simulated clock, so a slow host cannot fail this check; 100 ms of slack
    // is allowed.
    check(line->now - start <= rig::kCatDeadline + 100ms);
    if (hz) {
      check(*hz >= rig::kMinFrequencyHz && *hz <= rig::kMaxFrequencyHz);
    } else {
      const auto& e = hz.error();
      check(e == no_reply || e == kRange || refusal_of(e, {"FA"}) || bounded_quote(e, "Réponse fréquence invalide : "));
    }
    start = line->now;
    const auto db = cat.read_smeter();
    check(line->now - start <= rig::kCatDeadline + 100ms);
    if (db) {
      check(std::isfinite(*db));
    } else {
      const auto& e = db.error();
      check(e == no_reply || refusal_of(e, {"SM0"}) || bounded_quote(e, "Réponse S-mètre invalide : "));
    }
    for (bool on : {true, false}) {
      start = line->now;
      const auto ptt = cat.set_ptt(on);
      check(line->now - start <= rig::kPttRefusalWait + 100ms);
      // Silence is not an accepted error here, unlike for the two reads above: only a refusal may
      // fail. The list covers both text protocols and both states.
      check(ptt || refusal_of(ptt.error(), {"TX", "RX", "TX1", "TX0"}));
    }
  }
}

void binary_dialect(const std::shared_ptr<serial::MemoryLine>& line) {
  rig::SerialCat cat(std::make_unique<serial::MemoryPort>(line), rig::CatProtocol::YaesuBinary, 1, 0, line->pacing());
  for (int round = 0; round < 3; ++round) {
    auto start = line->now;
    const auto hz = cat.get_frequency();
    check(line->now - start <= rig::kYaesuBinaryDeadline + 100ms);
    if (hz) {
      // Eight BCD digits in steps of 10 Hz reach at most 99,999,999 × 10 = 999,999,990 Hz.
      check(*hz >= rig::kMinFrequencyHz && *hz <= 999'999'990u);
    } else {
      check(hz.error() == rig::kNoReplyYaesuBinary || hz.error() == kBcd || hz.error() == kRange);
    }
    const auto ptt = cat.set_ptt(round % 2 == 0);
    check(ptt || ptt.error() == rig::kNoReplyYaesuBinary);
  }
}

// Wider than what a bare transaction may return: decoding and range errors can only come from the
// SerialCat operations.
bool civ_text(std::string_view e) {
  return e == civ::kNoReply || e == civ::kRefusedText || e == civ::kUnreachable || e == kBcd || e == kRange ||
         e == "Fréquence CI-V : cinq octets attendus" || e == "Réponse S-mètre CI-V incomplète";
}

void civ_dialect(const std::shared_ptr<serial::MemoryLine>& line, std::uint8_t address) {
  serial::MemoryPort port(line);
  const auto& pacing = line->pacing();
  // The elements need one common type for the list to be deduced, hence the explicit std::uint8_t
  // around the literals.
  for (std::uint8_t expected : {std::uint8_t{0x03}, civ::kAccepted, std::uint8_t{0x15}}) {
    const auto start = line->now;
    const auto frame = civ::transaction(port, address, expected, pacing);
    check(line->now - start <= civ::kDeadline + 100ms);
    if (frame) {
      // The shortest frame is FE FE E0, address, command and end byte, so six. Checking the size
      // first makes the indexing below valid.
      check(frame->size() >= 6 && frame->size() <= civ::kMaxBuffer + 1);
      check((*frame)[0] == 0xFE && (*frame)[1] == 0xFE && (*frame)[2] == 0xE0 && (*frame)[3] == address);
      check((*frame)[4] == expected && frame->back() == civ::kEnd);
    } else {
      check(frame.error() == civ::kNoReply || frame.error() == civ::kRefusedText);
    }
  }
  // This second port shares the line, so its operations continue from the bytes and the clock the
  // transactions left.
  rig::SerialCat cat(std::make_unique<serial::MemoryPort>(line), rig::CatProtocol::Civ, address, 0, pacing);
  const std::size_t sleeps = line->sleeps.size();
  const auto hz = cat.get_frequency();
  // The upper bound is strict here: five BCD bytes hold ten digits, at most 9,999,999,999 Hz, just
  // under 10 GHz.
  check(hz ? *hz >= rig::kMinFrequencyHz && *hz < rig::kMaxFrequencyHz : civ_text(hz.error()));
  // The list already holds the sleeps of the transactions above, so only the growth during this
  // call is counted.
  check(line->sleeps.size() - sleeps <= 3);
  // The refusal text below spells out this same frequency, so the two must change together.
  const auto set = cat.set_frequency(145'800'000);
  check(set || civ_text(set.error()) ||
        set.error() ==
            "Le poste refuse 145,800000 MHz : fréquence hors de sa couverture, poste en émission ou en mode mémoire "
            "(repasser en VFO).");
  const auto db = cat.read_smeter();
  // The ceiling uses the largest four-digit reading: 9999 / 121 × 60 is about 4958.
  check(db ? std::isfinite(*db) && *db >= -54.0f && *db <= 9999.0f / 121.0f * 60.0f : civ_text(db.error()));
  const auto mode = cat.set_mode(rig::RigMode::Usb);
  check(mode || civ_text(mode.error()));
  const auto ptt = cat.set_ptt(false);
  check(ptt || civ_text(ptt.error()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two bytes exactly is a valid input: the radio then stays silent.
  if (size < 2) return 0;
  auto line = std::make_shared<serial::MemoryLine>();
  // The second byte spreads the stream in time: each byte that much later than the one before.
  const auto step = std::chrono::milliseconds(data[1] % 16 * 10);
  // A second byte of 37 gives 37 % 16 × 10 = 50 ms, so data[2] arrives at 0 ms, data[3] at 50 and
  // data[4] at 100. A step of 0 delivers everything at once.
  for (std::size_t i = 2; i < size; ++i) line->feed({data[i]}, step * static_cast<int>(i - 2));
  switch (data[0] % 4) {
    case 0: text_dialect(line, rig::CatProtocol::Kenwood); break;
    case 1: text_dialect(line, rig::CatProtocol::YaesuText); break;
    case 2: binary_dialect(line); break;
    // The bits above the dialect choice pick the address: a first byte of 3 gives 0xA2, while 7
    // gives 0x94.
    case 3: civ_dialect(line, static_cast<std::uint8_t>(data[0] >> 2 ? 0x94 : 0xA2)); break;
  }
  return 0;
}
