/*
 * Runs the workshop's background work: file dialog, decode, element download and pass computation.
 * A start function launches a job and stores its receiver in MeteoWorkshop; an engaged receiver
 * means the job is pending and blocks a second one of its kind. poll, meant to run once a frame,
 * looks at the receivers without waiting, moves finished answers into the record or the profile,
 * and empties the receiver. It also turns decoded products into textures and restarts the pass
 * computation when its key changes. Failures end up in the shared status_text.
 */
#include "weather/meteo_workshop.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/thread.hpp"
#include "tracking/locator_frequency.hpp"

namespace meteo {

MeteoWorkshop new_workshop(const std::filesystem::path& data_root) {
  MeteoWorkshop w;
  w.meteo_folder = meteo_base_folder(data_root);
  // The launcher is a replaceable function; start_passes computes nothing while it is empty.
  w.pass_launcher = start_pass_worker;
  return w;
}

// ---- Decoding ------------------------------------------------------------------------------------

bool can_decode(const MeteoWorkshop& workshop) { return !workshop.decode_rx && !core::trim(workshop.iq_path).empty(); }

void start_decode(MeteoWorkshop& workshop, const ui::RepaintHandle& repaint) {
  if (!can_decode(workshop)) return;
  auto job = start_decode_job(clean_iq_path(workshop.iq_path), attempts_for(workshop.modulation), workshop.meteo_folder,
                              [repaint] { repaint.request_repaint(); });
  // The previous results go whether or not the new job could start, so the page does not show old
  // pictures beside a new error.
  workshop.pictures.clear();
  workshop.pending_products.clear();
  workshop.output_folder.reset();
  workshop.status_text.clear();
  if (!job) {
    workshop.status_text = job.error();
    return;
  }
  // These three are set together: code that finds decode_rx engaged uses the status and the stop
  // flag without testing them. On the error path above, decode_rx stays empty and a new attempt is
  // possible.
  workshop.decode_rx = std::move(job->answer);
  workshop.decode_status = std::move(job->status);
  workshop.stop_flag = std::move(job->stop);
}

void start_picker(MeteoWorkshop& workshop) {
  // picker_rx also stays empty when the dialog's job could not start, so the button can be pressed
  // again.
  if (workshop.picker_rx) return;
  auto job = start_picker_job();
  if (!job) {
    workshop.status_text = job.error();
    return;
  }
  workshop.picker_rx = std::move(*job);
}

// ---- Orbits ----------------------------------------------------------------------------------------

void request_download(MeteoWorkshop& w, station::Station& profile, core::TimePoint now, std::function<void()> sent) {
  if (w.download_rx) return;
  const std::int64_t seconds = core::unix_seconds(now);
  if (!download_allowed(profile.meteo_fetch, seconds)) {
    w.status_text = std::string(kFetchedRecently);
    return;
  }
  // Stamped at the request, not at success, so a failed download counts towards the limit checked
  // above too.
  profile.meteo_fetch = seconds;
  auto [tx, rx] = core::make_channel<DownloadAnswer>(1);
  const auto started =
      core::spawn_detached([tx = std::move(tx), endpoints = w.endpoints, sent = std::move(sent)]() mutable {
        orbit_download_thread(std::move(tx), std::move(endpoints));
        if (sent) sent();
      });
  if (!started) {
    w.status_text = fmt::format(fmt::runtime(kDownloadFailed), started.error());
    return;
  }
  w.download_rx = std::move(rx);
}

bool orbits_busy(const MeteoWorkshop& w) { return w.download_rx.has_value() || w.pass_rx.has_value(); }

// ---- The frame ------------------------------------------------------------------------------------

MeteoPicture make_picture(meteor_lrpt::LrptImage product, std::size_t index, ui::GuiContext& ctx) {
  // The full picture stays in the record; a reduced copy, if needed, serves the texture alone. The
  // texture sizes are therefore those of the copy.
  MeteoPicture p{.title = std::move(product.title), .texture = {}, .picture = std::move(product.picture)};
  const std::size_t largest = static_cast<std::size_t>(std::max(1, ctx.textures().max_size()));
  const sstv::RgbPicture* shown = &p.picture;
  // Declared outside the block because `shown` may point to it until the upload below.
  sstv::RgbPicture scaled;
  const std::size_t w = p.picture.width, h = p.picture.height;
  if (w > largest || h > largest) {
    // Shrunk as a whole to fit the GPU; the file on disk keeps every row.
    const double f = std::min(static_cast<double>(largest) / static_cast<double>(w),
                              static_cast<double>(largest) / static_cast<double>(h));
    scaled = sstv::resize_triangle(p.picture, std::max<std::size_t>(1, static_cast<std::size_t>(w * f)),
                                   std::max<std::size_t>(1, static_cast<std::size_t>(h * f)));
    shown = &scaled;
  }
  // load_rgb gets a bare pointer, so the byte count must match the size first: 1568 × 8 needs
  // 37632 bytes. A picture that fails this comes back with its title but no texture.
  if (shown->empty() || shown->rgb.size() != shown->width * shown->height * 3) return p;
  // Names restart at 0 with each decode, so the old pictures must be dropped before new ones are
  // made.
  const std::string name = fmt::format("meteo-{}", index);
  const ImTextureID id = ctx.textures().load_rgb(name, static_cast<int>(shown->width), static_cast<int>(shown->height),
                                                 shown->rgb.data(), true);
  p.texture = ui::GuiTexture(ctx.textures(), name, id);
  p.texture_width = static_cast<int>(shown->width);
  p.texture_height = static_cast<int>(shown->height);
  return p;
}

// Converts all the products in one call and copies them, whereas upload_next moves them and
// spreads the work over frames.
std::vector<MeteoPicture> make_pictures(const std::vector<meteor_lrpt::LrptImage>& products, ui::GuiContext& ctx) {
  std::vector<MeteoPicture> out;
  out.reserve(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) out.push_back(make_picture(products[i], i, ctx));
  return out;
}

bool has_pictures(const MeteoWorkshop& workshop) {
  // Products still waiting count as pictures, so the status lines do not disappear between the
  // answer and the first texture.
  return !workshop.pictures.empty() || !workshop.pending_products.empty();
}

namespace {

// An answer, nothing yet, or a job ended without one, seen in one look: an answer sent just
// before its thread ends is still taken.
template <class T>
std::pair<core::RecvStatus, std::optional<T>> look(core::Receiver<T>& rx) {
  return rx.recv_timeout(std::chrono::milliseconds(0));
}

// 1. The IQ file dialog.
void take_picker(MeteoWorkshop& w) {
  if (!w.picker_rx) return;
  auto [state, answer] = look(*w.picker_rx);
  if (state == core::RecvStatus::Timeout) return;
  // Released before the outcome is examined, so every ending makes the button available again. An
  // answer holding no path leaves iq_path as it was.
  w.picker_rx.reset();
  if (!answer) return;  // the dialog's thread ended without an answer
  if (!*answer)
    w.status_text = answer->error();  // no dialog could be shown
  else if (**answer)
    w.iq_path = (***answer).string();
}

// 2. The decode.
void take_decode(MeteoWorkshop& w, ui::GuiContext& ctx) {
  if (!w.decode_rx) return;
  // Without input nothing else would redraw the page, so a running decode asks for a new frame
  // within 200 ms to keep its progress moving.
  ctx.request_repaint_after(std::chrono::milliseconds(200));
  auto [state, answer] = look(*w.decode_rx);
  {
    // Copied after the look: with the answer, the status the job left when it sent it.
    std::lock_guard lock(w.decode_status->mutex);
    w.status_view = w.decode_status->value;
  }
  if (state == core::RecvStatus::Timeout) return;
  if (!answer) {
    w.decode_rx.reset();
    w.status_text = std::string(kDecodeLost);
    return;
  }
  w.decode_rx.reset();
  if (!*answer) {
    w.status_text = answer->error();
    return;
  }
  DecodeAnswer& done = **answer;
  w.output_folder = std::move(done.output_folder);
  w.status_text = std::move(done.status_text);
  w.pictures.clear();  // the old textures go before the new ones take their names
  w.pending_products = std::move(done.products);
  // Products A, B, C are stored as C, B, A; popping from the back then uploads A first, and the
  // pictures keep the decoder's order.
  std::reverse(w.pending_products.begin(), w.pending_products.end());  // taken from the back
  w.selected_picture = 0;
}

// The next product's texture, one a frame.
void upload_next(MeteoWorkshop& w, ui::GuiContext& ctx) {
  if (w.pending_products.empty()) return;
  // The index is the number of pictures so far, giving names from meteo-0 upwards. Three products
  // take three frames, the request below bringing on the next one.
  w.pictures.push_back(make_picture(std::move(w.pending_products.back()), w.pictures.size(), ctx));
  w.pending_products.pop_back();
  if (!w.pending_products.empty()) ctx.repaint().request_repaint();
}

// 3. The element download.
void take_download(MeteoWorkshop& w, station::Station& profile) {
  if (!w.download_rx) return;
  auto [state, answer] = look(*w.download_rx);
  if (state == core::RecvStatus::Timeout) return;
  if (!answer) {
    w.download_rx.reset();
    w.status_text = fmt::format(fmt::runtime(kDownloadFailed), kDownloadLost);
    return;
  }
  w.download_rx.reset();
  if (*answer) {
    profile.meteo_orbital_data = std::move(**answer);
    // No longer equal to the computed key, so start_passes recomputes with the new elements. A
    // computation still running on the old ones is dropped by take_passes when it ends.
    w.pass_key.clear();
    w.status_text = std::string(kElementsUpdated);
  } else {
    w.status_text = fmt::format(fmt::runtime(kDownloadFailed), answer->error());
  }
}

// 4. The pass computation's result.
void take_passes(MeteoWorkshop& w) {
  if (!w.pass_rx) return;
  auto [state, answer] = look(*w.pass_rx);
  if (state == core::RecvStatus::Timeout) return;
  if (!answer) {
    w.pass_rx.reset();
    w.status_text = std::string(kPassesLost);
    return;
  }
  w.pass_rx.reset();
  // The answer belongs to elements replaced in the meantime. pass_rx is already free, so
  // start_passes can launch the new computation in the same poll.
  if (answer->key != w.pass_key) return;
  if (answer->result)
    w.passes = std::move(*answer->result);
  else
    w.status_text = answer->result.error();
}

// 5. The pass computation's start.
void start_passes(MeteoWorkshop& w, const station::Station& profile, core::TimePoint now) {
  std::string key = pass_key(profile, now);
  // A key that changes during a computation waits: the result is taken first, then this test sees
  // the new key and starts again.
  if (key == w.pass_key || w.pass_rx) return;
  // Stored even when the conditions below prevent a computation, so the attempt is not repeated at
  // every frame but when the key next changes. Clearing the passes keeps the old list from being
  // shown for the new settings.
  w.pass_key = key;
  w.passes.clear();
  const auto position = tracking::locator_to_lat_lon(profile.locator);
  if (profile.meteo_orbital_data.empty() || !position || !w.pass_launcher) return;
  auto [tx, rx] = core::make_channel<MeteoPassResult>(1);
  // Set before the launch, so the computation already counts as pending when the launcher runs.
  w.pass_rx = std::move(rx);
  w.pass_launcher(std::move(tx), profile.meteo_orbital_data, std::move(key), static_cast<double>(profile.min_elevation),
                  position->first, position->second);
}

}  // namespace

void poll(MeteoWorkshop& workshop, ui::GuiContext& ctx, station::Station& profile) {
  poll(workshop, ctx, profile, core::now());
}

void poll(MeteoWorkshop& workshop, ui::GuiContext& ctx, station::Station& profile, core::TimePoint now) {
  // The takers run before start_passes, so a download or a computation that has just ended can
  // lead to a new computation in the same frame. upload_next follows take_decode for the same
  // reason: the first picture is ready at once.
  take_picker(workshop);
  take_decode(workshop, ctx);
  upload_next(workshop, ctx);
  take_download(workshop, profile);
  take_passes(workshop);
  start_passes(workshop, profile, now);
}

}  // namespace meteo
