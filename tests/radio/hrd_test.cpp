// The Ham Radio Deluxe link: its frames read from byte streams, and the link against a loopback
// stand-in for Rig Control that speaks the framed UTF-16LE protocol.
#include "radio/rig_hrd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "radio/rig_connect.hpp"

namespace {

using namespace std::chrono_literals;

// Expected when a header is not HRD's, as opposed to a connection that breaks off, whose error
// starts with "HRD : ".
const std::string kNotHrd = "Réponse HRD inattendue : vérifier le port de HRD Rig Control (7809)";

// Lowest byte first, by shifts, so the result doesn't depend on the machine's byte order:
// 0x1234ABCD becomes CD AB 34 12.
std::string u32le(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// A reply frame with these payload bytes; the total is the true one unless given.
std::string frame_of(const std::string& payload, std::optional<std::uint32_t> total = {}, std::uint32_t m1 = 0x1234ABCD,
                     std::uint32_t m2 = 0xABCD1234) {
  // The total counts the 16 header bytes as well as the payload, so "abcd" gives 20. A false total
  // makes a broken frame: 24 with the same payload promises four bytes that never come. The last
  // header word is 7, where the link's own requests have 0, so replies are read without that word
  // having to be zero.
  return u32le(total.value_or(static_cast<std::uint32_t>(16 + payload.size()))) + u32le(m1) + u32le(m2) + u32le(7) +
         payload;
}
// A reply frame holding the text (ASCII) and its terminating unit.
std::string reply_frame(std::string_view text) { return frame_of(rig::utf16le(text) + std::string(2, '\0')); }

// Reads one reply from these bytes as if they came from the connection.
core::Result<std::string> read_from(const std::string& bytes) {
  // The lambda keeps its position between calls, since the reader asks for the header and the
  // payload separately. It gives either all the bytes asked for or an error, like a connection
  // closed early. The position never passes the end, so the unsigned subtraction can't wrap.
  std::size_t at = 0;
  return rig::hrd_read_reply([&](char* buffer, std::size_t size) -> core::Status {
    if (bytes.size() - at < size) return core::fail("connexion fermée par le serveur");
    std::copy_n(bytes.data() + at, size, buffer);
    at += size;
    return {};
  });
}

// Rig Control on a loopback port: each request's text (ASCII) goes to the script, whose bytes are
// sent back as they are ("" sends nothing). Records every command and the raw bytes received.
class HrdPeer {
 public:
  using Script = std::function<std::string(const std::string& text)>;
  // Binds to port 0 so that the system picks a free one, then asks which it was. The socket
  // already listens when the thread starts, so a client may connect as soon as the constructor
  // returns and wait in the queue until it is accepted.
  explicit HrdPeer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Both loops poll for at most 50 ms before they look at stop_ again, so the join is short even
  // with a client still connected. The listener is closed only after the thread has stopped using
  // it.
  ~HrdPeer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  net::SocketAddress address() const { return {net::ipv4_loopback(), port_}; }
  std::vector<std::string> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::string raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
  }

 private:
  // Fills the buffer completely or returns false, when the client closes, an error occurs or the
  // peer is being stopped. TCP may deliver a frame in pieces, so a single recv would not do. A
  // size of zero succeeds without touching the socket.
  bool read_exact(int fd, char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size && !stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, out + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return got == size;
  }
  // Serves one connection at a time: a second client is accepted only after the first has closed.
  // A test that opens two links to one peer must therefore end the first before it connects again.
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      while (!stop_) {
        char header[16];
        if (!read_exact(fd, header, 16)) break;
        std::uint32_t total = 0;
        // Starts from the highest byte, so 28 00 00 00 gives 40. The payload is what remains after
        // the header, 24 bytes here, so the total has to be at least 16.
        for (int i = 3; i >= 0; --i) total = total << 8 | static_cast<unsigned char>(header[i]);
        std::string payload(total - 16, '\0');
        if (!read_exact(fd, payload.data(), payload.size())) break;
        std::string text;
        // Keeps the low byte of each 16-bit unit and stops at the zero unit, which is enough for
        // ASCII commands.
        for (std::size_t i = 0; i + 1 < payload.size() && (payload[i] || payload[i + 1]); i += 2) text += payload[i];
        std::string answer;
        {
          // The command is recorded before the reply is sent, so a test that has its reply will
          // find the command in commands(). The lock ends before the script runs, so a script
          // doesn't hold up the readers.
          std::lock_guard lock(mutex_);
          raw_ += std::string(header, 16) + payload;
          commands_.push_back(text);
        }
        answer = script_(text);
        // Without MSG_NOSIGNAL, a client that has already gone would raise SIGPIPE and end the
        // whole test program.
        if (!answer.empty()) ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }

  // Runs on the peer's thread, so whatever a script shares with the test must be safe to use from
  // both.
  Script script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::string raw_;
  std::thread thread_;
};

// A radio behind Rig Control with the context IC-7300; `answers` maps a command (without the
// context) to its reply text, others get "OK".
HrdPeer::Script radio(std::map<std::string, std::string> answers) {
  // The map is moved into the lambda because the script outlives this call. The context prefix
  // "[IC-7300] " is 10 characters, and a command without it is looked up as it is.
  return [answers = std::move(answers)](const std::string& text) {
    if (text == "get context") return reply_frame("IC-7300");
    const std::string bare = text.starts_with("[IC-7300] ") ? text.substr(10) : text;
    const auto it = answers.find(bare);
    return reply_frame(it == answers.end() ? "OK" : it->second);
  };
}

// ASSERT macros can't be used in a function that returns a value, so a failed connection is
// reported here and gives null. Callers must check the link before using it.
rig::RigBox connect_to(const HrdPeer& peer) {
  auto link = rig::connect(rig::RigLinkConfig{rig::RigLinkConfig::Hrd{peer.address()}});
  EXPECT_TRUE(link.has_value()) << link.error();
  return link ? std::move(*link) : nullptr;
}

TEST(HrdFrames, GetContextRequestByteForByte) {
  // The explicit length is needed because the bytes include zeros. The first word is 0x28 = 40: 16
  // for the header, 22 for the 11 characters and 2 for the terminating unit.
  std::string expected("\x28\x00\x00\x00\xCD\xAB\x34\x12\x34\x12\xCD\xAB\x00\x00\x00\x00", 16);
  for (char c : std::string("get context")) expected += std::string{c, '\0'};
  expected += std::string(2, '\0');
  ASSERT_EQ(expected.size(), 40u);
  EXPECT_EQ(rig::hrd_frame("get context"), expected);

  HrdPeer peer(radio({}));
  auto link = connect_to(peer);
  ASSERT_TRUE(link);
  // The whole received stream is compared, so this also proves that connecting sends nothing but
  // this request.
  EXPECT_EQ(peer.raw(), expected);  // the first request on the wire
  EXPECT_EQ(static_cast<rig::Hrd&>(*link).context(), "IC-7300");
}

TEST(HrdFrames, ReplyHeadersAndPayloads) {
  // Three units: "S", zero and "x". The text must end at the zero although the frame goes on.
  const std::string s_nul_x = std::string("S\0\0\0x\0", 6);
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;   // when read
    std::string error;  // else
  };
  // A total must lie between 16 and 65 536, so 15 and 65 537 are refused from the header alone,
  // and the largest payload is 65 520 bytes. An odd last byte is dropped. An unpaired surrogate
  // becomes U+FFFD, while the pair D83D DE00 becomes the single character U+1F600.
  const std::vector<Case> cases = {
      {"total 15", frame_of("", 15), "", kNotHrd},
      {"total 65537", frame_of("", 65537), "", kNotHrd},
      {"swapped markers", frame_of("", {}, 0xABCD1234, 0x1234ABCD), "", kNotHrd},
      {"total 16", frame_of(""), "", ""},
      {"largest", frame_of(std::string(65520, 'A')), "", ""},  // checked by length below
      {"embedded zero unit", frame_of(s_nul_x), "S", ""},
      {"odd last byte", frame_of(std::string("O\0K\0!", 5)), "OK", ""},
      {"blanks trimmed", reply_frame("  14074000 \r\n"), "14074000", ""},
      {"unpaired surrogate",
       frame_of(std::string("\x00\xD8"
                            "a\0",
                            4)),
       "\xEF\xBF\xBD"
       "a",
       ""},
      {"surrogate pair", frame_of(std::string("\x3D\xD8\x00\xDE", 4)), "\xF0\x9F\x98\x80", ""},
      {"short header", std::string("\x10\x00\x00", 3), "", "HRD : connexion fermée par le serveur"},
      {"short payload", frame_of("abcd", 24), "", "HRD : connexion fermée par le serveur"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_from(c.bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    } else if (std::string_view(c.name) == "largest") {
      ASSERT_TRUE(got.has_value()) << got.error();
      // 65 520 bytes make 32 760 units, hence 98 280 bytes of UTF-8.
      EXPECT_EQ(got->size(), 65520u / 2 * 3);  // U+4141 is three bytes of UTF-8
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.text);
    }
  }
}

