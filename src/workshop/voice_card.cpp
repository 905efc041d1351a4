/*
 * Draws the voice message card and the received message row, and carries a message from the
 * microphone to the file to send. A recorder held in `voice_recorder` fills while the card is
 * redrawn; finish_voice then takes its samples, and save_voice_message encodes them, decodes them
 * back and keeps the result in `voice_message`. Sending copies the Ogg bytes into `tx_file`, while
 * listening plays the decoded samples. One `voice_player` serves both the kept and the received
 * message, so starting one replaces the other. The card asks for the stop through a flag, so
 * finish_voice has to run after it to act on that flag and on a changed bit rate.
 */
#include "workshop/voice_card.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "core/file.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/desktop.hpp"
#include "radio/voice.hpp"
#include "ui/widgets.hpp"
#include "workshop/tx_file.hpp"

using namespace ui;

namespace drm_workshop {

namespace {

// The first entry must keep the widest text: bitrate_combo_width measures that one alone.
constexpr std::array<BitrateChoice, 3> kBitrates{{
    {6000, "6 kbit/s · le plus court"},
    {8000, "8 kbit/s"},
    {12000, "12 kbit/s · plus clair"},
}};

constexpr float kLevelBarWidth = 140;
constexpr float kMicrophoneWidth = 240;
constexpr ImU32 kRecordFill = IM_COL32(110, 30, 30, 255);
constexpr auto kRecordingRepaint = std::chrono::milliseconds(50);

constexpr std::string_view kNote =
    "Le correspondant reçoit un fichier .ogg (Opus) : Quelmar le lit directement, EasyPal et QSSTV le rangent avec "
    "les fichiers reçus (lisible avec VLC ou le lecteur de Windows).";

core::TimePoint clock_now(const DrmWorkshop& w) { return w.clock ? w.clock() : core::now(); }

// The name alone decides, the bytes are not compared; finish_voice relies on this to know whether
// a re-encoded message has to replace the file.
bool is_file_to_send(const DrmWorkshop& w, std::string_view name) { return w.tx_file && w.tx_file->first == name; }

// The message is copied, since the card keeps it for listening and re-encoding. The prepared
// signal was built from the previous source, so it is dropped and the serial raised along with the
// change of file.
void make_file_to_send(DrmWorkshop& w, const VoiceMessage& message) {
  w.tx_file.emplace(message.file_name, message.ogg);
  w.prepared_signal.reset();
  ++w.tx_source_serial;
}

// A combo entry recorded for the tests; the highlighted one under kVoiceChosen too.
bool entry(std::string_view text, bool selected) {
  const bool clicked = ImGui::Selectable(display_text(text).c_str(), selected);
  probe::record(text);
  if (selected) {
    probe::record(fmt::format("##choisi:{}", text));
    ImGui::SetItemDefaultFocus();
  }
  return clicked;
}

// The device list is read on first use and then kept until the refresh button empties it, so
// devices are not listed again on every frame. The box shows the stored name even when no listed
// device carries it; an empty stored name stands for the system's default.
void microphone_combo(DrmWorkshop& w, station::Station& station) {
  if (!w.microphones) w.microphones = voice::list_microphones(w.tx_seams.audio_host);
  const std::string fallback = default_microphone_text();
  // A stored name longer than the box is shortened to it.
  const std::string name = fit_text(station.voice_input.empty() ? fallback : station.voice_input, TextLook{},
                                    kMicrophoneWidth - ImGui::GetFrameHeight() - ImGui::GetStyle().FramePadding.x * 2);
  const std::string shown = display_text(name);
  // The running recorder was started with the stored name, so a change made now would not reach
  // it. The bit rate stays editable meanwhile, because it is read when the recording is encoded.
  ImGui::BeginDisabled(w.voice_recorder.has_value());
  ImGui::SetNextItemWidth(kMicrophoneWidth);
  const bool open = ImGui::BeginCombo("##drm-voice-mic", shown.c_str());
  probe::record(fmt::format("Micro : {}", name));
  if (open) {
    if (entry(fallback, station.voice_input.empty())) station.voice_input.clear();
    for (std::size_t i = 0; i < w.microphones->size(); ++i) {
      // Two devices may carry one name: the position keeps their entries apart.
      ImGui::PushID(static_cast<int>(i));
      const std::string& name = (*w.microphones)[i];
      // The profile stores the name and not the position, so devices that share a name are
      // highlighted together.
      if (entry(name, name == station.voice_input)) station.voice_input = name;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
}

// Wide enough for the longest entry.
float bitrate_combo_width() {
  return ImGui::CalcTextSize(display_text(kBitrates[0].text).c_str()).x + ImGui::GetFrameHeight() +
         ImGui::GetStyle().FramePadding.x * 2;
}

void bitrate_combo(station::Station& station) {
  const std::string shown = display_text(bitrate_text(station.voice_bitrate));
  ImGui::SetNextItemWidth(bitrate_combo_width());
  const bool open = ImGui::BeginCombo("##drm-voice-rate", shown.c_str());
  probe::record(fmt::format("Débit : {}", bitrate_text(station.voice_bitrate)));
  // 6000 bits per second / 8 = 750 bytes, hence 0,75 Ko; the Ogg container adds a little to that.
  hover_text("Débit Opus : 6 kbit/s = environ 0,75 Ko par seconde de voix");
  // ImGui wants EndCombo only after a BeginCombo that returned true.
  if (!open) return;
  for (const BitrateChoice& c : kBitrates)
    if (entry(c.text, c.value == station.voice_bitrate)) station.voice_bitrate = c.value;
  ImGui::EndCombo();
}

bool enabled_button(bool enabled, std::string_view text) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = button(text) && enabled;
  ImGui::EndDisabled();
  return clicked;
}

void stop_player(DrmWorkshop& w) { w.voice_player.reset(); }

}  // namespace

std::span<const BitrateChoice> bitrate_choices() { return kBitrates; }

// Only the display falls back: a stored rate outside the table is left as it is, and no entry is
// highlighted in the open list.
std::string_view bitrate_text(std::int32_t bitrate) {
  const auto found = std::ranges::find(kBitrates, bitrate, &BitrateChoice::value);
  // Any other stored value still shows the shortest entry's rate.
  return found != kBitrates.end() ? found->text : std::string_view("6 kbit/s");
}

std::string default_microphone_text() { return fmt::format("Micro par défaut de {}", core::kSystemName); }

// Explicit ASCII ranges keep the result independent of the locale and drop the bytes of accented
// letters, so nothing that is special in a file name, such as a slash, gets through.
std::string callsign_letters_digits(std::string_view text) {
  std::string out;
  for (const char c : text)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

// " ab1/p " is trimmed and upper-cased to "AB1/P", then filtered to "AB1P"; "--" leaves nothing
// and gives the default part.
std::string voice_call_part(std::string_view callsign) {
  std::string part = callsign_letters_digits(core::to_upper_ascii(core::trim(callsign)));
  return part.empty() ? std::string(kDefaultCallPart) : part;
}

std::string listen_output_hint(std::string_view output) {
  return fmt::format("Écoute sur {}", output.empty() ? fmt::format("la sortie son par défaut de {}", core::kSystemName)
                                                     : fmt::format("la sortie casque : {}", output));
}

// The message is built aside and stored at the end, so a failure to encode or decode changes
// nothing but `tx_text`. `samples` is a view: it must not point into the `voice_message` that gets
// replaced here.
void save_voice_message(DrmWorkshop& w, std::span<const float> samples, std::uint32_t rate,
                        const station::Station& station, bool make_file) {
  const std::int32_t bitrate = station.voice_bitrate;
  auto ogg = voice::encode_message(samples, rate, bitrate);
  if (!ogg) {
    w.tx_text = ogg.error();
    return;
  }
  auto decoded = voice::decode_message(*ogg);
  if (!decoded) {
    w.tx_text = decoded.error();
    return;
  }
  VoiceMessage message;
  // The samples as recorded are kept beside the Opus data, so that a change of bit rate encodes
  // from the original and losses do not add up.
  message.samples.assign(samples.begin(), samples.end());
  message.file_name = fmt::format("{}-{}-vocal.ogg", core::format_time(core::to_utc(clock_now(w)), "%Y%m%d%H%M%S"),
                                  voice_call_part(station.callsign));
  message.ogg = std::move(*ogg);
  message.decoded = std::move(*decoded);
  message.rate = rate;
  // finish_voice compares this with the profile's rate; recording the rate used is what keeps it
  // from encoding again on the next frame.
  message.bitrate = bitrate;
  // Whole seconds, rounded: a message of 0.6 s shows 1 s.
  const double seconds = static_cast<double>(samples.size()) / std::max<std::uint32_t>(rate, 1);
  w.tx_text = fmt::format("Message vocal de {:.0f} s : {} Ko. Préparer le signal DRM pour l’envoyer.", seconds,
                          size_kb(message.ogg.size()));
  // This has to come before the move below, which empties `message`.
  if (make_file) make_file_to_send(w, message);
  w.voice_message = std::move(message);
}

// The file is read and decoded before the current player is stopped, so an unreadable file does
// not interrupt a playback.
void play_voice_message(DrmWorkshop& w, const std::filesystem::path& path) {
  // Opened without blocking: a pipe or device named there cannot hold the window.
  core::ReadLimits limits;
  limits.non_blocking = true;
  const auto bytes = core::read_whole(path, limits);
  if (!bytes) {
    w.rx_text = fmt::format("Message vocal illisible : {}", bytes.error());
    return;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  auto decoded = voice::decode_message(std::span(data, bytes->size()));
  if (!decoded) {
    w.rx_text = fmt::format("Message vocal illisible : {}", decoded.error());
    return;
  }
  stop_player(w);
  w.voice_player = voice::start_player(std::move(*decoded), w.monitor_output, w.tx_seams.audio_host);
}

// Starting does not wait for the outcome: an error of the device arrives later on the recorder's
// status channel, where check_recorder picks it up. The previous message stays in place until the
// new recording is stopped.
void start_voice_recording(DrmWorkshop& w, const station::Station& station) {
  stop_player(w);
  w.voice_recorder = voice::start_recorder(station.voice_input, w.tx_seams.audio_host);
  w.tx_text = "Enregistrement en cours : parlez…";
}

void listen_voice_message(DrmWorkshop& w) {
  if (!w.voice_message) return;
  stop_player(w);
  w.voice_player = voice::start_player(w.voice_message->decoded, w.monitor_output, w.tx_seams.audio_host);
}

void send_voice_message(DrmWorkshop& w) {
  if (w.voice_message) make_file_to_send(w, *w.voice_message);
}

// Takes one status message per call, so an error queued behind the start notice is seen on the
// following call. On an error the recorder is dropped without taking its samples; an earlier kept
// message is untouched. Running before the card lets the same frame show the record button again.
void check_recorder(DrmWorkshop& w) {
  if (!w.voice_recorder) return;
  const auto message = w.voice_recorder->status.try_recv();
  if (!message || *message) return;  // nothing yet, or the start notice
  w.tx_text = fmt::format("Micro : {}", message->error());
  w.voice_recorder.reset();
}

// A stop takes precedence over a changed bit rate. Without a stop, a running recorder blocks the
// re-encoding, as the new recording will use the new rate anyway.
void finish_voice(DrmWorkshop& w, const station::Station& station, bool stop) {
  if (stop && w.voice_recorder) {
    auto recorder = std::move(*w.voice_recorder);
    // Moving from an optional's value leaves it engaged, so the reset is what tells the card that
    // no recording runs.
    w.voice_recorder.reset();
    const auto [samples, rate] = voice::take_recording(std::move(recorder));
    // The previous message goes before the new one is encoded: if that fails, the card offers no
    // message rather than an outdated one.
    w.voice_message.reset();
    save_voice_message(w, samples, rate, station, true);
    return;
  }
  if (w.voice_recorder || !w.voice_message || w.voice_message->bitrate == station.voice_bitrate) return;
  // Moved out first, because save_voice_message reads these samples through a view while it
  // replaces `voice_message`. If the encoding fails no message is left, so the attempt is not
  // repeated every frame.
  VoiceMessage kept = std::move(*w.voice_message);
  w.voice_message.reset();
  // The old name is checked here because the new message is named after the current time. A
  // message that was the file to send stays so at the new rate; otherwise the chosen source is
  // left alone.
  save_voice_message(w, kept.samples, kept.rate, station, is_file_to_send(w, kept.file_name));
}

// Until the finished player is dropped here, the rows keep showing their stop button instead of
// the listen button.
void collect_voice_player(DrmWorkshop& w) {
  if (!w.voice_player || !w.voice_player->is_finished()) return;
  if (auto error = w.voice_player->take_error()) w.rx_text = fmt::format("Écoute impossible : {}", *error);
  w.voice_player.reset();
}

void voice_settings_row(DrmWorkshop& w, station::Station& station) {
  // The row goes on to a new line where the column is too narrow for it.
  Flow flow;
  // Flow is given the width of the item about to be drawn, so each width passed here has to match
  // the widget that follows it.
  flow.next(ImGui::CalcTextSize("Micro").x);
  ImGui::AlignTextToFramePadding();
  label("Micro", TextLook{.wrap = false});
  flow.next(kMicrophoneWidth);
  microphone_combo(w, station);
  const std::string refresh = display_text("↻");
  flow.next(ImGui::CalcTextSize(refresh.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
  // The combo box is already drawn in this frame; it lists the devices anew on the next one.
  if (ImGui::SmallButton((refresh + "##drm-voice-refresh").c_str())) w.microphones.reset();
  probe::record("↻");
  hover_text("Actualiser la liste des micros");
  flow.next(bitrate_combo_width());
  bitrate_combo(station);
}

// While recording, the row shows the level and the stop button alone, and `busy` does not block
// the stop. Otherwise it offers a new recording and, once a message is kept, listening and
// sending.
void voice_record_row(DrmWorkshop& w, station::Station& station, bool busy, bool& stop, ui::GuiContext& ctx) {
  if (w.voice_recorder) {
    const float peak = std::min(w.voice_recorder->take_peak(), 1.0f);
    const float seconds = voice::recorded_seconds(*w.voice_recorder);
    const std::string text = fmt::format("{:.1f} s / {:.0f} s", seconds, kVoiceLimitSeconds);
    ImGui::ProgressBar(peak, ImVec2(kLevelBarWidth, 0), text.c_str());
    probe::record(text);
    ImGui::SameLine();
    if (button("■ Arrêter l’enregistrement")) stop = true;
    // The time limit is enforced by drawing: the flag is raised in the first frame that finds at
    // least 29.95 s. The repaint requested every 50 ms keeps this check and the level bar going
    // when no input arrives.
    if (seconds >= kVoiceStopSeconds) stop = true;
    ctx.request_repaint_after(kRecordingRepaint);
    return;
  }
  ImGui::PushStyleColor(ImGuiCol_Button, kRecordFill);
  const bool record = enabled_button(!busy, "● Enregistrer");
  ImGui::PopStyleColor();
  hover_text(fmt::format("Parlez près du micro, {:.0f} secondes au plus", kVoiceLimitSeconds));
  if (record) start_voice_recording(w, station);
  if (!w.voice_message) return;
  ImGui::SameLine();
  if (!w.voice_player) {
    if (button("▶ Écouter")) listen_voice_message(w);
    hover_text(listen_output_hint(w.monitor_output));
  } else if (button("■ Arrêter l’écoute")) {
    stop_player(w);
  }
  // The button comes back when something else, such as a picture, has taken the message's place as
  // what to send.
  if (w.voice_message && !is_file_to_send(w, w.voice_message->file_name)) {
    ImGui::SameLine();
    if (enabled_button(!busy, "Envoyer ce message")) send_voice_message(w);
  }
}

// `stop` is raised here but not lowered, so the caller has to pass it in as false for each frame.
void voice_card(DrmWorkshop& w, station::Station& station, bool busy, bool& stop, ui::GuiContext& ctx) {
  voice_settings_row(w, station);
  voice_record_row(w, station, busy, stop, ctx);
  label(kNote, small_look());
}

// The player is shared with the card, so this row shows the stop button while the card's own
// message plays too.
void received_voice_row(DrmWorkshop& w, const std::filesystem::path& path) {
  if (!w.voice_player) {
    if (button("▶ Écouter le message vocal")) play_voice_message(w, path);
    hover_text(listen_output_hint(w.monitor_output));
  } else if (button("■ Arrêter l’écoute")) {
    stop_player(w);
  }
  ImGui::SameLine();
  const bool open = ImGui::SmallButton(display_text("Ouvrir le dossier").c_str());
  probe::record("Ouvrir le dossier");
  if (open) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
    (void)desktop::open_folder(folder);
  }
}

}  // namespace drm_workshop
