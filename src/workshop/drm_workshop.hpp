// The state of one digital workshop (DRM or Turbo) and its per-frame entry: the folders, the link to
// the receive thread with the last status and spectrum copied from it, the waterfall texture and
// the receive-side status line; starting and stopping reception.
//
//   auto drm = drm_workshop::DrmWorkshop::new_drm(data_root);
//   auto turbo = drm_workshop::DrmWorkshop::new_turbo(data_root);
//   drm.rx_frequency = working_frequency;
//   drm_workshop::update(drm, ctx, station, hand_off);   // every frame, DRM first, then Turbo
//
// All workshop code reads and writes the profile's `drm_tx` and `drm_listen`: the Turbo workshop
// sees its own values there because `update` (and its page) exchange them with `turbo_tx` and
// `turbo_listen` for the duration of the call (TurboSwap).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/file_dialog.hpp"
#include "profile/station.hpp"
#include "radio/on_air.hpp"
#include "radio/sstv_tx_audio.hpp"
#include "radio/voice.hpp"
#include "records/reception.hpp"
#include "ui/gui.hpp"
#include "ui/texture.hpp"
#include "workshop/rx_objects.hpp"
#include "workshop/rx_thread.hpp"
#include "workshop/tx_records.hpp"
#include "workshop/waterfall.hpp"

namespace drm_workshop {

namespace fs = std::filesystem;

// A thumbnail of a listed picture; no texture and sizes 0 when the picture could not be decoded.
struct Thumbnail {
  std::optional<ui::GuiTexture> texture;
  float width = 0, height = 0;
};

// One listed folder of pictures.
struct FolderListing {
  fs::path folder;
  std::vector<fs::path> entries;  // newest first
  std::optional<fs::path> current;
  std::vector<std::string> extensions;  // lower case
  std::map<fs::path, Thumbnail> thumbnails;
  std::size_t page = 0;
  std::set<fs::path> selection;
  bool loaded = false;
  bool multi_select = false;
  bool confirm_delete = false;

  FolderListing() = default;
  FolderListing(fs::path folder, std::vector<std::string> extensions)
      : folder(std::move(folder)), extensions(std::move(extensions)) {}

  // Reads the folder again; thumbnails of the files gone are released. Page, current entry and
  // selection stay.
  void refresh();
};

// "recues" (PNG) and "a-envoyer" (pictures to send) inside the kind's folder of the data folder.
// Building it creates nothing on disk.
struct WorkshopFolders {
  FolderListing received;
  FolderListing to_send;

  static WorkshopFolders for_kind(const fs::path& data_root, std::string_view kind);
};

// The recording picker's answer: a path, nothing when cancelled, or why no dialog could open.
using RecordingAnswer = file_dialog::Choice;

// What the thread of a new reception gets besides its input; empty: the program's own.
struct RxSeams {
  ReceiverFactory receiver;
  RxClock clock;
  std::shared_ptr<audio::Host> audio_host;
};

// The received picture the gallery shows at its top.
struct PictureView {
  std::optional<QsoContext> context;
  std::optional<ui::GuiTexture> texture;
  fs::path path;
  std::size_t width = 0, height = 0;
};

// The preview of the file to send, with the tag it was made for ("{name}|{size}…").
struct FilePreviewCache {
  std::string tag;
  std::optional<ui::GuiTexture> texture;
};

// What a thumbnail grid asks of its caller.
namespace gallery_action {
struct Show {
  fs::path path;
};
struct Delete {
  fs::path path;
};
struct TakeAsSendPicture {
  fs::path path;
};
struct Copy {
  fs::path path;
};
struct Mail {
  fs::path path;
};
struct Message {
  std::string text;  // the result of a multiple deletion
};
}  // namespace gallery_action
using GalleryAction = std::variant<gallery_action::Show, gallery_action::Delete, gallery_action::TakeAsSendPicture,
                                   gallery_action::Copy, gallery_action::Mail, gallery_action::Message>;

// How a picture leaves the workshop: the clipboard, the report mail (share::set_clipboard_image and
// share::mail_picture with the data folder) and the received folder opened; empty: the program's own.
struct ShareSeams {
  std::function<core::Status(std::size_t width, std::size_t height, std::span<const std::uint8_t> rgba)>
      set_clipboard_image;
  std::function<core::Result<fs::path>(const fs::path& data_root, const sstv::RgbPicture& picture,
                                       std::string_view file_stem, std::string_view subject, std::string_view body)>
      mail_picture;
  std::function<core::Status(const fs::path& folder)> open_folder;  // share::open_folder
};

// The answer of a picker of several files.
using PathsAnswer = file_dialog::Choices;

struct DrmWorkshop {
  // Identity and folders
  bool turbo = false;
  WorkshopFolders folders;

