/*
 * Runs a linked pair of pseudo-terminals through socat and plays a transceiver on one end of it.
 * Each emulator has one thread that reads bytes, gathers them in take() until the dialect's
 * command is complete, and passes it to that dialect's handler, which changes the state and builds
 * the answer. State and script share one mutex with the test's thread. The handlers copy the
 * script under that lock but sleep and write after releasing it, so a delayed answer does not
 * block a test that reads the state.
 */
#include "support/rig_emulator.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace test_support {

namespace {

// Reads the file afresh on every call; one that does not exist yet reads as empty, so polling may
// begin before the log is there.
bool file_has(const std::string& path, std::string_view text) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str().find(text) != std::string::npos;
}

// Upper-case pairs with one space between them, such as "FE FE 94"; tests that compare
// EmulatorCommand::text must use this form.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{:02X}", i ? " " : "", bytes[i]);
  return out;
}

// One decimal digit per nibble, so 42 becomes 0x42. The argument must stay below 100, or the tens
// no longer fit a decimal digit.
std::uint8_t bcd(unsigned pair) { return static_cast<std::uint8_t>(((pair / 10) << 4) | (pair % 10)); }
unsigned from_bcd(std::uint8_t b) { return (b >> 4) * 10u + (b & 0x0Fu); }

