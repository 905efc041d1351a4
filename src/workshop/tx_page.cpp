/*
 * Draws the send page once per frame and works out the figures and texts it shows. show_tx_page
 * goes from top to bottom over one DrmWorkshop: the source widgets may change the picture or file,
 * the options panel edits station.drm_tx, and only then is the estimate refreshed and a stale
 * prepared signal dropped, so the emit buttons below them see this frame's state. The source
 * serial and the options form the tag under which the estimate is cached. The sample counter of a
 * running playback becomes a fraction for the bar and seconds for the segment map.
 */
#include "workshop/tx_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "modem/drm_tx_picture.hpp"
#include "profile/choice_text.hpp"
#include "ui/widgets.hpp"
#include "workshop/file_parts.hpp"
#include "workshop/file_preview.hpp"
#include "workshop/rx_status_card.hpp"
#include "workshop/tx_file.hpp"
#include "workshop/tx_options.hpp"
#include "workshop/tx_prepare.hpp"
#include "workshop/tx_progress.hpp"
#include "workshop/tx_row.hpp"
#include "workshop/tx_sources.hpp"
#include "workshop/voice_card.hpp"

using namespace ui;

namespace drm_workshop {

namespace {

constexpr ImU32 kComposerBorder = IM_COL32(70, 70, 70, 255);
constexpr ImU32 kResendFill = IM_COL32(60, 45, 15, 255);
constexpr float kFrameMargin = 8;
constexpr float kFrameRounding = 6;

constexpr std::string_view kSegmentsHint =
    "Le nombre de segments (paquets) que le correspondant voit arriver dans EasyPal / QSSTV. Moins de segments : "
    "émission plus courte et moins de risques d’en perdre.";
constexpr std::string_view kComposeHint =
    "Le compositeur de l’Atelier SSTV, ici : la photo choisie passe dessous, l’image envoyée est faite en grand "
    "(environ 770 × 616).";

// The view borrows the name held in w.tx_file, so it must not be used once that file is replaced
// or reset. Empty means there is no file, and the options then apply as they are.
std::optional<std::string_view> file_name(const DrmWorkshop& w) {
  if (!w.tx_file) return std::nullopt;
  return std::string_view(w.tx_file->first);
}

// `content` inside a rounded frame with an 8-point margin: filled behind it, outlined over it.
void framed(ImU32 fill, ImU32 border, const std::function<void()>& content) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImDrawListSplitter layers;
  // The frame's height is known only after the content is laid out, so the content is drawn first,
  // in channel 1, and the fill afterwards in channel 0, which Merge puts underneath. Without the
  // split the fill would cover the content.
  layers.Split(draw, 2);
  layers.SetCurrentChannel(draw, 1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(start.x + kFrameMargin, start.y + kFrameMargin));
  ImGui::BeginGroup();
  // ImGui gives zero and negative item widths a special meaning, so a very narrow column still
  // gets a width of 1.
  ImGui::PushItemWidth(std::max(right - start.x - 2 * kFrameMargin, 1.0f));
  within(start.x + kFrameMargin, right - kFrameMargin, content);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const ImVec2 end(right, ImGui::GetItemRectMax().y + kFrameMargin);
  layers.SetCurrentChannel(draw, 0);
  // A colour of 0 means none: the composer's frame has no fill and the resend frame has no
  // outline.
  if (fill) draw->AddRectFilled(start, end, fill, kFrameRounding);
  layers.SetCurrentChannel(draw, 1);
  if (border) draw->AddRect(start, end, border, kFrameRounding);
  layers.Merge(draw);
  // The cursor goes back to the frame's start and the Dummy claims the whole rectangle, margins
  // included, so the next widget is placed below the border and not against the content.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(right - start.x, end.y - start.y));
}

void coloured(std::string_view text, ImU32 colour) { label(text, TextLook{.colour = colour}); }

void source_block(DrmWorkshop& w, ui::GuiContext& ctx, station::Station& station, bool busy) {
  // A file takes precedence over a picture; the picture stays in the workshop and shows again once
  // the file is dropped.
  if (w.tx_file) {
    label(fmt::format("📄 Fichier à envoyer : {} · {} Ko", w.tx_file->first, size_kb(w.tx_file->second.size())),
          TextLook{.strong = true});
    if (button("Revenir à l’image")) {
      back_to_picture(w);
      // back_to_picture has just emptied w.tx_file, which the lines below dereference, so the
      // block ends here for this frame.
      return;
    }
    const bool open = ImGui::CollapsingHeader(display_text("🔍 Aperçu du fichier##drm-file-preview").c_str(),
                                              ImGuiTreeNodeFlags_DefaultOpen);
    probe::record("🔍 Aperçu du fichier");
    if (open) file_preview(ctx, w.turbo, w.tx_file->first, w.tx_file->second, w.file_preview);
    file_parts_block(w, station, busy);
    return;
  }
  if (w.tx_picture && w.tx_preview_texture) {
    const ImVec2 size = send_picture_size(w.tx_picture->width, w.tx_picture->height);
    ImGui::Image(w.tx_preview_texture->id(), size);
    probe::record("##image-à-envoyer");
    label(fmt::format("Image à envoyer · {} × {}", w.tx_picture->width, w.tx_picture->height));
    return;
  }
  coloured("Choisir l’image à envoyer : une photo de la galerie, l’image composée ou une image du PC.",
           kGuidanceColour);
}

void estimate_line(DrmWorkshop& w, const station::Station& station) {
  if (!w.tx_file && !w.tx_picture) return;
  update_estimate(w, station);
  if (const auto* ready = std::get_if<EstimateReady>(&w.tx_estimate.result)) {
    coloured(estimate_text(w, station, *ready), kEstimateColour);
    hover_text(kSegmentsHint);
  } else if (const auto* failed = std::get_if<EstimateFailed>(&w.tx_estimate.result)) {
    coloured(failed->text, kErrorColour);
  }
}

void progress_bar(const DrmWorkshop& w) {
  if (!w.playback || w.tuning) return;
  // A playback without a counter counts as 0 samples played. With 24000 played of 96000 the
  // fraction is 0.25 and the bar reads "Émission 25 %".
  const std::uint64_t played = w.playback->progress ? w.playback->progress->load() : 0;
  const double f = progress_fraction(played, w.playback->total_samples);
  const std::string text = fmt::format("Émission {:.0f} %", f * 100);
  ImGui::ProgressBar(static_cast<float>(f), ImVec2(-1, 0), text.c_str());
  probe::record(text);
}

}  // namespace