TEST(HrdLink, FrequencyCarriesTheContext) {
  struct Case {
    std::string reply;
    std::optional<std::uint64_t> hz;
    std::string error;
  };
  // A plus sign is accepted, but a number with a unit is not converted: the reply is refused and
  // quoted in the error. A plain number out of range gets the range error instead.
  const std::vector<Case> cases = {
      {"14074000", 14'074'000, ""},
      {"+14074000", 14'074'000, ""},
      {"14.074 MHz", {}, "Réponse fréquence invalide : 14.074 MHz"},
      {"5000", {}, "Fréquence attendue entre 10 kHz et 10 GHz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    HrdPeer peer(radio({{"get frequency", c.reply}}));
    auto link = connect_to(peer);
    ASSERT_TRUE(link);
    const auto got = link->get_frequency();
    if (c.hz) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.hz);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
    // The context is asked for once, on connecting, and its reply is then put in brackets before
    // the command.
    EXPECT_EQ(peer.commands(), (std::vector<std::string>{"get context", "[IC-7300] get frequency"}));
  }
}

TEST(HrdLink, RefusalWordsInAnyCase) {
  // In these replies "unknown" and "error" count at the start, so "the error is" passes, while
  // "not found" counts at the end of a longer text. Upper or lower case makes no difference.
  const std::vector<std::pair<std::string, bool>> replies = {
      {"Unknown command", true},
      {"UNKNOWN", true},
      {"error: no radio", true},
      {"Error", true},
      {"Button NOT FOUND", true},
      {"item not found.", true},
      {"OK", false},
      {"the error is", false},
  };
  for (const auto& [reply, refused] : replies) {
    SCOPED_TRACE(reply);
    // The script knows only this exact command and answers "OK" to others, so a refusal also
    // proves how the frequency was written.
    HrdPeer peer(radio({{"set frequency-hz 14074000", reply}}));
    auto link = connect_to(peer);
    ASSERT_TRUE(link);
    const auto got = link->set_frequency(14'074'000);
    if (refused) {
      ASSERT_FALSE(got.has_value());
      // The error names the command without its context and repeats the reply in its own case.
      EXPECT_EQ(got.error(), "HRD a refusé « set frequency-hz 14074000 » : " + reply);
    } else {
      EXPECT_TRUE(got.has_value()) << got.error();
    }
  }
}

