// The voice card over a scripted sound layer, in headless frames: recording and its two stops, the
// recorder's error, the message becoming the file to send, the re-encoding on a bit-rate change,
// listening to the decoded message, and the received message's row.
#include "workshop/voice_card.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

#include "core/system.hpp"
#include "platform/audio_fake.hpp"
#include "radio/voice.hpp"
#include "rx_fakes.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/received_view.hpp"

namespace {

using namespace std::chrono_literals;
using audio::Direction;
using audio::SampleFormat;
using drm_workshop::DrmWorkshop;
using workshop_test::TempFolder;

// The fake microphone and speaker both use this rate and tone() defaults to it, so fed samples can
// be compared with the kept ones by plain equality, with no resampling in between.
constexpr std::uint32_t kRate = 48000;

// Gives a mono 440 Hz sine. The length is seconds times rate, truncated to whole samples: 0.4 s at
// 48000 gives 19200 samples, and 0 s gives an empty vector.
std::vector<float> tone(double seconds, std::uint32_t rate = kRate, float level = 0.3f) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = level * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
  return out;
}

// Fixture that each test, or each case of a table, builds afresh. Member order matters: dir is
// made before w, which is built on dir.path, and w is destroyed before the folder object goes.
struct Card {
  frames::Harness gui;
  TempFolder dir;
  // Shared with w.tx_seams.audio_host. A test that swaps the host has to assign both, and mic and
  // speaker then still refer to devices of the old one.
  std::shared_ptr<audio::fake::FakeHost> host = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<audio::fake::FakeDevice> mic;
  std::shared_ptr<audio::fake::FakeDevice> speaker;
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  station::Station station;
  // Handed to voice_card in each frame; a test sets it to check that the buttons have no effect
  // meanwhile.
  bool busy = false;
  // Index of the next capture stream on mic. A second record() must wait for stream 1, since
  // stream 0 is the finished first recording, so recordings on this device have to go through
  // record().
  std::size_t mic_streams = 0;

  Card() {
    mic = host->add(audio::fake::input_device("Micro USB", {1, kRate, SampleFormat::F32}));
    speaker = host->add(audio::fake::output_device("Casque", {1, kRate, SampleFormat::F32}));
    w.tx_seams.audio_host = host;
    // A fixed clock makes the message's file name predictable: its first part is 20261228011500.
    w.clock = [] { return core::from_unix_seconds(1798420500); };  // 2026-12-28 01:15:00 UTC
    station.callsign = "F4ABC";
    station.voice_input = "Micro USB";
    w.monitor_output = "Casque";
  }
  // The send page's voice steps, in their order.
  void frame() {
    // The stop flag lives for one frame only: it starts false, passes through voice_card and
    // reaches finish_voice in the same frame. A click on the stop button is therefore fully
    // handled by the time click() returns.
    gui.window_frame([&] {
      drm_workshop::check_recorder(w);
      bool stop = false;
      drm_workshop::voice_card(w, station, busy, stop, gui.context());
      drm_workshop::finish_voice(w, station, stop);
    });
  }
  // The click draws its own frames through frame(), so the workshop state can be checked right
  // after it. The drawn labels may still need one more frame to follow.
  bool click(std::string_view label) {
    return gui.click_label(label, [&] { frame(); });
  }
  // Looks the label up without drawing anything, so call frame() first when the state has just
  // changed.
  bool shows(std::string_view label) { return ui::probe::find(label).has_value(); }

  // "● Enregistrer", then the capture stream once the recorder has opened it.
  std::shared_ptr<audio::fake::StreamControl> record() {
    // The button must have been drawn once before the click can find it.
    frame();
    // EXPECT and not ASSERT, because ASSERT_* can only be used in functions returning void.
    EXPECT_TRUE(click("● Enregistrer"));
    EXPECT_TRUE(w.voice_recorder);
    // The stream is opened some time after the click, so this waits up to two seconds. The result
    // can be null, which is why callers assert on it before feeding samples.
    auto stream = mic->wait_for_stream(mic_streams++, 2s);
    // Being open is not enough: samples are fed only once the stream plays. When the deadline
    // passes, the stream is returned even if it has not started.
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (stream && !stream->playing() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return stream;
  }
  // A whole recording of `samples`, stopped with the button.
  void record_and_stop(const std::vector<float>& samples) {
    // A failed ASSERT here leaves only this helper, not the calling test, so callers check
    // w.voice_message themselves afterwards.
    auto stream = record();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->feed(samples));
    frame();
    ASSERT_TRUE(click("■ Arrêter l’enregistrement"));
  }
};

