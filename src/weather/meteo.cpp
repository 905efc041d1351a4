#include "weather/meteo.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "image/image_export.hpp"
#include "tracking/locator_frequency.hpp"

using namespace ui;

namespace meteo {

namespace fs = std::filesystem;

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void reset_status(meteor_lrpt::LrptStatus& status, std::string attempt) {
  status = meteor_lrpt::LrptStatus{};
  status.attempt = std::move(attempt);
}

}  // namespace

MeteoWorkshop new_workshop(const fs::path& data_root) {
  MeteoWorkshop w;
  w.meteo_folder = meteo_base_folder(data_root);
  return w;
}

// ---- Saving --------------------------------------------------------------------------------------

std::string product_slug(std::string_view title) {
  std::string out;
  for (const char32_t cp : core::decode_utf8(title)) out += cp < 0x80 && ascii_alnum(static_cast<char>(cp)) ? static_cast<char>(cp) : '_';
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::string clean_iq_path(std::string_view typed) {
  std::string_view s = core::trim(typed);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

std::string run_label(std::string_view typed) {
  const fs::path path(clean_iq_path(typed));
  const std::string stem = path.stem().string();
  if (stem.empty()) return "LRPT";
  return core::sanitize_utf8(stem);
}

fs::path meteo_base_folder(const fs::path& data_root) {
  // "a/SSTV/" names SSTV too: its parent is "a", not "a/SSTV".
  fs::path root = data_root;
  while (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  const fs::path parent = root.parent_path();
  return parent.empty() ? fs::path("Meteo") : parent / "Meteo";
}

std::string product_file_name(std::size_t number, std::string_view title) {
  return fmt::format("{:02}-{}.png", number, product_slug(title));
}

core::Status save_png(const sstv::RgbPicture& picture, const fs::path& path) {
  if (picture.rgb.size() != picture.width * picture.height * 3)
    return core::fail(std::string("Image incohérente : taille des pixels inattendue"));
  return image::save_image_by_extension(path, static_cast<int>(picture.width), static_cast<int>(picture.height),
                                               picture.rgb);
}

SaveOutcome save_products(const std::vector<meteor_lrpt::LrptImage>& products, const fs::path& base,
                          std::string_view label, core::TimePoint now) {
  const std::string stamp = core::format_time(core::to_local(now), "%Y%m%d-%H%M%S");
  const fs::path folder = base / fs::path(fmt::format("{}-{}", stamp, label));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return {std::nullopt, fmt::format(fmt::runtime(kNotSaved), core::errno_text(ec))};
  for (std::size_t i = 0; i < products.size(); ++i) {
    const auto written = save_png(products[i].picture, folder / product_file_name(i + 1, products[i].title));
    if (!written) return {std::nullopt, fmt::format(fmt::runtime(kNotSaved), written.error())};
  }
  return {folder, fmt::format(fmt::runtime(kSaved), products.size(), folder.string())};
}

// ---- Decoding ------------------------------------------------------------------------------------

std::vector<bool> attempts_for(MeteoModulation modulation) {
  switch (modulation) {
    case MeteoModulation::Oqpsk:
      return {true};
    case MeteoModulation::Qpsk:
      return {false};
    case MeteoModulation::Auto:
    default:
      return {true, false};
  }
}

std::string attempt_text(bool oqpsk, std::size_t k, std::size_t n) {
  return fmt::format("{} {}", oqpsk ? "OQPSK" : "QPSK", n >= 2 ? fmt::format("(essai {}/{})", k, n) : std::string());
}

std::string no_image_text(const meteor_lrpt::LrptDecoder& decoder) {
  return fmt::format(
      "Aucune image : {} trames valides, porteuse {}. Vérifier que l’enregistrement est un IQ centré sur 137,9 ou "
      "137,1 MHz pendant un passage.",
      decoder.frames_ok, decoder.code_locked ? "trouvée" : "non accrochée");
}

core::Result<std::vector<meteor_lrpt::LrptImage>> run_attempts(const DecodeRun& run, const std::vector<bool>& attempts,
                                                               const meteor_lrpt::SharedStatus& status, std::string& warning) {
  core::Result<std::vector<meteor_lrpt::LrptImage>> answer = core::fail(std::string(kNoAttempt));
  const std::size_t n = attempts.size();
  for (std::size_t k = 1; k <= n; ++k) {
    const bool oqpsk = attempts[k - 1];
    if (status) {
      std::lock_guard lock(status->mutex);
      reset_status(status->value, attempt_text(oqpsk, k, n));
    }
    auto decoded = run(oqpsk);
    if (!decoded) return core::fail(decoded.error());
    warning = decoded->read_error ? meteor_lrpt::read_warning(*decoded->read_error) : std::string();
    if (decoded->decoder.image_packets != 0) return meteor_lrpt::build_images(decoded->decoder);
    answer = core::fail(no_image_text(decoded->decoder) + warning);
  }
  return answer;
}

DecodeResult save_answer(std::vector<meteor_lrpt::LrptImage> products, const std::string& warning, const fs::path& base,
                         std::string_view label, core::TimePoint now) {
  SaveOutcome saved = save_products(products, base, label, now);
  return DecodeAnswer{std::move(products), std::move(saved.folder), saved.text + warning};
}

namespace {

DecodeResult decode_and_save(const std::string& path, const std::vector<bool>& attempts,
                             const meteor_lrpt::SharedStatus& status, const meteor_lrpt::StopFlag& stop,
                             const fs::path& base) {
  std::string warning;
  const DecodeRun run = [&](bool oqpsk) { return meteor_lrpt::decode_recording(path, oqpsk, status, stop); };
  auto products = run_attempts(run, attempts, status, warning);
  if (!products) return core::fail(products.error());
  return save_answer(std::move(*products), warning, base, run_label(path), core::now());
}

}  // namespace

void decode_thread(core::Sender<DecodeResult> sender, std::string path, std::vector<bool> attempts,
                   meteor_lrpt::SharedStatus status, meteor_lrpt::StopFlag stop, fs::path base,
                   ui::RepaintHandle repaint) {
  DecodeResult answer = core::fail(std::string(kNoAttempt));
  try {
    answer = decode_and_save(path, attempts, status, stop, base);
  } catch (const std::bad_alloc&) {
    answer = core::fail(std::string("Décodage : mémoire insuffisante"));
  } catch (const std::exception& e) {
    answer = core::fail(fmt::format("Décodage : erreur interne ({})", e.what()));
  } catch (...) {
    answer = core::fail(std::string("Décodage : erreur interne"));
  }
  (void)sender.send(std::move(answer));
  repaint.request_repaint();
}

bool can_decode(const MeteoWorkshop& workshop) {
  return !workshop.decode_rx && !core::trim(workshop.iq_path).empty();
}

void start_decode(MeteoWorkshop& workshop, const ui::RepaintHandle& repaint) {
  if (!can_decode(workshop)) return;
  std::string path = clean_iq_path(workshop.iq_path);
  auto attempts = attempts_for(workshop.modulation);
  auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = core::make_channel<DecodeResult>(1);
  const auto started = core::spawn_detached([tx = std::move(tx), path = std::move(path), attempts = std::move(attempts),
                                             status, stop, base = workshop.meteo_folder, repaint]() mutable {
    decode_thread(std::move(tx), std::move(path), std::move(attempts), std::move(status), std::move(stop),
                  std::move(base), repaint);
  });
  workshop.pictures.clear();
  workshop.pending_products.clear();
  workshop.output_folder.reset();
  workshop.status_text.clear();
  if (!started) {
    workshop.status_text = started.error();
    return;
  }
  workshop.decode_rx = std::move(rx);
  workshop.decode_status = std::move(status);
  workshop.stop_flag = std::move(stop);
}

void iq_file_picker(core::Sender<PickerAnswer> sender) {
  const file_dialog::Filter filter{"IQ WAV", {"*.wav"}};
  (void)sender.send(file_dialog::open_file("", std::span(&filter, 1)));
}

void start_picker(MeteoWorkshop& workshop) {
  if (workshop.picker_rx) return;
  auto [tx, rx] = core::make_channel<PickerAnswer>(1);
  const auto started = core::spawn_detached([tx = std::move(tx)]() mutable { iq_file_picker(std::move(tx)); });
  if (!started) {
    workshop.status_text = started.error();
    return;
  }
  workshop.picker_rx = std::move(rx);
}

// ---- The frame ------------------------------------------------------------------------------------

MeteoPicture make_picture(meteor_lrpt::LrptImage product, std::size_t index, ui::GuiContext& ctx) {
  MeteoPicture p{.title = std::move(product.title), .texture = {}, .picture = std::move(product.picture)};
  const std::size_t largest = static_cast<std::size_t>(std::max(1, ctx.textures().max_size()));
  const sstv::RgbPicture* shown = &p.picture;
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
  if (shown->empty() || shown->rgb.size() != shown->width * shown->height * 3) return p;
  const std::string name = fmt::format("meteo-{}", index);
  const ImTextureID id = ctx.textures().load_rgb(name, static_cast<int>(shown->width), static_cast<int>(shown->height),
                                                 shown->rgb.data(), true);
  p.texture = ui::GuiTexture(ctx.textures(), name, id);
  p.texture_width = static_cast<int>(shown->width);
  p.texture_height = static_cast<int>(shown->height);
  return p;
}

std::vector<MeteoPicture> make_pictures(const std::vector<meteor_lrpt::LrptImage>& products, ui::GuiContext& ctx) {
  std::vector<MeteoPicture> out;
  out.reserve(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) out.push_back(make_picture(products[i], i, ctx));
  return out;
}

bool has_pictures(const MeteoWorkshop& workshop) {
  return !workshop.pictures.empty() || !workshop.pending_products.empty();
}

std::string pass_key(const station::Station& profile, core::TimePoint now) {
  return fmt::format("{}|{}|{}|{}", profile.locator, profile.min_elevation, profile.meteo_orbital_data.size(),
                     core::format_time(core::to_utc(now), "%Y%m%d%H"));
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
  std::reverse(w.pending_products.begin(), w.pending_products.end());  // taken from the back
  w.selected_picture = 0;
}

// The next product's texture, one a frame.
void upload_next(MeteoWorkshop& w, ui::GuiContext& ctx) {
  if (w.pending_products.empty()) return;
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
  if (answer->key != w.pass_key) return;
  if (answer->result)
    w.passes = std::move(*answer->result);
  else
    w.status_text = answer->result.error();
}

// 5. The pass computation's start.
void start_passes(MeteoWorkshop& w, const station::Station& profile, core::TimePoint now) {
  std::string key = pass_key(profile, now);
  if (key == w.pass_key || w.pass_rx) return;
  w.pass_key = key;
  w.passes.clear();
  const auto position = tracking::locator_to_lat_lon(profile.locator);
  if (profile.meteo_orbital_data.empty() || !position || !w.pass_launcher) return;
  auto [tx, rx] = core::make_channel<MeteoPassResult>(1);
  w.pass_rx = std::move(rx);
  w.pass_launcher(std::move(tx), profile.meteo_orbital_data, std::move(key), static_cast<double>(profile.min_elevation),
                  position->first, position->second);
}

}  // namespace

void poll(MeteoWorkshop& workshop, ui::GuiContext& ctx, station::Station& profile) {
  poll(workshop, ctx, profile, core::now());
}

void poll(MeteoWorkshop& workshop, ui::GuiContext& ctx, station::Station& profile, core::TimePoint now) {
  take_picker(workshop);
  take_decode(workshop, ctx);
  upload_next(workshop, ctx);
  take_download(workshop, profile);
  take_passes(workshop);
  start_passes(workshop, profile, now);
}

}  // namespace meteo