TEST(HrdLink, TransmitButtonFoundOncePerLink) {
  // Blanks around a name are dropped, case is ignored and so are the marks in "~/tx" and "Tx~",
  // but the name is returned with its marks, as HRD must be sent it. The first match wins, the
  // whole name must match ("TX1" and "XTX" don't), and "TX" is the fallback.
  const std::vector<std::pair<std::string, std::string>> lists = {
      {"TUNE, tx ,ATU", "tx"}, {"TUNE,ATU", "TX"}, {"", "TX"},     {"MOX,~/tx,TX", "~/tx"},
      {"Tx~", "Tx~"},          {"TX1,XTX", "TX"},  {" TX ", "TX"},
  };
  for (const auto& [list, button] : lists) EXPECT_EQ(rig::hrd_find_tx_button(list), button) << list;

  HrdPeer peer(radio({{"get buttons", "TUNE, tx ,ATU"}}));
  {
    auto link = connect_to(peer);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->set_ptt(true).has_value());
    ASSERT_TRUE(link->set_ptt(false).has_value());
  }
  // The button list is fetched on the first PTT change and kept for the second. The last figure is
  // the state: 1 transmits, 0 receives.
  EXPECT_EQ(peer.commands(),
            (std::vector<std::string>{"get context", "[IC-7300] get buttons", "[IC-7300] set button-select tx 1",
                                      "[IC-7300] set button-select tx 0"}));
  // A new link asks again.
  auto next = connect_to(peer);
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->set_ptt(false).has_value());
  // Four commands from the first link and three from this one: context, buttons and the button
  // set.
  EXPECT_EQ(peer.commands().size(), 7u);

  // A refused button list is an error, unlike an empty one, which falls back to "TX": no transmit
  // command is tried blindly.
  HrdPeer refusing(radio({{"get buttons", "Unknown command"}}));
  auto refused = connect_to(refusing);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->set_ptt(true).error(), "HRD a refusé « get buttons » : Unknown command");
}

