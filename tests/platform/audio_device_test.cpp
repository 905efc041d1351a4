// Device lookup by exact name and the device lists, on a scripted host.
#include <gtest/gtest.h>

#include "platform/audio.hpp"
#include "platform/audio_fake.hpp"

namespace {

using audio::Direction;
using audio::fake::DeviceSetup;
using audio::fake::FakeHost;

// Copies the input side to the output side, giving one device that counts in both directions under
// the same name.
DeviceSetup duplex(std::string name) {
  DeviceSetup setup = audio::fake::input_device(name);
  setup.output_configs = setup.input_configs;
  setup.default_output = setup.default_input;
  return setup;
}

TEST(AudioFindDevice, ExactNameInTheWantedDirection) {
  FakeHost host;
  host.add(audio::fake::output_device("Haut-parleurs"));
  auto mic = host.add(audio::fake::input_device("Micro USB"));
  auto both = host.add(duplex("Interface radio"));

  auto found = audio::find_device(host, "Micro USB", Direction::Input);
  ASSERT_TRUE(found) << found.error();
  // Compares pointers, so the lookup must return the very device that was added and not merely one
  // with an equal name.
  EXPECT_EQ(found->get(), mic.get());
  found = audio::find_device(host, "Interface radio", Direction::Output);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->get(), both.get());

  // A device that only plays is not found as an input, and names differing in case or spaces are other names.
  struct Miss {
    const char* name;
    Direction direction;
  };
  for (const Miss& miss : {Miss{"Haut-parleurs", Direction::Input}, Miss{"Micro USB", Direction::Output},
                           Miss{"micro usb", Direction::Input}, Miss{"Micro USB ", Direction::Input},
                           Miss{"Micro  USB", Direction::Input}}) {
    auto r = audio::find_device(host, miss.name, miss.direction);
    ASSERT_FALSE(r) << miss.name;
    // The message repeats the name exactly as asked for, stray spaces included.
    EXPECT_EQ(r.error(), std::string("Périphérique indisponible : ") + miss.name);
  }
}

TEST(AudioFindDevice, EmptyNameFailsBeforeAskingTheHost) {
  FakeHost host;
  // The listing is made to fail on purpose: a lookup that reached the host would report this text
  // instead of the request to choose a device.
  host.fail_listing("liste refusée");
  for (Direction direction : {Direction::Input, Direction::Output}) {
    auto r = audio::find_device(host, "", direction);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Choisir l’entrée RX et la sortie casque.");
  }
}

TEST(AudioFindDevice, ListingFailurePassesTheLayerText) {
  FakeHost host;
  // A device with the wanted name exists, so the error can come only from the listing and not from
  // a search that found nothing.
  host.add(audio::fake::input_device("Micro"));
  host.fail_listing("hôte audio indisponible");
  auto r = audio::find_device(host, "Micro", Direction::Input);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hôte audio indisponible");
}

// One input and two outputs share a name. The input lookup must ignore the outputs and succeed,
// while the output lookup has two candidates and must refuse to pick one.
TEST(AudioFindDevice, DuplicatesClashOnlyWithinOneDirection) {
  FakeHost host;
  host.add(audio::fake::output_device("USB Audio CODEC"));
  auto input = host.add(audio::fake::input_device("USB Audio CODEC"));
  host.add(audio::fake::output_device("USB Audio CODEC"));

  auto in = audio::find_device(host, "USB Audio CODEC", Direction::Input);
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->get(), input.get());
  auto out = audio::find_device(host, "USB Audio CODEC", Direction::Output);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), std::string("Plusieurs périphériques portent le nom « USB Audio CODEC ». Renommez-les dans ") +
                             std::string(audio::kSystemName) + " pour les distinguer.");
}

// Each look-alike is ruled out for a different reason: configurations that cannot be read, an
// empty list of configurations, and a name that cannot be read. Counting even one of them would
// turn the lookup of the good device into a duplicate error.
TEST(AudioFindDevice, DevicesWithoutConfigsOrReadableNameDoNotCount) {
  FakeHost host;
  DeviceSetup broken = audio::fake::input_device("Carte");
  broken.input_configs = core::fail("configurations illisibles");
  host.add(broken);
  DeviceSetup empty = audio::fake::input_device("Carte");
  empty.input_configs = std::vector<audio::SupportedConfig>{};
  host.add(empty);
  DeviceSetup nameless = audio::fake::input_device("Carte");
  nameless.name = core::fail("nom illisible");
  host.add(nameless);
  auto good = host.add(audio::fake::input_device("Carte"));

  // Three look-alikes that do not count, so no duplicate is reported.
  auto r = audio::find_device(host, "Carte", Direction::Input);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->get(), good.get());
}