// The size is rounded up to whole Ko: 1024 bytes give 1 and 1025 bytes give 2. The seconds are
// printed as passed, so the rounding under test stays with the caller's expected value.
std::string expected_text(const std::vector<std::uint8_t>& ogg, std::size_t seconds) {
  return fmt::format("Message vocal de {} s : {} Ko. Préparer le signal DRM pour l’envoyer.", seconds,
                     (ogg.size() + 1023) / 1024);
}

// Follows one recording from the click to the file to send, checking the status text, the kept
// samples, the encoded and decoded forms and the source counter.
TEST(VoiceCard, ARecordingBecomesTheFileToSend) {
  Card c;
  const auto samples = tone(2.0);
  auto stream = c.record();
  ASSERT_TRUE(stream);
  EXPECT_EQ(c.w.tx_text, "Enregistrement en cours : parlez…");
  ASSERT_TRUE(stream->feed(samples));
  c.frame();
  EXPECT_TRUE(c.shows("2.0 s / 30 s"));
  EXPECT_FALSE(c.shows("● Enregistrer")) << "the level bar replaces the record button";
  // Read just before the stop, so that the check below proves the new message counts as exactly
  // one change of source.
  const std::uint64_t serial = c.w.tx_source_serial;
  ASSERT_TRUE(c.click("■ Arrêter l’enregistrement"));
  EXPECT_FALSE(c.w.voice_recorder);
  // The stream may be released a little after the recorder has gone from w, hence a bounded wait
  // and not an immediate check.
  EXPECT_TRUE(stream->wait_dropped(1s));
  ASSERT_TRUE(c.w.voice_message);
  const auto& m = *c.w.voice_message;
  EXPECT_EQ(m.file_name, "20261228011500-F4ABC-vocal.ogg");
  EXPECT_EQ(m.samples, samples);
  EXPECT_EQ(m.rate, kRate);
  // The test never sets station.voice_bitrate, so this is also a check of its default.
  EXPECT_EQ(m.bitrate, 6000);
  // Encoding the same samples again must give identical bytes; the tests here rely on this to
  // compare whole files.
  EXPECT_EQ(m.ogg, *voice::encode_message(samples, kRate, 6000));
  // The sound kept for listening is what the encoded file decodes to, not the raw recording, so
  // the operator hears what the recipient will get.
  EXPECT_EQ(m.decoded, *voice::decode_message(m.ogg));
  EXPECT_EQ(c.w.tx_text, expected_text(m.ogg, 2));
  ASSERT_TRUE(c.w.tx_file);
  EXPECT_EQ(c.w.tx_file->first, m.file_name);
  EXPECT_EQ(c.w.tx_file->second, m.ogg);
  EXPECT_EQ(c.w.tx_source_serial, serial + 1);
  // The click changed the state; this frame draws the buttons that belong to it.
  c.frame();
  EXPECT_TRUE(c.shows("▶ Écouter"));
  EXPECT_FALSE(c.shows("Envoyer ce message")) << "already the file to send";
}

// The second recording has 19200 samples, under the half second of 24000. It clears the kept
// message, while tx_file, which holds its own copy of the first one, remains ready to send.
TEST(VoiceCard, TooShortLosesThePreviousMessageToo) {
  Card c;
  c.record_and_stop(tone(1.0));
  ASSERT_TRUE(c.w.voice_message);
  const auto first = c.w.tx_file;
  c.record_and_stop(tone(0.4));
  EXPECT_EQ(c.w.tx_text, "Message trop court (moins d’une demi-seconde).");
  EXPECT_FALSE(c.w.voice_message);
  EXPECT_EQ(c.w.tx_file, first) << "the file to send is left as it was";
  c.frame();
  EXPECT_FALSE(c.shows("▶ Écouter"));
}

