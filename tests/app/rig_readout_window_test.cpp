// The rig readout in the real program under a private X server: the SSTV workshop after automatic
// polls, first against rigctld with the dummy rig, then against a peer that reports S9 + 30 dB.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app_window.hpp"

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kGreen = 0x46D26E;       // rgb(70, 210, 110)
constexpr std::uint32_t kRed = 0xE65046;         // rgb(230, 80, 70)
constexpr std::uint32_t kBackground = 0x141C2E;  // rgb(20, 28, 46)

bool near(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
  for (const int s : {16, 8, 0})
    if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > tolerance) return false;
  return true;
}

// A rigctld stand-in on a given loopback port: the frequency and a strong signal.
class StrongSignalPeer {
 public:
  explicit StrongSignalPeer(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~StrongSignalPeer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string pending;
      char buf[256];
      for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) {
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          const std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          const std::string reply = line == "f" ? "145800000\n" : line == "l STRENGTH" ? "30\n" : "RPRT -11\n";
          if (::write(c, reply.data(), reply.size()) < 0) break;
        }
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class RigReadoutWindow : public app_window::AppWindow {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(use_rigctld());
    ASSERT_EQ(rigctld_->ask("F 145800000"), "RPRT 0");
    make_data();
    station::Station profile;
    profile.backend = "Hamlib / rigctld";
    profile.host = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(rigctld_->port());
    profile.rig_follow = true;
    store_profile(profile);
    launch({{"QUELMAR_DATA_DIR", data_}});
  }
};

TEST_F(RigReadoutWindow, ReadoutAfterPolls) {
  ASSERT_TRUE(layout_with("Atelier SSTV"));
  click_label("Atelier SSTV");

  // Readout and title block show the polled frequency.
  auto polled = layout_with("145,800000 MHz");
  ASSERT_TRUE(polled);
  ASSERT_TRUE(layout_with("##smètre:9"));
  auto layout = test_support::read_layout(layout_);
  ASSERT_EQ(layout.page, 2);
  std::size_t shown = 0;
  for (const auto& p : layout.items) shown += p.label == "145,800000 MHz";
  EXPECT_EQ(shown, 2u);
  EXPECT_FALSE(layout.find("S —"));

  // The bar from its scale: "1" is centred at L + W·6/114, "9" at the S9 point, "+60" at R − 11.
  const auto one = layout.find("##smètre:1"), nine = layout.find("##smètre:9"), top = layout.find("##smètre:+60");
  ASSERT_TRUE(one && nine && top);
  const float z = layout.zoom;
  const float right = top->cx() + 11 * z;
  const float width = (right - one->cx()) / (1 - 6.0f / 114);
  const float left = right - width;
  EXPECT_NEAR(nine->cx(), left + width * 54 / 114, 1.0);
  const int y = static_cast<int>(std::lround(nine->cy() - 8 * z));  // above the labels' glyphs

  // The dummy rig reads below S9: green from the left, nothing red.
  test_support::Image img;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(250ms);
    if (auto shot = conn_->capture(win_)) img = *shot;
    if (img.width && near(img.pixel(static_cast<int>(left + width * 0.03f), y), kGreen)) break;
  }
  test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/rig-readout-rigctld.png", img);
  EXPECT_TRUE(near(img.pixel(static_cast<int>(left + width * 0.03f), y), kGreen))
      << std::hex << img.pixel(static_cast<int>(left + width * 0.03f), y);
  const int above_s9 = static_cast<int>(left + width * 64 / 114);
  EXPECT_TRUE(near(img.pixel(above_s9, y), kBackground)) << std::hex << img.pixel(above_s9, y);

  // A strong signal on the same port: the next polls paint the part above S9 red.
  const int port = rigctld_->port();
  rigctld_->stop();
  StrongSignalPeer strong(port);
  ASSERT_TRUE(strong.ok());
  bool red = false;
  for (int i = 0; i < 60 && !red; ++i) {
    std::this_thread::sleep_for(250ms);
    if (auto shot = conn_->capture(win_)) img = *shot;
    red = img.width && near(img.pixel(above_s9, y), kRed);
  }
  test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/rig-readout-strong.png", img);
  EXPECT_TRUE(red) << std::hex << img.pixel(above_s9, y);
  EXPECT_TRUE(near(img.pixel(static_cast<int>(left + width * 0.03f), y), kGreen));
  // S9 + 30 dB reaches 84/114 of the bar; beyond it the background again.
  EXPECT_TRUE(near(img.pixel(static_cast<int>(left + width * 90 / 114), y), kBackground));
  EXPECT_TRUE(layout_with("S9+30"));
}

}  // namespace