TEST(HrdLink, ModeChangeIsRefusedUnsent) {
  HrdPeer peer(radio({}));
  auto link = connect_to(peer);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->set_mode(rig::RigMode::Usb).error(), "changement de mode non pris en charge par cette liaison");
  // Only the request made on connecting has arrived, so the refusal comes from the link itself and
  // not from HRD.
  EXPECT_EQ(peer.commands(), (std::vector<std::string>{"get context"}));
}

TEST(HrdLink, ConnectionFailures) {
  // The first marker is right and the second repeats it, so both have to be checked for this to
  // fail.
  HrdPeer bad_header([](const std::string&) { return frame_of("", {}, 0x1234ABCD, 0x1234ABCD); });
  const auto wrong = rig::connect(rig::RigLinkConfig{rig::RigLinkConfig::Hrd{bad_header.address()}});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), kNotHrd);

  // An empty context is no failure. The link connects and still writes the brackets, giving "[] "
  // before the command.
  HrdPeer empty_context([](const std::string&) { return frame_of(""); });
  auto empty = connect_to(empty_context);
  ASSERT_TRUE(empty);
  EXPECT_EQ(static_cast<rig::Hrd&>(*empty).context(), "");
  ASSERT_TRUE(empty->set_frequency(14'074'000).has_value());
  EXPECT_EQ(empty_context.commands().back(), "[] set frequency-hz 14074000");

  // This peer accepts and reads but never replies, so the connection succeeds and the wait for the
  // context is what must time out.
  HrdPeer silent([](const std::string&) { return std::string(); });
  const auto t0 = std::chrono::steady_clock::now();
  const auto none = rig::connect(rig::RigLinkConfig{rig::RigLinkConfig::Hrd{silent.address()}});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().starts_with("HRD : ")) << none.error();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 2900ms);  // the read time-out, not sooner
}

