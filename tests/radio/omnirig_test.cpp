// The OmniRig link against a stand-in bridge built with the tests, and its bridge script.
#include "radio/rig_omnirig.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/system.hpp"
#include "radio/rig_connect.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The stand-in bridge with its behaviour variables; the link's own variables come on top.
struct FakeBridge {
  // Members are built in declaration order, so the directory must stand before the log path that
  // is made from it.
  std::string dir = test_support::make_temp_dir("quelmar-omnirig");
  std::string log = dir + "/bridge.log";
  // Set this before calling start(): the launcher takes a copy, so a later change does not reach a
  // bridge already being launched.
  process::Environment env;
  FakeBridge() = default;
  // The destructor deletes the directory, so a copy would remove it while the other object still
  // reads its log.
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;
  // The error_code overload keeps a failed removal from throwing out of the destructor; leftovers
  // in the temporary directory are ignored.
  ~FakeBridge() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  rig::OmniRigLauncher launcher() const {
    return [env = env, log = log](const std::vector<std::string>& args, const process::Environment& extra) {
      std::vector<std::string> argv{FAKE_OMNIRIG_BRIDGE};
      argv.insert(argv.end(), args.begin(), args.end());
      process::Environment all = env;
      all.emplace_back("FAKE_BRIDGE_LOG", log);
      all.insert(all.end(), extra.begin(), extra.end());
      return process::Child::spawn(argv, {all});
    };
  }

  // Both waits default to 2 s, the first for the opening line and the second for a command's
  // reply. Tests about silence pass shorter ones so that a timeout is reached quickly.
  core::Result<rig::RigBox> start(std::uint8_t rig_number = 1, rig::OmniRigWaits waits = {2s, 2s}) const {
    return rig::omnirig_start(rig_number, launcher(), waits);
  }

  // Reads the log afresh on each call, so the result is what the bridge has written up to now. A
  // log that does not exist yet gives an empty list, not an error.
  std::vector<std::string> lines() const {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The command lines the bridge received.
  std::vector<std::string> commands() const {
    // Received commands are logged behind "> ", which tells them from the "key=value" lines: "> T
    // 1" comes back as "T 1", in the order logged.
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.starts_with("> ")) out.push_back(l.substr(2));
    return out;
  }
  // The first matching line wins: with "rig=2" in the log, the key "rig" gives "2". A missing key
  // gives an empty string, which std::stoi would reject by throwing, so callers that want a pid
  // need the line to be there.
  std::string value(const std::string& key) const {
    for (const auto& l : lines())
      if (l.starts_with(key + "=")) return l.substr(key.size() + 1);
    return {};
  }
};