// With serial 7 the tag starts with "7|" and goes on with the options as text. The serial stands
// in for the content itself, so code that changes the item to send must increase it, or the old
// estimate stays on the page.
std::string estimate_tag(const DrmWorkshop& w, const station::Choice& choice) {
  std::string tag = fmt::format("{}|", w.tx_source_serial);
  records::write_choice_debug(choice, tag);
  return tag;
}

void update_estimate(DrmWorkshop& w, const station::Station& station) {
  if (!w.tx_file && !w.tx_picture) return;
  const station::Choice choice = choice_for_file(station.drm_tx, file_name(w));
  std::string tag = estimate_tag(w, choice);
  // A failed estimate is cached like a ready one, so a picture that can't be encoded isn't tried
  // again every frame, only when the tag changes.
  if (w.tx_estimate.tag == tag && !std::holds_alternative<std::monostate>(w.tx_estimate.result)) return;
  std::size_t size = 0;
  if (w.tx_file) {
    size = w.tx_file->second.size();
  } else {
    const auto jpeg = w.estimate_jpeg ? w.estimate_jpeg(*w.tx_picture, choice.quality)
                                      : drm_tx::fit_and_encode_jpeg(*w.tx_picture, choice.quality);
    if (!jpeg) {
      w.tx_estimate = {std::move(tag), EstimateFailed{jpeg.error()}};
      return;
    }
    size = jpeg->size();
  }
  const drm_tx::DrmTxParams params = tx_params(choice, station.callsign);
  const auto segments = static_cast<std::size_t>(drm_tx::count_segments(params, size));
  // The last argument is the number of times each segment is sent: 2 with repetition, else 1. The
  // segment count above doesn't include the repeats, since it tells what the other station has to
  // receive.
  const double seconds = drm_tx::estimate_airtime(params, size, choice.repeat ? 2 : 1);
  w.tx_estimate = {std::move(tag), EstimateReady{size, segments, seconds}};
}