// The status text gives the length rounded to whole seconds.
TEST(VoiceCard, MessageTextRoundsTheSeconds) {
  // 0.6 giving 1 rules out truncation and 1.4 giving 1 rules out rounding up. Exact halves are not
  // covered.
  for (const auto& [seconds, shown] : {std::pair{0.6, 1}, {1.4, 1}, {1.6, 2}, {2.0, 2}}) {
    SCOPED_TRACE(seconds);
    Card c;
    c.record_and_stop(tone(seconds));
    ASSERT_TRUE(c.w.voice_message) << c.w.tx_text;
    EXPECT_EQ(c.w.tx_text, expected_text(c.w.voice_message->ogg, shown));
  }
}

// The limit lies just under the displayed 30 s: 29.9 s goes on recording and 29.95 s stops. Each
// case needs its own Card, since a recording is left running in the first two.
TEST(VoiceCard, StopsByItselfAt2995Seconds) {
  for (const auto& [seconds, stops] : {std::pair{20.0, false}, {29.9, false}, {29.95, true}}) {
    SCOPED_TRACE(seconds);
    Card c;
    auto stream = c.record();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->feed(tone(seconds)));
    // A single frame with no click has to be enough for the stop at the limit.
    c.frame();
    if (!stops) {
      EXPECT_TRUE(c.w.voice_recorder) << "still recording: " << c.w.tx_text;
      EXPECT_TRUE(c.shows(fmt::format("{:.1f} s / 30 s", seconds))) << voice::recorded_seconds(*c.w.voice_recorder);
    } else {
      EXPECT_FALSE(c.w.voice_recorder) << "stopped on the first frame, no click";
      ASSERT_TRUE(c.w.voice_message);
      // This is the same truncated product as in tone(), so the check means that every fed sample
      // was kept.
      EXPECT_EQ(c.w.voice_message->samples.size(), static_cast<std::size_t>(29.95 * kRate));
      EXPECT_TRUE(c.w.tx_file);
    }
  }
}

