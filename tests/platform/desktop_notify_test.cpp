// The system channel against a real notification server (dunst) and against a bus without one, or
// with a small server that refuses; each case on a private bus of its own, the notification sent
// by a child program so that no bus connection is shared between cases.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_notify.hpp"
#include "support/process.hpp"
#include "support/x11.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::Process;

// A bus that starts nothing by itself: no service folders, so the installed server is not woken.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A 1 × 1 PNG, the notification's icon.
constexpr unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                  0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
                                  0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08,
                                  0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d,
                                  0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SystemChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon manquant : scripts/install-deps.sh";
    dir_ = test_support::make_temp_dir("quelmar-notify");
    std::ofstream(dir_ / "bus.conf") << fmt::format(kBusConfig, dir_.string());
    bus_ = test_support::spawn(
        {"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--print-address=1"}, {},
        (dir_ / "bus.log").string());
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      const std::string log = read_file(dir_ / "bus.log");
      if (const auto nl = log.find('\n'); nl != std::string::npos) {
        address_ = log.substr(0, nl);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(address_.empty()) << read_file(dir_ / "bus.log");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  std::map<std::string, std::string> env() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address_}, {"HOME", dir_.string()}, {"XDG_CONFIG_HOME", dir_.string()}};
  }
  // The child's outcome: "ok" or "erreur:" and the text.
  std::string show(const std::string& title, const std::string& body, const std::string& picture,
                   std::map<std::string, std::string> extra = {}) {
    auto vars = env();
    for (auto& [k, v] : extra) vars[k] = v;
    const auto out = test_support::run({QUELMAR_NOTIFY_PROBE, "show", title, body, picture}, vars, 30s);
    EXPECT_EQ(out.status, 0);
    std::string text = out.out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Waits until `argv` succeeds on this bus.
  bool wait_until(const std::vector<std::string>& argv, std::map<std::string, std::string> vars) {
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
      if (test_support::run(argv, vars, 5s).status == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  fs::path dir_;
  Process bus_;
  std::string address_;
};

TEST_F(SystemChannel, DunstShowsTitleBodyAndIcon) {
  if (!test_support::on_path("dunst") || !test_support::on_path("Xvfb"))
    GTEST_SKIP() << "dunst ou Xvfb manquant : scripts/install-deps.sh";
  test_support::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  std::ofstream(dir_ / "dunstrc") << "[global]\n";
  auto vars = env();
  vars["DISPLAY"] = x.display();
  Process dunst =
      test_support::spawn({"dunst", "-config", (dir_ / "dunstrc").string()}, vars, (dir_ / "dunst.log").string());
  ASSERT_TRUE(wait_until({"dunstctl", "is-paused"}, vars)) << read_file(dir_ / "dunst.log");

  const fs::path icon = dir_ / "best.png";
  std::ofstream(icon, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  // Characters a shell would act on stay text: nothing is run, nothing is created.
  const std::string title = "Passage ISS « 437,550 MHz »";
  const std::string body = "AOS dans 5 min ; $(touch pwned) `touch pwned2` 'x\"";
  ASSERT_EQ(show(title, body, icon.string()), "ok");

  // Shown notifications reach dunst's history once closed.
  nlohmann::json history;
  for (int i = 0; i < 50 && (history.is_null() || history["data"][0].empty()); ++i) {
    test_support::run({"dunstctl", "close-all"}, vars, 5s);
    const auto out = test_support::run({"dunstctl", "history"}, vars, 5s);
    history = nlohmann::json::parse(out.out, nullptr, false);
    if (history.is_discarded()) history = nullptr;
    if (history.is_null() || history["data"][0].empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(history.is_null());
  ASSERT_EQ(history["data"][0].size(), 1u) << history.dump();
  const auto& shown = history["data"][0][0];
  EXPECT_EQ(shown["summary"]["data"], title);
  EXPECT_EQ(shown["body"]["data"], body);
  EXPECT_EQ(shown["appname"]["data"], "Quelmar");
  EXPECT_EQ(shown["icon_path"]["data"], icon.string());
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(SystemChannel, NoServiceAndRefusals) {
  // No server on the bus: the service's name and the bus's own text.
  EXPECT_EQ(show("t", "b", ""),
            fmt::format("erreur:{} indisponible (The name org.freedesktop.Notifications was not provided by any "
                        ".service files)",
                        desktop_notify::kServiceName));
  // No bus at all.
  const std::string gone = show("t", "b", "", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "nobus").string()}});
  EXPECT_TRUE(gone.starts_with(fmt::format("erreur:{} indisponible (", desktop_notify::kServiceName))) << gone;

  // A server that refuses: its text, or "échec" when it gives none.
  struct Case {
    std::string message;
    std::string outcome;
  };
  int run = 0;
  for (const Case& c : {Case{"Trop de notifications", "erreur:Trop de notifications"}, Case{"", "erreur:échec"}}) {
    SCOPED_TRACE(c.message);
    const fs::path log = dir_ / fmt::format("refuse-{}.log", run++);
    Process refuser = test_support::spawn({QUELMAR_NOTIFY_PROBE, "refuse", c.message}, env(), log.string());
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end && read_file(log).find("prêt") == std::string::npos)
      std::this_thread::sleep_for(20ms);
    ASSERT_NE(read_file(log).find("prêt"), std::string::npos) << read_file(log);
    EXPECT_EQ(show("t", "b", ""), c.outcome);
    refuser.terminate();
    refuser.wait_for(5s);
  }
}

// The texts reach the service as given: escaped only for one that reads markup in the body, and
// malformed UTF-8 repaired rather than dropped.
TEST_F(SystemChannel, BodyEscapedForAMarkupServiceOnly) {
  struct Case {
    std::string caps, title, body, received;
  };
  const std::vector<Case> cases = {
      {"body", "A < B & C", "x < y & <b>z</b>", "A < B & C\nx < y & <b>z</b>"},
      {"body,body-markup", "A < B & C", "x < y & <b>z</b> 'q\"",
       "A < B & C\nx &lt; y &amp; &lt;b&gt;z&lt;/b&gt; &apos;q&quot;"},
      {"body", "Passage \xff ISS", "AOS \xc3", "Passage \uFFFD ISS\nAOS \uFFFD"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps + " " + c.body);
    const fs::path log = dir_ / fmt::format("accept-{}.log", run);
    const fs::path seen = dir_ / fmt::format("accept-{}.txt", run++);
    Process server = test_support::spawn({QUELMAR_NOTIFY_PROBE, "accept", c.caps, seen.string()}, env(), log.string());
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end && read_file(log).find("prêt") == std::string::npos)
      std::this_thread::sleep_for(20ms);
    ASSERT_NE(read_file(log).find("prêt"), std::string::npos) << read_file(log);
    EXPECT_EQ(show(c.title, c.body, ""), "ok");
    EXPECT_EQ(read_file(seen), c.received);
    server.terminate();
    server.wait_for(5s);
  }
}

}  // namespace
