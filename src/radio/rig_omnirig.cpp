/*
 * Drives OmniRig through a script in a child process and matches each reply line to the command
 * that caused it. omnirig_start launches the child, hands its output to a detached reader thread
 * and waits for the greeting; after that, operations write to the child's input and take lines
 * from the channel the reader fills. Replies carry no identifier, so matching rests on their order
 * and on the link's count of unanswered commands. That count has no lock, so calls on one link
 * must not overlap.
 */
#include "radio/rig_omnirig.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"
#include "core/thread.hpp"

namespace rig {

// Steps: errors stop; OmniRig's object or the not-installed line and exit 1; radio 2 when the
// variable says "2", else radio 1; "OK " and the radio type; then one reply line per command line.
// Output is set to UTF-8 so the program reads the French texts as they are written.
const std::string_view kOmniRigScript = R"PS($ErrorActionPreference = 'Stop'
try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch { }
function Say([string]$text) { [Console]::Out.WriteLine($text); [Console]::Out.Flush() }
try { $omni = New-Object -ComObject 'OmniRig.OmniRigX' }
catch { Say 'ERR OmniRig n''est pas installé ou ne démarre pas'; exit 1 }
if ($env:QUELMAR_OMNIRIG_RIG -eq '2') { $rig = $omni.Rig2 } else { $rig = $omni.Rig1 }
Say ('OK ' + $rig.RigType)
while ($null -ne ($line = [Console]::In.ReadLine())) {
  try {
    $parts = $line.Split(' ')
    $cmd = $parts[0]
    $arg = if ($parts.Length -gt 1) { $parts[1] } else { '' }
    if ($rig.Status -ne 4) { Say ('ERR ' + $rig.RigType + ' : ' + $rig.StatusStr); continue }
    switch -CaseSensitive ($cmd) {
      'f' { Say ([string]$rig.Freq) }
      'F' {
        $hz = [int32]$arg
        if ($rig.WriteableParams -band 0x2) { $rig.Freq = $hz }
        elseif ($rig.WriteableParams -band 0x4) { $rig.FreqA = $hz }
        else { $rig.SetSimplexMode($hz) }
        Say 'OK'
      }
      'T' {
        if ($arg -eq '1') { $rig.Tx = 0x200000 } else { $rig.Tx = 0x100000 }
        Say 'OK'
      }
      'M' { $rig.Mode = [int]$arg; Say 'OK' }
      default { Say 'ERR commande inconnue' }
    }
  } catch { Say ('ERR ' + $_.Exception.Message) }
}
)PS";

namespace {

constexpr std::string_view kNoAnswer = "OmniRig ne répond pas";
constexpr std::string_view kErrPrefix = "ERR ";
constexpr std::size_t kReaderBuffer = 8192;

}  // namespace

// "-EncodedCommand" takes base64 of UTF-16LE text, which spares the script's quotes, line breaks
// and accented letters from command-line quoting. Unlike an HRD frame, the text gets no
// terminating unit here.
std::vector<std::string> omnirig_arguments() {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
          "Bypass",     "-EncodedCommand", base64_encode(utf16le(kOmniRigScript))};
}

// Each code fits a signed 32-bit integer, as the script's [int] conversion requires: the largest,
// 0x40000000, is sent as "M 1073741824".
std::uint32_t omnirig_mode_code(RigMode mode) {
  switch (mode) {
    case RigMode::Lsb: return 0x04000000;
    case RigMode::Usb: return 0x02000000;
    case RigMode::Fm: return 0x40000000;
  }
  // Reached only by a value outside the enumerators, which is treated as USB.
  return 0x02000000;
}

void run_omnirig_reader(process::Pipe output, core::Sender<std::string> lines) {
  std::array<char, kReaderBuffer> buffer{};
  std::string line;
  // Returns false when reading must stop. The exchange hands the text over and leaves the line
  // empty, ready for the next one.
  const auto deliver = [&]() {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!core::is_valid_utf8(line)) return false;
    return lines.send(std::exchange(line, {}));
  };
  while (true) {
    auto n = output.read_some(buffer.data(), buffer.size());
    if (!n || *n == 0) break;
    for (std::size_t i = 0; i < *n; ++i) {
      // The line outlives each read, so one split across two reads, or longer than the buffer, is
      // still joined. An empty line is sent as well, because every line counts when replies are
      // matched.
      if (buffer[i] != '\n') {
        line.push_back(buffer[i]);
      } else if (!deliver()) {
        return;
      }
    }
  }
  if (!line.empty()) (void)deliver();  // a last line without its line feed
}

OmniRig::OmniRig(process::Child child, process::Pipe input, core::Receiver<std::string> lines, OmniRigWaits waits)
    : child_(std::move(child)), input_(std::move(input)), lines_(std::move(lines)), waits_(waits) {}

OmniRig::~OmniRig() {
  // The child goes first, before its input is closed. Its end also closes its side of the output,
  // which is what lets the detached reader finish.
  child_.reset();  // terminated, then waited for
  input_.close();
}