TEST(VoiceCard, RecorderErrorsEndTheRecording) {
  struct Case {
    const char* what;
    std::string microphone;
    std::string play_error;
    std::string text;
  };
  const Case cases[] = {
      {"no default microphone", "", "", fmt::format("Micro : Aucun micro par défaut dans {}.", core::kSystemName)},
      {"device error", "Micro USB", "Périphérique débranché", "Micro : Périphérique débranché"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Card c;
    c.w.voice_message.emplace();
    c.w.voice_message->file_name = "ancien-vocal.ogg";
    c.w.voice_message->bitrate = 6000;
    // An empty name asks for the default microphone. The first case expects an error even though
    // "Micro USB" is present on the host.
    c.station.voice_input = k.microphone;
    if (!k.play_error.empty()) {
      auto setup = audio::fake::input_device("Micro USB", {1, kRate, SampleFormat::F32});
      setup.play_error = k.play_error;
      // The failing device needs a host of its own. Card::mic still belongs to the old host, so
      // this test clicks the button directly and does not use record(), which would wait on the
      // wrong device.
      c.host = std::make_shared<audio::fake::FakeHost>();
      c.host->add(setup);
      c.w.tx_seams.audio_host = c.host;
    }
    c.frame();
    ASSERT_TRUE(c.click("● Enregistrer"));
    // The error arrives some time after the click and is picked up by a frame, so frames are drawn
    // for about a second at most, ending as soon as the recorder is gone.
    for (int i = 0; i < 500 && c.w.voice_recorder; ++i) {
      c.frame();
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(c.w.voice_recorder);
    EXPECT_EQ(c.w.tx_text, k.text);
    ASSERT_TRUE(c.w.voice_message) << "no message is made, the kept one stays";
    EXPECT_EQ(c.w.voice_message->file_name, "ancien-vocal.ogg");
  }
}

// A bit-rate change encodes the kept samples again; the file to send follows only when it was the
// message (by name).
TEST(VoiceCard, BitRateChangeEncodesAgain) {
  // Separates the two ways tx_file can differ from the message: by its name, which must protect
  // it, and by its bytes alone, which must not.
  struct Case {
    const char* what;
    bool other_file;
    bool same_name_other_bytes;
  };
  const Case cases[] = {
      {"message to send", false, false}, {"another file chosen", true, false}, {"same name, other bytes", false, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Card c;
    const auto samples = tone(1.5);
    c.record_and_stop(samples);
    ASSERT_TRUE(c.w.voice_message);
    const std::string name = c.w.voice_message->file_name;
    if (k.other_file) c.w.tx_file.emplace("notes.txt", std::vector<std::uint8_t>{1, 2});
    // Only the bytes change and the name still matches, so the file is expected to be overwritten
    // by the new encoding.
    if (k.same_name_other_bytes) c.w.tx_file->second = {9, 9, 9};
    const auto file_before = c.w.tx_file;
    // A signal prepared from the old bytes would be out of date once the file changes, so it must
    // be dropped then, and kept when another file is being sent.
    c.w.prepared_signal = std::make_shared<drm_tx::DrmTxSignal>();
    const std::uint64_t serial = c.w.tx_source_serial;
    c.station.voice_bitrate = 12000;
    // No click is needed: drawing the card with a station rate that differs from the message's
    // rate triggers the encoding.
    c.frame();
    ASSERT_TRUE(c.w.voice_message);
    EXPECT_EQ(c.w.voice_message->bitrate, 12000);
    // Starting again from the captured samples avoids adding the loss of a second encoding to that
    // of the first.
    EXPECT_EQ(c.w.voice_message->samples, samples) << "from the captured samples";
    const auto fresh = *voice::encode_message(samples, kRate, 12000);
    EXPECT_EQ(c.w.voice_message->ogg, fresh);
    if (k.other_file) {
      EXPECT_EQ(c.w.tx_file, file_before);
      EXPECT_TRUE(c.w.prepared_signal);
      EXPECT_EQ(c.w.tx_source_serial, serial);
    } else {
      ASSERT_TRUE(c.w.tx_file);
      EXPECT_EQ(c.w.tx_file->first, c.w.voice_message->file_name);
      EXPECT_EQ(c.w.tx_file->second, fresh);
      EXPECT_FALSE(c.w.prepared_signal);
      EXPECT_EQ(c.w.tx_source_serial, serial + 1);
    }
    c.frame();
    EXPECT_EQ(c.w.voice_message->ogg, fresh) << "once per change";
    // The button is offered only while the file to send has a different name from the message.
    EXPECT_EQ(c.shows("Envoyer ce message"), k.other_file);
  }
}

// The rate is taken at the stop, not at the start: the recording begins at the default, the
// station changes to 8000 midway and the whole message is encoded at 8000.
TEST(VoiceCard, BitRateChangedWhileRecordingAppliesAtTheStop) {
  Card c;
  const auto samples = tone(1.0);
  auto stream = c.record();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->feed(samples));
  c.station.voice_bitrate = 8000;
  c.frame();
  EXPECT_TRUE(c.w.voice_recorder);
  ASSERT_TRUE(c.click("■ Arrêter l’enregistrement"));
  ASSERT_TRUE(c.w.voice_message);
  EXPECT_EQ(c.w.voice_message->bitrate, 8000);
  EXPECT_EQ(c.w.voice_message->ogg, *voice::encode_message(samples, kRate, 8000));
}

// Covers the three listed rates and an unlisted one. With 16000 stored, the combo shows "6 kbit/s"
// but highlights no entry, and the stored value stays as it is until the user picks one.
TEST(VoiceCard, BitRateCombo) {
  struct Case {
    std::int32_t stored;
    std::string shown;
    std::string highlighted;  // empty: none
  };
  const Case cases[] = {{6000, "6 kbit/s · le plus court", "6 kbit/s · le plus court"},
                        {8000, "8 kbit/s", "8 kbit/s"},
                        {12000, "12 kbit/s · plus clair", "12 kbit/s · plus clair"},
                        {16000, "6 kbit/s", ""}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.stored);
    Card c;
    c.station.voice_bitrate = k.stored;
    c.frame();
    ASSERT_TRUE(c.click("Débit : " + k.shown));
    c.frame();
    for (const auto& e : drm_workshop::bitrate_choices()) {
      EXPECT_TRUE(c.shows(e.text));
      // The "##choisi:" label marks the highlighted entry. Comparing the two booleans checks that
      // the right entry has it and that the others do not.
      EXPECT_EQ(c.shows(fmt::format("##choisi:{}", e.text)), e.text == k.highlighted) << e.text;
    }
    ASSERT_TRUE(c.click("8 kbit/s"));
    EXPECT_EQ(c.station.voice_bitrate, 8000);
  }
  // An unlisted stored rate is still the one the message is encoded at.
  Card c;
  c.station.voice_bitrate = 16000;
  const auto samples = tone(1.0);
  c.record_and_stop(samples);
  ASSERT_TRUE(c.w.voice_message);
  EXPECT_EQ(c.w.voice_message->bitrate, 16000);
  EXPECT_EQ(c.w.voice_message->ogg, *voice::encode_message(samples, kRate, 16000));
  // The combo displays 6 kbit/s for this rate, so this makes sure that the displayed fallback is
  // not what the encoder gets.
  EXPECT_NE(c.w.voice_message->ogg, *voice::encode_message(samples, kRate, 6000));
}

// The default microphone is stored as an empty string in both directions: an empty setting shows
// the default's label, and choosing that label empties the setting again.
TEST(VoiceCard, MicrophoneCombo) {
  Card c;
  c.station.voice_input.clear();
  c.frame();
  const std::string fallback = fmt::format("Micro par défaut de {}", core::kSystemName);
  ASSERT_TRUE(c.click("Micro : " + fallback));
  c.frame();
  EXPECT_TRUE(c.shows("##choisi:" + fallback));
  ASSERT_TRUE(c.click("Micro USB"));
  EXPECT_EQ(c.station.voice_input, "Micro USB");
  // A microphone plugged in appears after "↻" only.
  c.host->add(audio::fake::input_device("Micro casque"));
  c.frame();
  ASSERT_TRUE(c.click("Micro : Micro USB"));
  c.frame();
  // The list of devices is kept between frames, so adding a device to the host does not change the
  // open list.
  EXPECT_FALSE(c.shows("Micro casque"));
  ImGui::GetIO().MousePos = frames::kAway;
  c.gui.click(frames::kAway, [&] { c.frame(); });  // closes the list
  ASSERT_TRUE(c.click("↻"));
  ASSERT_TRUE(c.click("Micro : Micro USB"));
  c.frame();
  EXPECT_TRUE(c.shows("Micro casque"));
  ASSERT_TRUE(c.click(fallback));
  // What is stored is the empty string, not the translated label, which depends on the system's
  // name.
  EXPECT_EQ(c.station.voice_input, "");
}

// Only ASCII letters and digits survive, in upper case: "dl1xyz-9" becomes "DL1XYZ9", and "éF4 AB"
// loses both the accented letter and the space. When nothing is left, as with "/", the fallback
// word is used.
TEST(VoiceCard, CallsignPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "QUELMAR"},       {"/", "QUELMAR"},   {"  ", "QUELMAR"},       {" f4abc ", "F4ABC"},
      {"F4ABC/P", "F4ABCP"}, {"éF4 AB", "F4AB"}, {"dl1xyz-9", "DL1XYZ9"},
  };
  for (const auto& [call, part] : cases) EXPECT_EQ(drm_workshop::voice_call_part(call), part) << call;
  // The filter alone keeps the case, so the upper-casing seen above belongs to voice_call_part.
  EXPECT_EQ(drm_workshop::callsign_letters_digits("a-Z/0 9é"), "aZ09");
  Card c;
  c.station.callsign = "";
  c.record_and_stop(tone(0.6));
  ASSERT_TRUE(c.w.voice_message);
  EXPECT_EQ(c.w.voice_message->file_name, "20261228011500-QUELMAR-vocal.ogg");
}