  // Receiving
  std::optional<DrmRxLink> rx;
  DrmRxStatus status;
  std::optional<std::uint64_t> rx_frequency;
  std::string rx_text;
  std::string rx_wav_path;
  std::optional<core::Receiver<RecordingAnswer>> recording_dialog;
  SpectrumFrame spectrum;
  Waterfall waterfall;
  std::optional<ui::GuiTexture> waterfall_texture;
  std::uint64_t pictures_received = 0;
  // pictures_received when the running reception started: the end of a decode counts its own.
  std::uint64_t pictures_at_start = 0;
  std::optional<float> picture_mer;
  std::optional<fs::path> last_voice_message;
  bool started = false;

  // Received items
  std::optional<std::vector<records::Reception>> history;                 // loaded when first needed
  std::map<std::string, std::map<unsigned, std::size_t>> received_parts;  // base -> number -> bytes
  std::set<std::string> parts_done;
  std::optional<PictureView> view;
  std::optional<QsoContext> qso_request;  // taken and cleared by the workshop page
  bool log_qso_requested = false;         // one-shot: "Logger ce QSO…", taken by the workshop page
  bool gallery_window = false;            // the received gallery in a window of its own
  // The clock of the saved names and history lines; empty: the system's.
  std::function<core::TimePoint()> clock;

  RxSeams rx_seams;

  // Re-send requests
  bool bsr_requested = false;  // one-shot: "Demander les manquants (BSR)", taken by the next poll
  // A BSR received for one of our items: its index in `send_log` and the segments asked for.
  std::optional<std::pair<std::size_t, std::vector<std::uint64_t>>> resend_offer;

  // Sending
  std::string tx_text;
  std::vector<SentItem> send_log;  // newest first, at most kSendLogSize, one per transport id
  std::optional<sstv::RgbPicture> tx_picture;
  std::optional<ui::GuiTexture> tx_preview_texture;
  std::optional<std::pair<std::string, std::vector<std::uint8_t>>> tx_file;  // name, bytes
  std::uint64_t tx_source_serial = 0;                                        // raised whenever the item to send changes
  SendEstimate tx_estimate;
  bool compose = false;                                // the send page's compose switch
  std::optional<sstv::RgbPicture> pending_background;  // the composer's next background photo
  bool send_in_parts = false;
  std::optional<PartsToSend> parts_to_send;
  std::vector<bool> parts_sent;
  std::optional<core::Receiver<DrmTxReady>> tx_ready;  // the worker started last; older results are lost
  std::optional<station::Choice> prepared_choice;
  std::optional<std::size_t> preparing_part;
  std::shared_ptr<const drm_tx::DrmTxSignal> prepared_signal;
  std::optional<SentItem> prepared_job;
  std::optional<sstv_tx_audio::TxPlayback> playback;
  std::optional<std::size_t> sending_part;
  bool tuning = false;
  std::shared_ptr<const drm_tx::SegmentTimeline> on_air_timeline;
  double on_air_seconds = 0.0;
  // Whether another transmit path of the program is on the air; set by the shell.
  on_air::OtherTransmission other_on_air;

  // Pickers of the send side, taken by the poll
  std::optional<core::Receiver<RecordingAnswer>> file_dialog;     // "Fichier à envoyer en DRM"
  std::optional<core::Receiver<RecordingAnswer>> picture_dialog;  // "Image à envoyer en DRM"
  std::optional<core::Receiver<PathsAnswer>> photos_dialog;       // "Photos à ranger dans la galerie d’envoi DRM"
  FilePreviewCache file_preview;

