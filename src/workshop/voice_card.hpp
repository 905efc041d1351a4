// Voice messages of a digital workshop: the card that records, encodes, plays back and hands the
// message over as the file to send, and the row that plays the last received message.
//
//   drm_workshop::check_recorder(w);                        // before the card: "Micro : {}"
//   bool stop = false;
//   drm_workshop::voice_card(w, station, busy, stop, ctx);  // may raise `stop`
//   drm_workshop::finish_voice(w, station, stop);           // the stop, or the re-encoding
//
// Everything here runs on the GUI thread; capture and playback run on the voice layer's threads.
// The voice layer's audio host is `tx_seams.audio_host` (null: the program's default host).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "profile/station.hpp"
#include "ui/gui.hpp"
#include "workshop/drm_workshop.hpp"

namespace drm_workshop {

inline constexpr float kVoiceLimitSeconds = 30.0f;
inline constexpr float kVoiceStopSeconds = 29.95f;
inline constexpr std::string_view kDefaultCallPart = "QUELMAR";

// One entry of the bit-rate combo box.
struct BitrateChoice {
  std::int32_t value;
  std::string_view text;
};
std::span<const BitrateChoice> bitrate_choices();
// The combo box's shown text: the entry of `bitrate`, else the first entry's.
std::string_view bitrate_text(std::int32_t bitrate);

// "Micro par défaut de …" with the system's name: the entry that stores the empty name.
std::string default_microphone_text();

// The ASCII letters and digits of `text`, in order.
std::string callsign_letters_digits(std::string_view text);
// The callsign part of a message name: the letters and digits of the trimmed, upper-cased callsign,
// or "QUELMAR" when none is left.
std::string voice_call_part(std::string_view callsign);
// The hover text of the listen buttons for a headphone output ("": the system's default).
std::string listen_output_hint(std::string_view output);

// Encodes, decodes back and names the recording; on success it is kept in `voice_message` and,
// with `make_file_to_send`, becomes the file to send. The outcome goes to `tx_text`.
void save_voice_message(DrmWorkshop& workshop, std::span<const float> samples, std::uint32_t rate,
                        const station::Station& station, bool make_file_to_send);
// Plays a received voice message file on `monitor_output`, replacing the player; failures go to
// `rx_text`.
void play_voice_message(DrmWorkshop& workshop, const std::filesystem::path& path);
// "● Enregistrer": any playback stopped, the recorder started on the profile's microphone.
void start_voice_recording(DrmWorkshop& workshop, const station::Station& station);
// "▶ Écouter": the kept message as the correspondent will hear it.
void listen_voice_message(DrmWorkshop& workshop);
// "Envoyer ce message": the kept message becomes the file to send.
void send_voice_message(DrmWorkshop& workshop);

// Before the card: the recorder's first message, when it is an error, ends the recording.
void check_recorder(DrmWorkshop& workshop);
// After the card: the stop (a new message that becomes the file to send), or, with no recording,
// the kept message encoded again when the profile's bit rate changed.
void finish_voice(DrmWorkshop& workshop, const station::Station& station, bool stop);
// The page's upkeep of the player: a finished one is dropped, its error in `rx_text`.
void collect_voice_player(DrmWorkshop& workshop);

// The card and its rows; `station.voice_input` and `voice_bitrate` are edited in place.
void voice_card(DrmWorkshop& workshop, station::Station& station, bool busy, bool& stop, ui::GuiContext& ctx);
void voice_settings_row(DrmWorkshop& workshop, station::Station& station);
void voice_record_row(DrmWorkshop& workshop, station::Station& station, bool busy, bool& stop, ui::GuiContext& ctx);

// The receive status card's row for the last received voice message.
void received_voice_row(DrmWorkshop& workshop, const std::filesystem::path& path);

}  // namespace drm_workshop