TEST(VoiceCard, SendThisMessageByName) {
  Card c;
  c.record_and_stop(tone(1.0));
  ASSERT_TRUE(c.w.voice_message);
  const auto message = *c.w.voice_message;
  // Replaces the message that the stop had just made the file to send, which brings the button
  // back.
  c.w.tx_file.emplace("rapport.pdf", std::vector<std::uint8_t>{1});
  c.frame();
  ASSERT_TRUE(c.shows("Envoyer ce message"));
  c.busy = true;
  c.frame();
  // A disabled button may still be found and clicked on, so the check fails only if the click also
  // changed the file.
  EXPECT_FALSE(c.click("Envoyer ce message") && c.w.tx_file->first == message.file_name) << "not while busy";
  EXPECT_FALSE(c.click("● Enregistrer") && c.w.voice_recorder) << "not while busy";
  c.busy = false;
  // Set after the busy part, so that its disappearance can only come from the accepted click
  // below.
  c.w.prepared_signal = std::make_shared<drm_tx::DrmTxSignal>();
  const std::uint64_t serial = c.w.tx_source_serial;
  c.frame();
  ASSERT_TRUE(c.click("Envoyer ce message"));
  EXPECT_EQ(c.w.tx_file->first, message.file_name);
  EXPECT_EQ(c.w.tx_file->second, message.ogg);
  EXPECT_FALSE(c.w.prepared_signal);
  EXPECT_EQ(c.w.tx_source_serial, serial + 1);
  c.frame();
  EXPECT_FALSE(c.shows("Envoyer ce message"));
}