// Signal 0 delivers nothing and just tests whether the pid exists. A child that has exited but has
// not been waited for still exists, so true also means that it was reaped. Being refused
// permission is another errno and counts as still there.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// An independent decoder, so that the link's encoder is not checked merely against itself. Six
// bits come in per character and a byte goes out once eight are held: "TQ==" brings 19 and 16,
// which make 1232 in twelve bits; shifted right by the four left over, that is 77, "M". The text
// must keep to the alphabet, as a foreign character is not detected.
std::string base64_decode(std::string_view text) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    // Old bits are never cleared. They move up and fall off the top of the unsigned value, which
    // is harmless because at most the lowest twelve bits are still needed.
    bits = bits << 6 | static_cast<unsigned>(kAlphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Decodes the last argument and compares it with the script's own UTF-16LE bytes, so a wrong byte
// order or a lost accent in the script shows up here.
TEST(OmniRigBridge, ArgumentsCarryTheScriptAsUtf16Base64) {
  const auto args = rig::omnirig_arguments();
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(
      std::vector<std::string>(args.begin(), args.begin() + 5),
      (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand"}));
  const std::string bytes = base64_decode(args[5]);
  // UTF-16 is made of two-byte units, so an odd length would mean a truncated script.
  ASSERT_EQ(bytes.size() % 2, 0u);
  EXPECT_NE(bytes.substr(0, 2), "\xFF\xFE");  // no byte-order mark
  EXPECT_EQ(bytes, rig::utf16le(rig::kOmniRigScript));
  EXPECT_EQ(rig::base64_encode(bytes), args[5]);  // padding and alphabet round-trip
}

// A text check of the script, which is not run here. It pins the literals and their sequence, so a
// step moved or reworded in the script has to be changed in this list too.
TEST(OmniRigBridge, ScriptFollowsTheBridgeSteps) {
  const std::string_view script = rig::kOmniRigScript;
  // The steps' literals, in the order the script must meet them.
  const std::vector<std::string_view> in_order = {
      "$ErrorActionPreference = 'Stop'",
      "New-Object -ComObject 'OmniRig.OmniRigX'",
      "'ERR OmniRig n''est pas installé ou ne démarre pas'",
      "exit 1",
      "$env:QUELMAR_OMNIRIG_RIG -eq '2'",
      "$omni.Rig2",
      "$omni.Rig1",
      "'OK ' + $rig.RigType",
      "[Console]::In.ReadLine()",
      "$line.Split(' ')",
      "$rig.Status -ne 4",
      "'ERR ' + $rig.RigType + ' : ' + $rig.StatusStr",
      "switch -CaseSensitive",
      "'f' { Say ([string]$rig.Freq) }",
      "[int32]$arg",
      "$rig.WriteableParams -band 0x2) { $rig.Freq = $hz }",
      "$rig.WriteableParams -band 0x4) { $rig.FreqA = $hz }",
      "$rig.SetSimplexMode($hz)",
      "$arg -eq '1') { $rig.Tx = 0x200000 } else { $rig.Tx = 0x100000 }",
      "$rig.Mode = [int]$arg",
      "default { Say 'ERR commande inconnue' }",
      "catch { Say ('ERR ' + $_.Exception.Message) }",
  };
  // Each search starts where the previous literal ended. A literal that exists only earlier in the
  // script is therefore not found, and that is how the order gets checked.
  std::size_t at = 0;
  for (std::string_view literal : in_order) {
    const std::size_t found = script.find(literal, at);
    // Must be an ASSERT: going on after a miss would add the literal's length to npos, wrap round
    // to a small offset and search from the wrong place.
    ASSERT_NE(found, std::string_view::npos) << literal;
    at = found + literal.size();
  }
  // Every print is one whole line, flushed at once.
  EXPECT_NE(script.find("[Console]::Out.WriteLine($text); [Console]::Out.Flush()"), std::string_view::npos);
}

// The Windows directory may come with or without its closing backslash, and both must give a path
// with single separators. The path helper works on plain text, so it can be checked on any system,
// while the launch itself is expected to be refused here with the running system's name.
TEST(OmniRigBridge, HostLauncherOfThisSystem) {
  EXPECT_EQ(process::bridge_host_path("C:\\Windows"), "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(process::bridge_host_path("D:\\WINNT\\"), "D:\\WINNT\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(process::kCreateNoWindow, 0x08000000u);
  EXPECT_EQ(process::kBridgeHostName, "PowerShell");
  const auto started = process::launch_bridge(rig::omnirig_arguments(), {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), fmt::format("OmniRig n’existe pas sous {}", core::kSystemName));
}

// The mode codes are single bits, 2^26 for LSB, 2^25 for USB and 2^30 for FM. They go out in
// decimal after "M", as the command table below expects.
TEST(OmniRigLink, WaitsAndModeCodesAreTheLinksOwn) {
  const rig::OmniRigWaits defaults;
  EXPECT_EQ(defaults.first, 15s);
  EXPECT_EQ(defaults.reply, 5s);
  EXPECT_EQ(rig::omnirig_mode_code(rig::RigMode::Lsb), 67108864u);
  EXPECT_EQ(rig::omnirig_mode_code(rig::RigMode::Usb), 33554432u);
  EXPECT_EQ(rig::omnirig_mode_code(rig::RigMode::Fm), 1073741824u);
}

// The rig number does not travel in the arguments: the script reads it from QUELMAR_OMNIRIG_RIG,
// where "2" picks Rig2 and anything else Rig1.
TEST(OmniRigLink, RigNumberAndHostArgumentsReachTheBridge) {
  for (std::uint8_t number : {1, 2}) {
    FakeBridge bridge;
    {
      // The inner block drops the link, and so ends the bridge, before its log is read.
      auto link = bridge.start(number);
      ASSERT_TRUE(link.has_value()) << link.error();
    }
    EXPECT_EQ(bridge.value("rig"), std::to_string(number));
    EXPECT_TRUE(
        bridge.value("args").starts_with("-NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand "));
  }
}

// Runs each row on a fresh bridge and checks both sides: what the caller gets back and which
// command lines arrived. An empty list of sent lines means that the link answered by itself
// without asking the bridge.
TEST(OmniRigLink, CommandsAndReplies) {
  struct Case {
    const char* name;
    std::function<std::string(rig::Rig&)> action;  // "" for success, else the error
    const char* reply;                             // FAKE_BRIDGE_REPLY, "" for the radio's own answers
    std::vector<std::string> sent;
    std::string result;
  };
  // Flattens a status to text so that success and failure fit the same column: success becomes "",
  // a failure its message.
  const auto status = [](core::Status s) { return s ? std::string() : s.error(); };
  // The frequency limit is the largest 32-bit signed integer, matching the script's [int32] cast:
  // 2147483647 Hz is sent, one hertz more is refused before anything goes out. An "ERR" with no
  // text after it counts as success, whereas "ERR " plus text becomes an error with the prefix
  // replaced by "OmniRig : ". A read is checked twice, first as a number ("abc" fails), then
  // against the range (5000 Hz is below 10 kHz).
  const std::vector<Case> cases = {
      {"usb", [&](rig::Rig& r) { return status(r.set_mode(rig::RigMode::Usb)); }, "", {"M 33554432"}, ""},
      {"lsb", [&](rig::Rig& r) { return status(r.set_mode(rig::RigMode::Lsb)); }, "", {"M 67108864"}, ""},
      {"fm", [&](rig::Rig& r) { return status(r.set_mode(rig::RigMode::Fm)); }, "", {"M 1073741824"}, ""},
      {"ptt on", [&](rig::Rig& r) { return status(r.set_ptt(true)); }, "", {"T 1"}, ""},
      {"ptt off", [&](rig::Rig& r) { return status(r.set_ptt(false)); }, "", {"T 0"}, ""},
      {"largest", [&](rig::Rig& r) { return status(r.set_frequency(2'147'483'647)); }, "", {"F 2147483647"}, ""},
      {"too high",
       [&](rig::Rig& r) { return status(r.set_frequency(2'147'483'648)); },
       "",
       {},
       "OmniRig limite la fréquence à 2,1 GHz"},
      {"refused",
       [&](rig::Rig& r) { return status(r.set_ptt(true)); },
       "ERR commande inconnue",
       {"T 1"},
       "OmniRig : commande inconnue"},
      {"bare ERR", [&](rig::Rig& r) { return status(r.set_frequency(14'074'000)); }, "ERR", {"F 14074000"}, ""},
      {"offline",
       [&](rig::Rig& r) { return status(r.set_mode(rig::RigMode::Usb)); },
       "ERR IC-7300 : Rig is not responding",
       {"M 33554432"},
       "OmniRig : IC-7300 : Rig is not responding"},
      {"read",
       [&](rig::Rig& r) { return std::to_string(r.get_frequency().value_or(0)); },
       "14074000",
       {"f"},
       "14074000"},
      {"read abc",
       [&](rig::Rig& r) { return r.get_frequency().error(); },
       "abc",
       {"f"},
       "Réponse fréquence invalide : abc"},
      {"read low",
       [&](rig::Rig& r) { return r.get_frequency().error(); },
       "5000",
       {"f"},
       "Fréquence attendue entre 10 kHz et 10 GHz"},
      {"smeter", [&](rig::Rig& r) { return r.read_smeter().error(); }, "", {}, "S-mètre non lisible par cette liaison"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBridge bridge;
    if (*c.reply) bridge.env.emplace_back("FAKE_BRIDGE_REPLY", c.reply);
    {
      // The link must be gone before the commands are compared, so that the bridge has ended and
      // its log is complete.
      auto link = bridge.start();
      ASSERT_TRUE(link.has_value()) << link.error();
      EXPECT_EQ(c.action(**link), c.result);
    }
    EXPECT_EQ(bridge.commands(), c.sent);
  }
}

// "OK", alone or followed by a name, makes the link ready. "ERR " is stripped once and replaced,
// so "ERR ERR double" keeps its second ERR. Other lines, a bare "ERR" included, become the error
// word for word.
TEST(OmniRigLink, FirstLineDecidesTheStart) {
  struct Case {
    std::string first;
    std::string error;  // empty: the link is ready
  };
  const std::vector<Case> cases = {
      {"OK IC-7300", ""},
      {"OK", ""},
      {"ERR OmniRig n'est pas installé ou ne démarre pas", "OmniRig : OmniRig n'est pas installé ou ne démarre pas"},
      {"ERR ERR double", "OmniRig : ERR double"},
      {"bonjour", "bonjour"},
      {"ERR", "ERR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    FakeBridge bridge;
    bridge.env = {{"FAKE_BRIDGE_FIRST", c.first}};
    const auto link = bridge.start();
    if (c.error.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // link that started.
      EXPECT_TRUE(link.has_value()) << link.error();
    } else {
      ASSERT_FALSE(link.has_value());
      EXPECT_EQ(link.error(), c.error);
    }
  }
}

TEST(OmniRigLink, NotInstalledLineEndsTheChild) {
  FakeBridge bridge;
  // The bridge would stay after its line but for the link ending it.
  bridge.env = {{"FAKE_BRIDGE_FIRST", "ERR OmniRig n'est pas installé ou ne démarre pas"}, {"FAKE_BRIDGE_QUIET", "1"}};
  const auto link = bridge.start();
  ASSERT_FALSE(link.has_value());
  const pid_t pid = std::stoi(bridge.value("pid"));
  // There is no pause before this check: a failed start must already have ended and reaped the
  // child when it returns.
  EXPECT_TRUE(process_gone(pid));

  // A bridge that leaves by itself right after its line must still have that line reported, not
  // its exit.
  FakeBridge exiting;
  exiting.env = {{"FAKE_BRIDGE_FIRST", "ERR OmniRig n'est pas installé ou ne démarre pas"}, {"FAKE_BRIDGE_EXIT", "1"}};
  const auto gone = exiting.start();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "OmniRig : OmniRig n'est pas installé ou ne démarre pas");
}

TEST(OmniRigLink, DroppingTheLinkEndsTheBridge) {
  FakeBridge bridge;
  auto link = bridge.start();
  ASSERT_TRUE(link.has_value()) << link.error();
  const pid_t pid = std::stoi(bridge.value("pid"));
  // Shows that the pid is really that of a running bridge; otherwise the check after the drop
  // would prove nothing.
  EXPECT_FALSE(process_gone(pid));
  // Empties the box inside the result, which destroys the link. The next line does not wait, so
  // the destructor has to return after the bridge is gone.
  link->reset();
  EXPECT_TRUE(process_gone(pid));
}

TEST(OmniRigLink, SilenceAndABridgeThatLeaves) {
  FakeBridge silent;
  silent.env = {{"FAKE_BRIDGE_FIRST", "<silent>"}};
  auto t0 = Clock::now();
  // Shortens the first wait, the one that runs out here. The lower bound on the time shows that
  // the error came from waiting, not from an early failure.
  const auto none = silent.start(1, {300ms, 300ms});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "OmniRig ne répond pas");
  EXPECT_GE(Clock::now() - t0, 300ms);

  FakeBridge quiet;
  quiet.env = {{"FAKE_BRIDGE_QUIET", "1"}};
  // The first wait stays long so that a slow process start cannot fail the test; the reply wait is
  // the one meant to run out.
  auto link = quiet.start(1, {2s, 300ms});
  ASSERT_TRUE(link.has_value()) << link.error();
  t0 = Clock::now();
  EXPECT_EQ((*link)->set_ptt(true).error(), "OmniRig ne répond pas");
  EXPECT_GE(Clock::now() - t0, 300ms);

  FakeBridge leaving;  // exits after its first line
  leaving.env = {{"FAKE_BRIDGE_EXIT", "1"}};
  auto left = leaving.start(1, {2s, 2s});
  ASSERT_TRUE(left.has_value()) << left.error();
  // Leaves the bridge time to exit, so that the commands below meet a link whose other end is
  // already closed.
  std::this_thread::sleep_for(200ms);
  t0 = Clock::now();
  for (int i = 0; i < 2; ++i) {  // a closed pipe, or no reader any more: at once either way
    const auto err = (*left)->set_ptt(false);
    ASSERT_FALSE(err.has_value());
    EXPECT_TRUE(err.error() == "OmniRig ne répond pas" || err.error().starts_with("OmniRig : ")) << err.error();
  }
  // A single reply wait is 2 s, so two commands finishing in less shows that neither sat out its
  // wait.
  EXPECT_LT(Clock::now() - t0, 2s);
}

// A reply that comes after its wait must not answer the next command: a late "OK" to "T 1" would
// otherwise report "T 0" done while the radio still transmits.
TEST(OmniRigLink, LateReplyIsNotTakenForTheNextCommand) {
  FakeBridge bridge;
  // The two replies differ on purpose: the delayed one is "OK", the later one a refusal. If the
  // release took the stale reply it would succeed, and the check below would catch it.
  bridge.env = {{"FAKE_BRIDGE_LATE_MS", "600"}, {"FAKE_BRIDGE_REPLY", "ERR la radio émet encore"}};
  auto link = bridge.start(1, {2s, 200ms});
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_EQ((*link)->set_ptt(true).error(), "OmniRig ne répond pas");
  // The command gave up after 200 ms, so with this pause some 1100 ms have passed, well beyond the
  // 600 ms delay.
  std::this_thread::sleep_for(900ms);  // the late "OK" is now waiting
  const auto release = (*link)->set_ptt(false);
  ASSERT_FALSE(release.has_value());
  EXPECT_EQ(release.error(), "OmniRig : la radio émet encore");
  link->reset();
  EXPECT_EQ(bridge.commands(), (std::vector<std::string>{"T 1", "T 0"}));
}

// The same when the late "OK" comes while the next command waits: a release sent at once after a
// key that timed out must get its own reply, not the key's.
TEST(OmniRigLink, LateReplyDuringTheNextWaitIsSkipped) {
  FakeBridge bridge;
  bridge.env = {{"FAKE_BRIDGE_LATE_MS", "1200"}, {"FAKE_BRIDGE_REPLY", "ERR la radio émet encore"}};
  // The key gives up at 800 ms and its reply comes at 1200 ms, which leaves the release about 400
  // ms of its own wait to skip that reply and receive the right one.
  auto link = bridge.start(1, {2s, 800ms});
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_EQ((*link)->set_ptt(true).error(), "OmniRig ne répond pas");
  const auto release = (*link)->set_ptt(false);  // the late "OK" comes some 400 ms into this wait
  ASSERT_FALSE(release.has_value());
  EXPECT_EQ(release.error(), "OmniRig : la radio émet encore");
  // Once the skipped reply has come, the next command is answered as usual.
  EXPECT_EQ((*link)->set_mode(rig::RigMode::Usb).error(), "OmniRig : la radio émet encore");
  link->reset();
  EXPECT_EQ(bridge.commands(), (std::vector<std::string>{"T 1", "T 0", "M 33554432"}));
}

// The launcher fails before any process exists, so start() must return at once, wrapping the cause
// in the host's name.
TEST(OmniRigLink, LauncherFailureNamesTheHost) {
  const rig::OmniRigLauncher failing = [](const std::vector<std::string>&, const process::Environment&) {
    return core::Result<process::Child>(core::fail("fichier introuvable"));
  };
  const auto link = rig::omnirig_start(1, failing);
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error(), "OmniRig : PowerShell indisponible (fichier introuvable)");
}

TEST(OmniRigLink, ReaderSplitsLinesAndStopsAtBadText) {
  // The doubled backslashes leave the escapes to printf. The output covers a CRLF ending, an empty
  // line, which must be delivered as one, and a byte that is not valid UTF-8; "quatre" after it
  // must not arrive.
  auto child = process::Child::spawn({"printf", "un\\r\\ndeux\\n\\ntrois\\xff\\nquatre\\n"});
  ASSERT_TRUE(child.has_value()) << child.error();
  auto [tx, rx] = core::make_channel<std::string>();
  // Runs on the test's own thread and returns at the bad line, so the channel already holds
  // whatever will come when it is drained below.
  rig::run_omnirig_reader(std::move(*child->take_output()), std::move(tx));
  std::vector<std::string> got;
  while (auto line = rx.try_recv()) got.push_back(*line);
  EXPECT_EQ(got, (std::vector<std::string>{"un", "deux", ""}));  // "trois\xff" ends the reader
}

}  // namespace