// Empty text is refused too, which together with the length checks of the callers keeps
// std::stoull from throwing.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Every early return after `pair` exists leaves the cleanup to its destructor.
std::optional<PtyPair> PtyPair::start(std::chrono::milliseconds timeout) {
  if (!on_path("socat")) return std::nullopt;
  PtyPair pair;
  pair.dir_ = make_temp_dir("quelmar-pty");
  if (pair.dir_.empty()) return std::nullopt;
  pair.a_ = pair.dir_ + "/A";
  pair.b_ = pair.dir_ + "/B";
  const std::string log = pair.dir_ + "/socat.log";
  pair.socat_ =
      spawn({"socat", "-d", "-d", "pty,raw,echo=0,link=" + pair.a_, "pty,raw,echo=0,link=" + pair.b_}, {}, log);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // socat logs this once both ends are open, so the two link paths can be used only after it.
  while (!file_has(log, "starting data transfer loop")) {
    if (std::chrono::steady_clock::now() >= deadline || !pair.socat_.running()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pair.keeper_ = ::open(pair.a_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pair.keeper_ < 0) return std::nullopt;
  return pair;
}

// The source's destructor still runs, so it must give up the descriptor and the folder; otherwise
// it would close the keeper and delete the folder under the new owner.
PtyPair::PtyPair(PtyPair&& o) noexcept
    : socat_(std::move(o.socat_)),
      dir_(std::move(o.dir_)),
      a_(std::move(o.a_)),
      b_(std::move(o.b_)),
      keeper_(o.keeper_) {
  o.keeper_ = -1;
  o.dir_.clear();
}

PtyPair::~PtyPair() {
  if (keeper_ >= 0) ::close(keeper_);
  socat_.terminate();
  if (!dir_.empty()) {
    // With an error code, remove_all reports a filesystem error there instead of throwing out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

// When the device cannot be opened, only error_ is set and no thread starts.
RigEmulator::RigEmulator(const std::string& device, Dialect dialect, std::uint8_t civ_address, unsigned fa_digits)
    : dialect_(dialect), civ_address_(civ_address), fa_digits_(fa_digits) {
  fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = fmt::format("{} : errno {}", device, errno);
    return;
  }
  // Raw mode stops the terminal layer from echoing, translating or line-buffering the bytes, which
  // would corrupt binary frames.
  termios t{};
  if (::tcgetattr(fd_, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  thread_ = std::thread([this] { run(); });
}

// The thread has to be joined before the descriptor is closed, because run() and send() use it
// without a lock.
RigEmulator::~RigEmulator() {
  quit_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

EmulatorState RigEmulator::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// `change` runs with the mutex held, so it must not call state(), set() or script() on the same
// emulator: that would deadlock.
void RigEmulator::set(const std::function<void(EmulatorState&)>& change) {
  std::lock_guard lock(mutex_);
  change(state_);
}

// A command whose handler has already copied the script finishes with the old settings; the change
// counts from the next one.
void RigEmulator::script(const std::function<void(EmulatorScript&)>& change) {
  std::lock_guard lock(mutex_);
  change(script_);
}

// `done` gets a copy and runs without the lock. It is tested before the deadline, so a zero
// timeout still checks once.
bool RigEmulator::wait_for(const std::function<bool(const EmulatorState&)>& done,
                           std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done(state())) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void RigEmulator::run() {
  while (!quit_) {
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms limit lets an idle thread notice quit_ soon.
    if (::poll(&p, 1, 20) <= 0) continue;
    std::uint8_t buf[256];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // After a hang-up poll() returns at once each time, and this pause keeps the loop from
    // spinning.
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) take(buf[i]);
  }
}

void RigEmulator::take(std::uint8_t byte) {
  {
    // The lock covers only this step, since the handlers below lock the same mutex themselves.
    // pending_ needs none: only the emulator's thread touches it.
    std::lock_guard lock(mutex_);
    state_.received.push_back(byte);
  }
  pending_.push_back(byte);
  switch (dialect_) {
    case Dialect::Kenwood:
    case Dialect::YaesuText:
      if (byte == ';') {
        const std::string command(pending_.begin(), pending_.end() - 1);
        pending_.clear();
        text_command(command);
      }
      break;
    case Dialect::YaesuBinary:
      // These frames have a fixed length and no end mark, so one lost or extra byte shifts all
      // that follow.
      if (pending_.size() == 5) {
        const auto frame = pending_;
        pending_.clear();
        binary_command(frame);
      }
      break;
    case Dialect::Civ:
      // The frame keeps its FD and anything that came before its preamble; civ_frame() rejects it
      // if it does not start with FE FE.
      if (byte == 0xFD) {
        const auto frame = pending_;
        pending_.clear();
        civ_frame(frame);
      }
      break;
  }
}

// The descriptor is non-blocking, so a write may be partial or find the buffer full; it goes on
// from `done` after a short wait. Other errors drop the rest.
void RigEmulator::send(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void RigEmulator::send(const std::string& text) { send(std::vector<std::uint8_t>(text.begin(), text.end())); }

void RigEmulator::text_command(const std::string& command) {
  EmulatorScript script;
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    state_.commands.push_back({command, std::chrono::steady_clock::now()});
    script = script_;
    const bool kenwood = dialect_ == Dialect::Kenwood;
    // The min() keeps substr from throwing on commands shorter than two characters.
    const std::string_view rest = std::string_view(command).substr(std::min<std::size_t>(2, command.size()));
    // An entry "FA" refuses both the query and every setting, while "FA014230000" refuses that one
    // setting only.
    if (script.refuse.contains(command) || script.refuse.contains(command.substr(0, 2))) {
      answer = "?;";
    } else if (command == "FA") {
      // 14230000 Hz is sent as FA00014230000; with 11 digits and as FA014230000; with 9.
      answer = fmt::format("FA{:0{}};", state_.hz, kenwood ? 11u : fa_digits_);
    } else if (command.starts_with("FA") && all_digits(rest) && rest.size() == (kenwood ? 11u : fa_digits_)) {
      state_.hz = std::stoull(std::string(rest));
    } else if (kenwood && (command == "TX" || command == "RX")) {
      state_.ptt = command == "TX";
    } else if (!kenwood && (command == "TX1" || command == "TX0")) {
      state_.ptt = command == "TX1";
    } else if (kenwood && command.size() == 3 && command.starts_with("MD") && all_digits(rest)) {
      state_.mode = rest[0] - '0';
    } else if (!kenwood && command.size() == 4 && command.starts_with("MD0") && all_digits(rest)) {
      // The digit after MD0 is the mode: "MD02" leaves "02" in `rest` and stores 2.
      state_.mode = rest[1] - '0';
    } else if (command == "SM0") {
      answer = kenwood ? fmt::format("SM0{:04};", state_.smeter) : fmt::format("SM0{:03};", state_.smeter);
    } else {
      // A known command with the wrong number of digits also ends here, and the state stays as it
      // was.
      answer = "?;";
    }
  }
  // Settings leave `answer` empty and get no reply. A silent radio has still logged the command
  // and carried it out.
  if (script.silent || answer.empty()) return;
  if (script.delay.count() > 0) std::this_thread::sleep_for(script.delay);
  send(answer);
}

// take() passes exactly five bytes: four parameters, then the command code.
void RigEmulator::binary_command(const std::vector<std::uint8_t>& frame) {
  EmulatorScript script;
  std::vector<std::uint8_t> answer;
  {
    std::lock_guard lock(mutex_);
    state_.commands.push_back({hex(frame), std::chrono::steady_clock::now()});
    script = script_;
    switch (frame[4]) {
      case 0x03: {
        // The frequency travels in units of 10 Hz, highest pair first, and is filled in from the
        // back: 14230000 Hz gives 1423000, sent as 01 42 30 00. The last digit of hz is lost.
        std::uint64_t tens = state_.hz / 10;
        answer.resize(5);
        for (int i = 3; i >= 0; --i) {
          answer[static_cast<std::size_t>(i)] = bcd(static_cast<unsigned>(tens % 100));
          tens /= 100;
        }
        answer[4] = static_cast<std::uint8_t>(state_.mode < 0 ? 0 : state_.mode);
        break;
      }
      case 0x01: {
        std::uint64_t tens = 0;
        // The reverse: 01 42 30 00 builds up 1, 142, 14230, 1423000, and times ten is 14230000 Hz.
        for (int i = 0; i < 4; ++i) tens = tens * 100 + from_bcd(frame[static_cast<std::size_t>(i)]);
        state_.hz = tens * 10;
        break;
      }
      case 0x08:
      case 0x88:
        state_.ptt = frame[4] == 0x08;
        answer = {0x00};
        break;
      case 0x07: state_.mode = frame[0]; break;
      case 0x00: ++state_.cat_on; break;
      case 0x80: ++state_.cat_off; break;
      default: break;
    }
  }
  if (script.silent || answer.empty()) return;
  if (script.delay.count() > 0) std::this_thread::sleep_for(script.delay);
  send(answer);
}

void RigEmulator::civ_frame(const std::vector<std::uint8_t>& frame) {
  EmulatorScript script;
  std::vector<std::uint8_t> body;  // the answer between the header and FD
  bool for_us = false;
  {
    std::lock_guard lock(mutex_);
    state_.commands.push_back({hex(frame), std::chrono::steady_clock::now()});
    script = script_;
    // The shortest frame is FE FE, address, E0, command, FD. The size is tested first so that the
    // indexes stay in range.
    for_us = frame.size() >= 6 && frame[0] == 0xFE && frame[1] == 0xFE && frame[2] == civ_address_ && frame[3] == 0xE0;
    if (for_us) {
      const std::uint8_t cmd = frame[4];
      // This counts down in script_ itself, not in the copy, so that it lasts across commands. A
      // refused command is not carried out.
      if (script_.civ_refusals > 0) {
        --script_.civ_refusals;
        body = {0xFA};
      } else if (cmd == 0x03 && frame.size() == 6) {
        body = {0x03};
        // Lowest pair first, unlike the five-byte dialect: 14230000 Hz becomes 00 00 23 14 00.
        std::uint64_t hz = state_.hz;
        for (int i = 0; i < 5; ++i) {
          body.push_back(bcd(static_cast<unsigned>(hz % 100)));
          hz /= 100;
        }
      } else if (cmd == 0x05 && frame.size() == 11) {
        std::uint64_t hz = 0;
        // Runs from the last data byte back to the first, because the highest pair comes last.
        for (std::size_t i = 9; i >= 5; --i) hz = hz * 100 + from_bcd(frame[i]);
        state_.hz = hz;
        body = {0xFB};
      } else if (cmd == 0x06 && frame.size() == 8) {
        state_.mode = frame[5];
        body = {0xFB};
      } else if (cmd == 0x15 && frame.size() == 7 && frame[5] == 0x02) {
        // Four digits in two bytes: a level of 120 is sent as 01 20.
        body = {0x15, 0x02, bcd(state_.smeter / 100), bcd(state_.smeter % 100)};
      } else if (cmd == 0x1C && frame.size() == 8 && frame[5] == 0x00) {
        state_.ptt = frame[6] == 0x01;
        body = {0xFB};
      } else {
        body = {0xFA};
      }
    }
  }
  // The echo comes before the checks, so frames for other addresses and those to a silent radio
  // are echoed too.
  if (script.civ_echo) send(frame);
  if (!for_us || script.silent) return;
  if (script.delay.count() > 0) std::this_thread::sleep_for(script.delay);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < script.noise; ++i) {
    // A fixed seed makes the noise the same in each run. FD is replaced because it would end a
    // frame early.
    noise_seed_ = noise_seed_ * 1103515245u + 12345u;
    const auto b = static_cast<std::uint8_t>(noise_seed_ >> 16);
    out.push_back(b == 0xFD ? 0x00 : b);
  }
  if (script.other_controller) {
    // A complete frame for another controller, which the client has to skip to find its own. The
    // cast to int gives the list a single element type.
    for (std::uint8_t b : {0xFE, 0xFE, 0xE1, static_cast<int>(civ_address_), 0xFB, 0xFD})
      out.push_back(static_cast<std::uint8_t>(b));
  }
  // The addresses are swapped against the request: controller first, then the radio.
  for (std::uint8_t b : {0xFE, 0xFE, 0xE0, static_cast<int>(civ_address_)}) out.push_back(static_cast<std::uint8_t>(b));
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(0xFD);
  send(out);
}

}  // namespace test_support
