// The FLRig link against the real flrig program: flrig on its own X server drives a TS-590S that
// a Kenwood emulator plays on a pseudo-terminal pair.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "radio/rig_connect.hpp"
#include "radio/rig_flrig.hpp"
#include "support/process.hpp"
#include "support/rig_emulator.hpp"
#include "support/x11.hpp"

namespace {

using namespace std::chrono_literals;

// A TS-590S as far as flrig polls it: FA, FB, MD, IF, SM0 and the few settings it reads at start;
// "?;" to the rest. Sets are taken silently.
class Ts590 {
 public:
  // Opens the terminal non-blocking and starts the answering thread. If the open fails, fd_ stays
  // -1 and no thread exists, so a test must check running() before it relies on the emulator. Raw
  // mode comes before the thread: a terminal in line mode would hold input back until a newline,
  // which these commands ending in ";" don't carry, and echo would send flrig its own commands
  // back as replies.
  explicit Ts590(const std::string& device) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) {
      termios t{};
      ::tcgetattr(fd_, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(fd_, TCSANOW, &t);
      thread_ = std::thread([this] { run(); });
    }
  }
  // The order matters. The flag lets run() leave its loop within about one 20 ms poll, the join
  // waits for that, and the descriptor is closed last so that the thread can't poll or read a
  // closed one. After a failed open there is nothing to join or close.
  ~Ts590() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool running() const { return fd_ >= 0; }
  // Compares whole commands without their ";", so a set must be given with its digits, as in
  // "FA00014074000".
  bool received(const std::string& command) const {
    std::lock_guard lock(mutex_);
    return std::find(commands_.begin(), commands_.end(), command) != commands_.end();
  }
  // Calls done() without holding mutex_, because received() and transmitting() lock it themselves
  // and a std::mutex can't be locked twice by one thread. The condition is tested before the
  // clock, so it gets at least one try even with a zero timeout.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  bool transmitting() const {
    std::lock_guard lock(mutex_);
    return tx_;
  }
  void set_smeter(unsigned level) {
    std::lock_guard lock(mutex_);
    smeter_ = level;
  }

 private:
  // Takes one command without its ";" and returns the reply, or "" for a set. The command is
  // recorded before it is interpreted, so received() also finds those answered "?;". Exact names
  // are tested before prefixes: "FA" reads VFO A, while "FA00014074000" stores 14074000.
  std::string answer(const std::string& c) {
    std::lock_guard lock(mutex_);
    commands_.push_back(c);
    // True only when something follows the name, which tells a set from a read: "MD2" is a setting
    // of MD, a bare "MD" is not.
    const auto setting = [&](std::string_view name) { return c.size() > name.size() && c.starts_with(name); };
    if (c == "FA") return fmt::format("FA{:011};", hz_a_);
    if (c == "FB") return fmt::format("FB{:011};", hz_b_);
    if (setting("FA")) {
      hz_a_ = std::stoull(c.substr(2));
      return "";
    }
    if (setting("FB")) {
      hz_b_ = std::stoull(c.substr(2));
      return "";
    }
    if (c == "MD") return fmt::format("MD{};", mode_);
    if (setting("MD")) {
      mode_ = c[2] - '0';
      return "";
    }
    if (c == "IF") {
      // The transmit flag and the mode are neighbouring single digits at fixed places: "02" when
      // receiving in USB, "12" when transmitting.
      return fmt::format("IF{:011}     +000000000{}{}0000 ;", hz_a_, tx_ ? 1 : 0, mode_);
    }
    if (c == "SM0") return fmt::format("SM0{:04};", smeter_);
    if (c == "TX" || c == "TX0" || c == "TX1") {
      tx_ = true;
      return "";
    }
    if (c == "RX") {
      tx_ = false;
      return "";
    }
    // Fixed readings. A set of one of these names is accepted further down but not stored, so the
    // next read still gives the value listed here.
    static const std::map<std::string, std::string> readings = {
        {"PC", "PC050;"}, {"PA", "PA00;"},  {"RA", "RA0000;"},  {"DA", "DA0;"},     {"SL", "SL00;"},
        {"SH", "SH00;"},  {"NT", "NT0;"},   {"NB", "NB0;"},     {"NR", "NR0;"},     {"MG", "MG050;"},
        {"RG", "RG255;"}, {"ID", "ID023;"}, {"AG0", "AG0100;"}, {"SQ0", "SQ0000;"},
    };
    if (const auto it = readings.find(c); it != readings.end()) return it->second;
    for (const auto& [name, reply] : readings) {
      if (setting(name)) return "";
    }
    // These names are known only as sets. A bare "FR" has nothing after the name, so it falls
    // through to "?;".
    if (setting("EX") || setting("AC") || setting("FR") || setting("FT")) return "";
    return "?;";
  }

  // Gathers bytes up to each ";" and answers the commands in the order they came. pending outlives
  // a single read, so a command split over two reads is put together, and several commands in one
  // read each get their reply.
  void run() {
    std::string pending;
    while (!quit_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      // When the other end is closed, poll can return at once with nothing to read. The pause
      // keeps the loop from spinning until data comes or quit_ is set.
      if (n <= 0) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != ';') {
          pending += buf[i];
          continue;
        }
        const std::string reply = answer(std::exchange(pending, {}));
        if (!reply.empty()) (void)::write(fd_, reply.data(), reply.size());
      }
    }
  }

  int fd_ = -1;
  std::atomic<bool> quit_{false};
  // Guards the commands and the radio's state, which the thread changes while the test reads them.
  // It is mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::uint64_t hz_a_ = 14'230'000, hz_b_ = 7'074'000;
  int mode_ = 2;  // USB
  bool tx_ = false;
  unsigned smeter_ = 15;  // of 30
  std::thread thread_;
};

