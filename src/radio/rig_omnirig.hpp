// OmniRig link: OmniRig is a Windows automation server, reached through a bridge script run by a
// child process; one command line in, one reply line out, over the child's input and output.
//
//   "f" → the frequency; "F 14074000", "T 1", "M 33554432" → "OK"; any failure → "ERR <text>".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "platform/process.hpp"
#include "radio/rig.hpp"

namespace rig {

// The bridge script, as the host runs it.
extern const std::string_view kOmniRigScript;

// Starts the bridge host with the given arguments and extra environment variables.
using OmniRigLauncher =
    std::function<core::Result<process::Child>(const std::vector<std::string>& args, const process::Environment& env)>;

struct OmniRigWaits {
  std::chrono::milliseconds first{15'000};  // the bridge's first line
  std::chrono::milliseconds reply{5'000};   // each reply
};

inline constexpr std::uint64_t kOmniRigMaxHz = 2'147'483'647;

class OmniRig final : public Rig {
 public:
  OmniRig(process::Child child, process::Pipe input, core::Receiver<std::string> lines, OmniRigWaits waits);
  OmniRig(const OmniRig&) = delete;
  OmniRig& operator=(const OmniRig&) = delete;
  // Ends the bridge: terminated, its input closed, waited for. The reader then ends by itself.
  ~OmniRig() override;

  core::Result<std::uint64_t> get_frequency() override;
  // Above 2 147 483 647 Hz refused before anything is sent.
  core::Status set_frequency(std::uint64_t hz) override;
  core::Status set_ptt(bool on) override;
  core::Status set_mode(RigMode mode) override;
  core::Result<float> read_smeter() override;

  process::Pipe& input() { return input_; }
  core::Receiver<std::string>& lines() { return lines_; }
  const OmniRigWaits& waits() const { return waits_; }
  // Commands whose wait ran out: their replies still come, in order, before any later one's.
  std::size_t& unanswered() { return unanswered_; }

 private:
  std::optional<process::Child> child_;
  process::Pipe input_;
  core::Receiver<std::string> lines_;
  OmniRigWaits waits_;
  std::size_t unanswered_ = 0;
};

// The host's arguments: the script as UTF-16LE in base64 after "-EncodedCommand".
std::vector<std::string> omnirig_arguments();
// OmniRig's own mode constant.
std::uint32_t omnirig_mode_code(RigMode mode);

// Starts the bridge for OmniRig's radio 1 or 2 and waits for its "OK" line.
core::Result<RigBox> omnirig_start(std::uint8_t rig, const OmniRigLauncher& launcher = process::launch_bridge,
                                   const OmniRigWaits& waits = {});

// Reads the child's output line by line (LF and a CR before it removed) and sends each line; ends
// at the end of the output, a read error, a line that is not UTF-8, or when the link is gone.
void run_omnirig_reader(process::Pipe output, core::Sender<std::string> lines);
// The next line within `wait`; an "ERR " line is the error "OmniRig : <rest>".
core::Result<std::string> omnirig_read_line(OmniRig& link, std::chrono::milliseconds wait);
// Writes the command and its line feed, then reads the reply. Lines still waiting from an earlier
// command are dropped first, and the late replies of commands whose wait ran out are skipped, so a
// late reply never answers this one.
core::Result<std::string> omnirig_exchange(OmniRig& link, std::string_view command);

}  // namespace rig