std::string estimate_text(const DrmWorkshop& w, const station::Station& station, const EstimateReady& ready) {
  const station::Choice choice = choice_for_file(station.drm_tx, file_name(w));
  std::string what;
  if (w.tx_file) {
    // choice_for_file is the one place that forces the level to 0, so a 0 here against a non-zero
    // level in the profile means the file's name caused it: with level 2, "photo.jpeg" gets the
    // remark and "photo.jpg" doesn't.
    const bool rs_dropped = choice.rs == 0 && station.drm_tx.rs != 0;
    what = fmt::format("Fichier à envoyer : {} Ko{}", size_kb(ready.bytes),
                       rs_dropped ? " (sans Reed-Solomon : extension de plus de 3 lettres)" : "");
  } else {
    what = fmt::format("Image à envoyer : {} Ko en JPEG qualité {}", size_kb(ready.bytes), choice.quality);
  }
  return fmt::format("{} · {} segments à recevoir · environ {:.0f} s", what, ready.segments, ready.seconds);
}

// The comparison uses the profile's whole Choice as it was when the preparation started, not the
// per-file copy, so a Reed-Solomon level dropped for the file's name doesn't count as a change.
// Resends and segment requests leave prepared_choice empty and therefore survive a change of
// options.
void check_prepared_signal(DrmWorkshop& w, const station::Station& station) {
  if (!w.prepared_choice || *w.prepared_choice == station.drm_tx) return;
  w.prepared_signal.reset();
  w.prepared_choice.reset();
}

void back_to_picture(DrmWorkshop& w) {
  w.tx_file.reset();
  w.parts_to_send.reset();
  w.prepared_signal.reset();
  // The new serial makes the estimate's tag differ and lets take_preparation_result discard a file
  // signal whose preparation is still running.
  ++w.tx_source_serial;
}

void compose_hand_off(DrmWorkshop& w, const SstvTxSide& sstv, bool compose_was_on) {
  if (!sstv.composer_background) return;
  // The picture to send is copied, since the page still needs it, and it wins over a waiting
  // background, which is dropped. On later frames compose_was_on is true, so only a waiting
  // background can be handed over.
  if (!compose_was_on && w.tx_picture) {
    *sstv.composer_background = *w.tx_picture;
    w.pending_background.reset();
  } else if (w.pending_background) {
    *sstv.composer_background = std::move(*w.pending_background);
    w.pending_background.reset();
  } else {
    return;  // nothing handed over: a new rendering would replace the picture to send every frame
  }
  if (sstv.composer_preview_tag) sstv.composer_preview_tag->clear();
}

ImVec2 send_picture_size(std::size_t width, std::size_t height) {
  // A 770 × 616 picture is scaled by 220 / 770 and shown at 220 × 176; smaller pictures are
  // enlarged. The minimum of 1 avoids a division by zero for an empty picture.
  const std::size_t longer = std::max<std::size_t>(std::max(width, height), 1);
  const float scale = kSendPictureSide / static_cast<float>(longer);
  return ImVec2(static_cast<float>(width) * scale, static_cast<float>(height) * scale);
}

// A total of 0 is divided as 1. The result isn't capped, so it exceeds 1 if played exceeds total.
double progress_fraction(std::uint64_t played, std::uint64_t total) {
  return static_cast<double>(played) / static_cast<double>(std::max<std::uint64_t>(total, 1));
}