namespace {

core::Result<std::string> reply_of(std::string line) {
  if (line.starts_with(kErrPrefix)) return core::fail(fmt::format("OmniRig : {}", line.substr(kErrPrefix.size())));
  return line;
}

}  // namespace

core::Result<std::string> omnirig_read_line(OmniRig& link, std::chrono::milliseconds wait) {
  auto [status, line] = link.lines().recv_timeout(wait);
  if (status != core::RecvStatus::Value || !line) return core::fail(std::string(kNoAnswer));
  return reply_of(std::move(*line));
}

core::Result<std::string> omnirig_exchange(OmniRig& link, std::string_view command) {
  // The bridge answers every command with one line, in order: a line already waiting, or one that
  // comes before this command's own, is the late reply of an earlier command.
  while (link.lines().try_recv()) {
    // The count is unsigned, so an extra line that no command is waiting for must not take it
    // below zero.
    if (link.unanswered() > 0) --link.unanswered();
  }
  if (auto s = link.input().write_all(std::string(command) + "\n"); !s) {
    return core::fail(fmt::format("OmniRig : {}", s.error()));
  }
  // One deadline covers the whole wait: skipping late replies does not give this command more
  // time.
  const auto deadline = std::chrono::steady_clock::now() + link.waits().reply;
  while (true) {
    // Clamped at zero because the deadline may pass between two turns of the loop, and a negative
    // wait must not reach the channel.
    const auto left =
        std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
    auto [status, line] = link.lines().recv_timeout(left);
    if (status != core::RecvStatus::Value || !line) {
      // The command was written, so its reply may still come; counting it lets a later exchange
      // discard that line.
      ++link.unanswered();
      return core::fail(std::string(kNoAnswer));
    }
    // Suppose "f" timed out, leaving the count at 1, and "T 1" follows. If the late frequency
    // arrives only after the write, the count is still 1, so that line is dropped and the count
    // falls to 0; the next line, "OK", is then returned for "T 1".
    if (link.unanswered() == 0) return reply_of(std::move(*line));
    --link.unanswered();
  }
}

core::Result<RigBox> omnirig_start(std::uint8_t rig, const OmniRigLauncher& launcher, const OmniRigWaits& waits) {
  // The script compares the variable with "2", so any other number selects radio 1.
  auto child = launcher(omnirig_arguments(), {{"QUELMAR_OMNIRIG_RIG", std::to_string(rig)}});
  if (!child) return core::fail(fmt::format("OmniRig : {} indisponible ({})", process::kBridgeHostName, child.error()));
  // Both pipes must be taken out before the child is moved into the link below.
  auto input = child->take_input();
  if (!input) return core::fail(fmt::format("OmniRig : entrée {} fermée", process::kBridgeHostName));
  auto output = child->take_output();
  if (!output) return core::fail(fmt::format("OmniRig : sortie {} fermée", process::kBridgeHostName));
  auto [sender, receiver] = core::make_channel<std::string>();
  auto link = std::make_unique<OmniRig>(std::move(*child), std::move(*input), std::move(receiver), waits);
  // The thread owns its pipe and sender and refers to nothing in the link, so it may outlive the
  // link.
  if (auto s = core::spawn_detached([out = std::move(*output), tx = std::move(sender)]() mutable {
        run_omnirig_reader(std::move(out), std::move(tx));
      });
      !s) {
    return core::fail(s.error());
  }
  // Any failure from here drops the link, which ends the child.
  auto first = omnirig_read_line(*link, waits.first);
  if (!first) return core::fail(first.error());
  // An "ERR " greeting has already failed above; any other line that is not "OK" becomes the error
  // text itself.
  if (!first->starts_with("OK")) {
    std::string_view text = *first;
    while (text.starts_with(kErrPrefix)) text.remove_prefix(kErrPrefix.size());
    return core::fail(std::string(text));
  }
  return RigBox(std::move(link));
}

core::Result<std::uint64_t> OmniRig::get_frequency() {
  auto reply = omnirig_exchange(*this, "f");
  if (!reply) return core::fail(reply.error());
  return check_frequency(*reply);
}

core::Status OmniRig::set_frequency(std::uint64_t hz) {
  // The script converts the number to a signed 32-bit integer, so 2 147 483 647 passes and 2 147
  // 483 648 would fail there.
  if (hz > kOmniRigMaxHz) return core::fail("OmniRig limite la fréquence à 2,1 GHz");
  if (auto reply = omnirig_exchange(*this, fmt::format("F {}", hz)); !reply) return core::fail(reply.error());
  return {};
}

core::Status OmniRig::set_ptt(bool on) {
  if (auto reply = omnirig_exchange(*this, on ? "T 1" : "T 0"); !reply) return core::fail(reply.error());
  return {};
}

core::Status OmniRig::set_mode(RigMode mode) {
  if (auto reply = omnirig_exchange(*this, fmt::format("M {}", omnirig_mode_code(mode))); !reply) {
    return core::fail(reply.error());
  }
  return {};
}

core::Result<float> OmniRig::read_smeter() { return core::fail("S-mètre non lisible par cette liaison"); }

}  // namespace rig