// The sound the player is given, as the output device pulls it.
std::vector<float> pulled(audio::fake::FakeDevice& device, std::size_t index, std::size_t samples) {
  // Returns an empty vector if the stream does not appear or does not play in time, so callers
  // check the size before comparing any sound.
  auto stream = device.wait_for_stream(index, 2s);
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (stream && !stream->playing() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  if (!stream || !stream->playing()) return {};
  std::vector<float> out(samples);
  // Plays the part of the device's callback, asking for the whole block in one call.
  EXPECT_TRUE(stream->pull({SampleFormat::F32, out.data(), out.size()}, {}));
  return out;
}

TEST(VoiceCard, ListenPlaysTheDecodedMessageAndRecordingStopsIt) {
  Card c;
  // Recorded at 16 kHz, so the raw recording and the decoded 48 kHz sound cannot be mistaken.
  c.mic->set_default(Direction::Input, audio::StreamConfig{1, 16000, SampleFormat::F32});
  // One second is 16000 raw samples here, while the decoded message is at 48 kHz.
  c.record_and_stop(tone(1.0, 16000));
  ASSERT_TRUE(c.w.voice_message);
  c.frame();
  ASSERT_TRUE(c.click("▶ Écouter"));
  ASSERT_TRUE(c.w.voice_player);
  const auto& decoded = c.w.voice_message->decoded;
  // 4800 samples are the first tenth of a second at 48 kHz, well within the message.
  const auto heard = pulled(*c.speaker, 0, 4800);
  ASSERT_EQ(heard.size(), 4800u);
  // Exact equality means that the player changes neither level nor rate when the output matches
  // the decoded format.
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), decoded.begin()));
  c.frame();
  EXPECT_TRUE(c.shows("■ Arrêter l’écoute"));
  EXPECT_FALSE(c.shows("▶ Écouter"));
  // Kept aside because the player is gone after the next step, while its stream must still be
  // checked for release.
  auto stream = c.speaker->streams().at(0);
  c.record();
  EXPECT_FALSE(c.w.voice_player) << "a recording stops the playback";
  EXPECT_TRUE(stream->wait_dropped(2s));
}

TEST(VoiceCard, ListenHint) {
  EXPECT_EQ(drm_workshop::listen_output_hint("Casque USB"), "Écoute sur la sortie casque : Casque USB");
  EXPECT_EQ(drm_workshop::listen_output_hint(""),
            fmt::format("Écoute sur la sortie son par défaut de {}", core::kSystemName));
}

// ---- The received message ----------------------------------------------------------------------