std::optional<ShownTimeline> shown_timeline(const DrmWorkshop& w) {
  const std::shared_ptr<const drm_tx::SegmentTimeline> prepared =
      w.prepared_signal ? w.prepared_signal->timeline : nullptr;
  const bool transmitting = w.playback.has_value();
  if (!w.on_air_timeline) {
    if (prepared) return ShownTimeline{prepared, 0.0, false};
    return std::nullopt;
  }
  // start_emission copies the pointer of the prepared signal's timeline, so equal pointers mean
  // the signal last sent is still the prepared one, and its map keeps the progress it reached. A
  // different prepared timeline takes over at 0 s, but only once nothing is playing.
  if (transmitting || !prepared || prepared == w.on_air_timeline)
    return ShownTimeline{w.on_air_timeline, w.on_air_seconds, transmitting};
  return ShownTimeline{prepared, 0.0, false};
}

std::string station_info_line(std::string_view callsign) {
  return fmt::format(
      "Niveau, PTT et délais : ceux de l’émission SSTV (Atelier SSTV › Réglages). Poste en USB, ALC au minimum : le "
      "DRM ne doit pas saturer. Indicatif envoyé : {}.",
      callsign.empty() ? std::string_view("(à renseigner dans Ma station)") : callsign);
}

void show_tx_page(DrmWorkshop& w, ui::GuiContext& ctx, station::Station& station, const SstvTxSide& sstv) {
  // Read once, so the widgets that receive it agree for the whole frame, even if one of them
  // starts a job.
  const bool busy = tx_busy(w);
  // Must be read before the checkbox below changes it: the difference tells compose_hand_off that
  // composing was switched on in this frame.
  const bool compose_was_on = w.compose;

  label("Émission DRM", TextLook{.strong = true});
  if (!w.folders.to_send.loaded) w.folders.to_send.refresh();
  label(fmt::format("Photos à envoyer ({})", w.folders.to_send.entries.size()), TextLook{.colour = kSecondaryColour});
  photo_list(busy, w, ctx);
  add_photos_button(busy, w, sstv, ctx);

  check_recorder(w);
  bool stop = false;
  const bool voice_open =
      ImGui::CollapsingHeader(display_text("🎤 Message vocal##drm-voice").c_str(), ImGuiTreeNodeFlags_DefaultOpen);
  probe::record("🎤 Message vocal");
  if (voice_open) voice_card(w, station, busy, stop, ctx);
  // Runs with the header collapsed too, `stop` then being false, so finishing a voice message
  // doesn't depend on the card being drawn.
  finish_voice(w, station, stop);

  checkbox("Ajouter du texte, un template ou des cliparts (comme en SSTV)", w.compose);
  hover_text(kComposeHint);
  if (w.compose) {
    compose_hand_off(w, sstv, compose_was_on);
    framed(0, kComposerBorder, [&] { composer_area(busy, sstv, w, ctx); });
  }

  source_block(w, ctx, station, busy);

  tx_options_section(!busy, station.drm_tx);

  estimate_line(w, station);
  // Placed after the options panel and before the buttons, so an option changed in this frame
  // removes the old signal before it can be sent.
  check_prepared_signal(w, station);

  if (w.resend_offer) framed(kResendFill, 0, [&] { resend_offer_row(w, busy, station); });

  const std::optional<std::string> block = emission_block_reason(station, sstv.idle);
  tx_buttons(w, busy, station, block, ctx);

  progress_bar(w);
  // The fraction played is mapped onto the timeline's length: a quarter of a 120 s timeline gives
  // 30 s. A tune has no timeline and is left out.
  if (w.playback && !w.tuning && w.on_air_timeline) {
    const std::uint64_t played = w.playback->progress ? w.playback->progress->load() : 0;
    w.on_air_seconds = progress_fraction(played, w.playback->total_samples) * w.on_air_timeline->end;
  }

  if (const auto shown = shown_timeline(w)) show_tx_progress(ctx, *shown->timeline, shown->elapsed, shown->on_air);

  if (block) coloured(*block, kGuidanceColour);
  if (!w.tx_text.empty()) label(w.tx_text);
  label(station_info_line(station.callsign));
}

void tx_section(DrmWorkshop& w, ui::GuiContext& ctx, station::Station& station, const SstvTxSide& sstv) {
  ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x);
  show_tx_page(w, ctx, station, sstv);
  ImGui::PopItemWidth();
}

}  // namespace drm_workshop