// The name and the direction are judged separately. The nameless device still has an input but
// cannot be listed, and the one with unreadable output configurations keeps its name but does not
// count as an output.
TEST(AudioDevices, PredicatesNamesAndLists) {
  FakeHost host;
  host.add(audio::fake::output_device("Casque"));
  host.add(duplex("Interface radio"));
  host.add(audio::fake::input_device("Micro"));
  DeviceSetup nameless = audio::fake::input_device("?");
  nameless.name = core::fail("nom illisible");
  auto anonymous = host.add(nameless);
  DeviceSetup unreadable = audio::fake::output_device("Sortie muette");
  unreadable.output_configs = core::fail("illisible");
  auto mute = host.add(unreadable);

  // Names come in the order the devices were added, and the duplex device appears in both lists.
  EXPECT_EQ(audio::input_device_names(host), (std::vector<std::string>{"Interface radio", "Micro"}));
  EXPECT_EQ(audio::output_device_names(host), (std::vector<std::string>{"Casque", "Interface radio"}));
  EXPECT_TRUE(audio::device_has_input(*anonymous));
  EXPECT_FALSE(audio::device_name(*anonymous).has_value());
  EXPECT_FALSE(audio::device_has_output(*mute));
  EXPECT_EQ(audio::device_name(*mute), "Sortie muette");

  // The list functions have no way to report an error, so a failed listing shows up as an empty
  // list, unlike find_device, which passes the text on.
  host.fail_listing("plus d’hôte");
  EXPECT_TRUE(audio::input_device_names(host).empty());
  EXPECT_TRUE(audio::output_device_names(host).empty());
}

// The overloads without a host argument use one shared by the whole process, so this test must not
// leave its own in place.
TEST(AudioDevices, InstalledHostServesTheDefaultLookups) {
  auto host = std::make_shared<FakeHost>();
  auto mic = host->add(audio::fake::input_device("Micro"));
  audio::install_default_host(host);
  auto r = audio::find_device("Micro", Direction::Input);
  EXPECT_EQ(audio::input_device_names(), std::vector<std::string>{"Micro"});
  // Reset before the first ASSERT, because a failing ASSERT returns from the test at once and
  // would leave this host installed for later tests.
  audio::install_default_host(nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->get(), mic.get());
}

TEST(AudioSamples, OutputConversionsClampAndTruncate) {
  struct Case {
    float v;
    std::int16_t i16;
    std::uint16_t u16;
  };
  // The scale is 32768, so 1.0 would give 32768 and is clamped to 32767. The unsigned result is
  // the signed one plus 32768, added after truncation: -0.50001 scales to about -16384.33,
  // truncates to -16384 and becomes 16384. Adding the offset first would give 16383.67 and
  // truncate to 16383.
  for (const Case& c : {Case{0.0f, 0, 32768}, Case{1.0f, 32767, 65535}, Case{-1.0f, -32768, 0},
                        Case{2.5f, 32767, 65535}, Case{-3.0f, -32768, 0}, Case{0.5f, 16384, 49152},
                        Case{1e-5f, 0, 32768}, Case{-1e-5f, 0, 32768},  // toward zero, not down
                        Case{-0.50001f, -16384, 16384}, Case{0.99999f, 32767, 65535}}) {
    EXPECT_EQ(audio::to_i16(c.v), c.i16) << c.v;
    EXPECT_EQ(audio::to_u16(c.v), c.u16) << c.v;
  }
  EXPECT_EQ(audio::to_float(std::int16_t{-32768}), -1.0f);
  EXPECT_EQ(audio::to_float(std::uint16_t{32768}), 0.0f);
  EXPECT_EQ(audio::to_float(std::uint16_t{0}), -1.0f);
  // Going back, the division is by 32768 too, so the largest unsigned sample lands just under 1.0
  // while the smallest is exactly -1.0.
  EXPECT_EQ(audio::to_float(std::uint16_t{65535}), 32767.0f / 32768.0f);
}

}  // namespace