struct Received : Card {
  void frame() {
    gui.window_frame([&] {
      // An ended or failed player is collected before the row is drawn, so the row reflects the
      // new state in the same frame.
      drm_workshop::collect_voice_player(w);
      if (w.last_voice_message) drm_workshop::received_voice_row(w, *w.last_voice_message);
    });
  }
  bool click(std::string_view label) {
    return gui.click_label(label, [&] { frame(); });
  }
  void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // anything reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

// A file that cannot be played must leave no player behind and must say why in rx_text.
TEST(ReceivedVoice, UnreadableFiles) {
  Received r;
  const auto ogg = *voice::encode_message(tone(1.0), kRate, 6000);
  auto not_opus = ogg;
  // The first Ogg page has a 27-byte header and a one-byte segment table, so its payload starts at
  // offset 28.
  not_opus[28] = 'X';  // "OpusHead" becomes "XpusHead"
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;  // empty: no file
    std::string text;
  };
  const Case cases[] = {
      {"missing", {}, "Message vocal illisible : "},
      {"not Ogg", {'h', 'e', 'l', 'l', 'o'}, "Message vocal illisible : Fichier Ogg illisible."},
      {"not Opus", not_opus, "Message vocal illisible : Ce fichier Ogg n’est pas un message Opus."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto path = r.dir.path / fmt::format("{}-vocal.ogg", k.what);
    if (!k.bytes.empty()) r.write(path, k.bytes);
    r.w.last_voice_message = path;
    // Cleared so that the error of the previous case cannot satisfy this one.
    r.w.rx_text.clear();
    r.frame();
    ASSERT_TRUE(r.click("▶ Écouter le message vocal"));
    EXPECT_FALSE(r.w.voice_player);
    // Only the start is compared, because the reason for a missing file comes from the system and
    // varies.
    EXPECT_TRUE(r.w.rx_text.starts_with(k.text)) << r.w.rx_text;
    if (k.bytes.empty()) {
      EXPECT_GT(r.w.rx_text.size(), k.text.size()) << "with the system's reason";
    }
  }
}

TEST(ReceivedVoice, PlaysReplacesAndReportsTheEnd) {
  Received r;
  const auto ogg = *voice::encode_message(tone(0.6), kRate, 6000);
  // The subfolder does not exist yet and opening an ofstream does not create it, hence the
  // create_directories call before writing.
  const auto path = r.dir.path / "recues" / "20261228-F4ABC-vocal.ogg";
  std::filesystem::create_directories(path.parent_path());
  r.write(path, ogg);
  r.w.last_voice_message = path;
  r.frame();
  ASSERT_TRUE(r.click("▶ Écouter le message vocal"));
  ASSERT_TRUE(r.w.voice_player);
  const auto decoded = *voice::decode_message(ogg);
  // Pulls one second more than the message holds, so that the player reaches its end. Only the
  // message's own length is compared with the decoded sound.
  const auto heard = pulled(*r.speaker, 0, decoded.size() + 48000);
  ASSERT_FALSE(heard.empty());
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), heard.begin()));
  // The end is noticed by collect_voice_player in a later frame, so frames are drawn until the
  // player goes, for about a second at most.
  for (int i = 0; i < 500 && r.w.voice_player; ++i) {
    r.frame();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(r.w.voice_player) << "dropped once the sound has ended";
  // A normal end leaves no text, unlike the failure tested below.
  EXPECT_EQ(r.w.rx_text, "");
  r.frame();
  EXPECT_TRUE(r.shows("▶ Écouter le message vocal"));

  // A failing output: "Écoute impossible : …", once.
  auto setup = audio::fake::output_device("Casque", {1, kRate, SampleFormat::I32});
  // A new host again, given to both owners, with an output whose I32 format the player does not
  // support. The failure shows up after the click, so it is awaited like the end of the sound.
  r.host = std::make_shared<audio::fake::FakeHost>();
  r.host->add(setup);
  r.w.tx_seams.audio_host = r.host;
  ASSERT_TRUE(r.click("▶ Écouter le message vocal"));
  for (int i = 0; i < 500 && r.w.voice_player; ++i) {
    r.frame();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(r.w.voice_player);
  EXPECT_EQ(r.w.rx_text, "Écoute impossible : Format de sortie non pris en charge : I32");
}

// "▶ Écouter" of a history line plays that file on the same player.
TEST(ReceivedVoice, HistoryPlayRequest) {
  Received r;
  const auto path = r.dir.path / "20261228-F4ABC-vocal.ogg";
  r.write(path, *voice::encode_message(tone(0.6), kRate, 6000));
  drm_workshop::HistoryRequests requests;
  // The request is filled in directly, without drawing a history line. last_voice_message stays
  // unset, which shows that playback does not depend on the received message's row.
  requests.play = path;
  r.frame();
  drm_workshop::carry_out_history_requests(r.w, r.gui.context(), requests);
  ASSERT_TRUE(r.w.voice_player);
  // Any sound pulled within the time limit is enough here; the content is compared in the previous
  // test.
  EXPECT_FALSE(pulled(*r.speaker, 0, 4800).empty());
}

}  // namespace