  // Voice messages
  std::optional<voice::VoiceRecorder> voice_recorder;
  std::optional<voice::VoicePlayer> voice_player;
  std::optional<VoiceMessage> voice_message;
  std::optional<std::vector<std::string>> microphones;

  // Copies of the profile refreshed every frame by the control-centre card
  std::string monitor_output;
  std::string callsign;  // trimmed, upper case

  TxSeams tx_seams;

  // Send page
  // The picture estimate's JPEG encoder (picture, quality); empty: the modem's fit_and_encode_jpeg.
  std::function<core::Result<std::vector<std::uint8_t>>(const sstv::RgbPicture&, int)> estimate_jpeg;

  // Picture actions of the received gallery
  ShareSeams share_seams;

  static DrmWorkshop new_drm(const fs::path& data_root);
  static DrmWorkshop new_turbo(const fs::path& data_root);
};

// Exchanges the profile's DRM and Turbo choices and listen switches for a Turbo workshop, and back
// when it goes, whatever way the scope is left.
class TurboSwap {
 public:
  TurboSwap(station::Station& station, bool turbo);
  ~TurboSwap();
  TurboSwap(const TurboSwap&) = delete;
  TurboSwap& operator=(const TurboSwap&) = delete;

 private:
  station::Station& station_;
  bool turbo_;
};

// What the shell lends the poll for the station-label hand-off.
struct LabelHandOff {
  bool sstv_transmitting = false;                    // an SSTV picture is on the air this frame
  std::function<void(const std::string&)> on_label;  // the SSTV workbench's correspondent
};

// The per-frame entry: the exchange, the forced `turbo` of the Choice, the poll, the exchange back.
void update(DrmWorkshop& workshop, ui::GuiContext& ctx, station::Station& station, const LabelHandOff& hand_off);
void update(DrmWorkshop& workshop, ui::GuiContext& ctx, station::Station& station, const LabelHandOff& hand_off,
            std::chrono::steady_clock::time_point now);
// The poll's steps, in order, on the profile as the workshop sees it.
void poll(DrmWorkshop& workshop, ui::GuiContext& ctx, station::Station& station, const LabelHandOff& hand_off,
          std::chrono::steady_clock::time_point now);

// One message of the receive thread (the received-object handling).
void take_rx_message(DrmWorkshop& workshop, ui::GuiContext& ctx, DrmRxMessage message);

// Appends one history line (loading `history` first when absent); failures are silent.
void append_history(DrmWorkshop& workshop, const fs::path& received_folder, const DrmRxStatus& status, std::string file,
                    std::string png);

// ---- Starting and stopping -------------------------------------------------------------------------

// Live (no path) from the profile's input, or a WAV decode of `path` as typed.
void start_rx(DrmWorkshop& workshop, station::Station& station, const std::optional<std::string>& path);
// Keeps the text in `rx_wav_path`, then decodes it.
void start_rx_from_file(DrmWorkshop& workshop, station::Station& station, const std::string& path);
// "■ Arrêter RX DRM".
void stop_rx(DrmWorkshop& workshop, station::Station& station);
// "Parcourir…": the dialog on its own thread, one at a time.
void start_recording_picker(DrmWorkshop& workshop);
// The picker thread's body: "Enregistrement DRM à décoder", one filter "WAV" for *.wav.
void pick_recording_to_decode(core::Sender<RecordingAnswer> answer);

// The waterfall's texture: "drm-waterfall", and a name of its own for the Turbo workshop, since the
// texture registry holds one texture per name.
std::string waterfall_texture_name(bool turbo);

// Whether the thread runs: a link whose `done` is not yet raised.
bool rx_running(const DrmWorkshop& workshop);

// The send side is busy: a preparation runs or a transmission is on the air.
bool tx_busy(const DrmWorkshop& workshop);
// A transmission or a tune is on the air (its playback not yet collected).
bool on_air(const DrmWorkshop& workshop);

}  // namespace drm_workshop