// Writes the FLTK header, the root group and then the entries, one "name:value" per line. The
// stream closes on return, so the file is complete before flrig is started.
void write_prefs(const std::string& path, const std::string& application, const std::string& entries) {
  std::ofstream out(path);
  out << "; FLTK preferences file format 1.0\n; vendor: w1hkj.com\n; application: " << application << "\n\n[.]\n\n"
      << entries;
}

bool port_answers(std::uint16_t port) {
  return net::TcpStream::connect({net::ipv4_loopback(), port}, 200ms).has_value();
}

// The first number of a reply, as flrig wrote it.
float first_value(const std::string& body) {
  // Expects a body with a plain <value> element and a number in it. The 7 is the length of
  // "<value>"; the loop then drops tags and blanks. From "<value><i4>50</i4></value>" it reaches
  // "50</i4></value>", where stof stops at "<" and gives 50.
  const auto open = body.find("<value>");
  std::string rest = body.substr(open + 7);
  while (!rest.empty() && (rest.front() == '<' || std::isspace(static_cast<unsigned char>(rest.front())))) {
    rest.erase(0, rest.front() == '<' ? rest.find('>') + 1 : 1);
  }
  return std::stof(rest);
}

TEST(FlrigPeer, ReadsSetsAndKeysThroughFlrig) {
  for (const char* program : {"flrig", "socat", "Xvfb"}) {
    if (!test_support::on_path(program)) GTEST_SKIP() << program << " manque";
  }
  test_support::Xvfb x(800, 600);
  ASSERT_FALSE(x.display().empty());
  auto pair = test_support::PtyPair::start();
  ASSERT_TRUE(pair);
  // The emulator runs before flrig is spawned, so the reads flrig makes at start find a radio that
  // answers.
  Ts590 radio(pair->rig_side());
  ASSERT_TRUE(radio.running());

  const std::string dir = test_support::make_temp_dir("quelmar-flrig");
  const auto port = static_cast<std::uint16_t>(test_support::free_tcp_port());
  write_prefs(dir + "/flrig.prefs", "flrig", "xcvr_name:TS-590S\n");
  // Without "version" flrig ignores the transceiver's file. Short serial waits and no polling
  // but the S-meter's keep flrig's answers well inside the link's 3 s.
  std::string settings = fmt::format("version:1.4.7\nxcvr_serial_port:{}\nxmlport:{}\nptt_via_cat:1\nuse_tcpip:0\n",
                                     pair->radio_side(), port);
  settings += "comm_baudrate:9\ncomm_wait:5\ncomm_timeout:20\ncomm_retries:1\nbyte_interval:0\npoll_smeter:1\n";
  for (const char* poll :
       {"frequency", "mode",    "bandwidth",   "volume", "auto_notch", "notch",    "ifshift", "power_control",
        "pre_att",   "micgain", "squelch",     "rfgain", "pout",       "swr",      "alc",     "split",
        "noise",     "nr",      "compression", "tuner",  "ptt",        "break_in", "all"}) {
    settings += fmt::format("poll_{}:0\n", poll);
  }
  write_prefs(dir + "/TS-590S.prefs", "TS-590S", settings);
  auto flrig = test_support::spawn({"flrig", "--config-dir", dir + "/"}, {{"DISPLAY", x.display()}}, dir + "/out.log");
  // flrig may take long to open its port, hence the wide limit. The loop also checks that the
  // process is alive, so an early exit fails at once instead of after two minutes.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!port_answers(port)) {
    ASSERT_TRUE(flrig.running()) << "flrig s’est arrêté";
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "flrig n’ouvre pas son port XML-RPC";
    std::this_thread::sleep_for(200ms);
  }
  const net::SocketAddress address{net::ipv4_loopback(), port};
  const rig::RigLinkConfig config{rig::RigLinkConfig::FLRig{address}};

  {
    SCOPED_TRACE("connect_and_test");
    const auto reading = rig::connect_and_test(config);
    ASSERT_TRUE(reading.has_value()) << reading.error();
    EXPECT_EQ(reading->hz, 14'230'000u);
    ASSERT_TRUE(reading->smeter.has_value()) << reading->smeter.error();
    const auto raw = rig::flrig_call(address, "rig.get_smeter", "<params/>");
    ASSERT_TRUE(raw.has_value()) << raw.error();
    // Nothing in this test changes the emulator's level, so a second, raw reading must give the
    // same number. Converting it here checks the link's decibels without fixing flrig's own scale
    // in the test.
    EXPECT_FLOAT_EQ(*reading->smeter, rig::flrig_smeter_db(first_value(*raw)));
  }
  {
    SCOPED_TRACE("set_frequency_checked");
    const auto set = rig::set_frequency_checked(config, 14'074'000, rig::RigMode::Usb);
    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_EQ(set->hz, 14'074'000u);
    EXPECT_FALSE(set->warning) << set->warning.value_or("");
    // flrig may answer the call before the command has gone down the serial line, hence the wait.
    // The radio must see 11 digits: 14 074 000 becomes "FA00014074000".
    EXPECT_TRUE(radio.wait_until([&] { return radio.received("FA00014074000"); }));
    const auto read = rig::query_frequency(config, std::nullopt);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, 14'074'000u);
  }
  {
    SCOPED_TRACE("PTT");
    auto link = rig::connect(config);
    ASSERT_TRUE(link.has_value()) << link.error();
    ASSERT_TRUE((*link)->set_ptt(true).has_value());
    EXPECT_TRUE(radio.wait_until([&] { return radio.transmitting(); }));
    ASSERT_TRUE((*link)->set_ptt(false).has_value());
    EXPECT_TRUE(radio.wait_until([&] { return !radio.transmitting(); }));
  }
  {
    SCOPED_TRACE("unknown method");
    const auto fault = rig::flrig_call(address, "rig.no_such_method", "<params/>");
    ASSERT_FALSE(fault.has_value());
    EXPECT_EQ(fault.error(), "FLRig a retourné une erreur XML-RPC");
  }
  // flrig is stopped before its directory is removed, since its settings and its log are there.
  // The error code keeps a failed removal from throwing.
  flrig.terminate();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