TEST(HrdSmeter, ReplyTexts) {
  struct Case {
    std::string reply;
    std::optional<float> db;
  };
  // One S unit is 6 dB and S9 is 0, so S7 gives (7 - 9) × 6 = -12 and S0 gives -54. A number after
  // S9 is added only behind a plus: "S9 20" stays 0. "S10" is no S unit and gives its plain
  // number, 10, just as "S-meter -3.5" gives -3.5. Without a digit there is no reading.
  const std::vector<Case> cases = {
      {"S9+20", 20.0f}, {"S7", -12.0f},   {"S9 +10 dB", 10.0f},    {"-73.5", -73.5f}, {"S10", 10.0f}, {"S5", -24.0f},
      {"s0", -54.0f},   {"S9 20", 0.0f},  {"S9+", 0.0f},           {"S9 ++ 5", 5.0f}, {"S", {}},      {"abc", {}},
      {"", {}},         {"12 dB", 12.0f}, {"S-meter -3.5", -3.5f}, {"- . x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto got = rig::hrd_parse_smeter(c.reply);
    ASSERT_EQ(got.has_value(), c.db.has_value());
    if (c.db) {
      EXPECT_FLOAT_EQ(*got, *c.db);
    }
  }
}

TEST(HrdSmeter, WorkingCommandIsRememberedForTheRun) {
  // The working command is remembered for the whole process, not per link. It is cleared before
  // and after the test so that the result doesn't depend on which tests ran earlier.
  rig::hrd_forget_smeter_command_for_tests();
  // Atomic because the test sets it while the script reads it on the peer's thread.
  std::atomic<bool> short_fails{false};
  HrdPeer peer([&](const std::string& text) {
    if (text == "get context") return reply_frame("IC-7300");
    if (text == "[IC-7300] get smeter-main") return reply_frame("Unknown command");
    if (text == "[IC-7300] get smeter") return reply_frame(short_fails ? "ERROR" : "S5");
    return reply_frame("OK");
  });
  {
    auto link = connect_to(peer);
    ASSERT_TRUE(link);
    const auto first = link->read_smeter();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_FLOAT_EQ(*first, -24.0f);
  }
  // The long form is tried first; its refusal leads to the short form within the same read.
  EXPECT_EQ(peer.commands(),
            (std::vector<std::string>{"get context", "[IC-7300] get smeter-main", "[IC-7300] get smeter"}));
  {
    auto link = connect_to(peer);  // another link, the same run
    ASSERT_TRUE(link);
    EXPECT_FLOAT_EQ(link->read_smeter().value(), -24.0f);
    // From here the remembered command fails. The error is returned as it is, and the list below
    // shows that the long form is not tried again.
    short_fails = true;
    EXPECT_EQ(link->read_smeter().error(), "HRD a refusé « get smeter » : ERROR");
  }
  EXPECT_EQ(peer.commands(),
            (std::vector<std::string>{"get context", "[IC-7300] get smeter-main", "[IC-7300] get smeter", "get context",
                                      "[IC-7300] get smeter", "[IC-7300] get smeter"}));
  rig::hrd_forget_smeter_command_for_tests();
}

TEST(HrdSmeter, UnreadableRepliesNameTheLastCommand) {
  rig::hrd_forget_smeter_command_for_tests();
  // Neither reply is a refusal, but neither holds a number. An unreadable reply also moves on to
  // the next command, and the error quotes the last one tried.
  HrdPeer peer(radio({{"get smeter-main", "n/a"}, {"get smeter", "pas de mesure"}}));
  auto link = connect_to(peer);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->read_smeter().error(), "HRD « get smeter » : pas de mesure");
  // The failed search above must leave nothing remembered. Had "get smeter" been kept, this peer
  // would answer it "OK", which holds no reading; the result of 10 shows that the new link began
  // with "get smeter-main".
  HrdPeer main_only(radio({{"get smeter-main", "S9+10"}}));
  auto other = connect_to(main_only);
  ASSERT_TRUE(other);
  EXPECT_FLOAT_EQ(other->read_smeter().value(), 10.0f);
  rig::hrd_forget_smeter_command_for_tests();
}

}  // namespace
