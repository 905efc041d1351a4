/*
 * Builds the audio of an SSTV transmission in memory and can store it as a WAV file. A picture is
 * resized to its mode, then written as a VIS header, line periods and a short closing tone by one
 * phase-continuous tone writer. Identification is appended afterwards to the same samples, first
 * as FSK tones and then as Morse. The WAV writer scales the samples to 16 bits in a temporary
 * file, which takes the final name only once it is completely written.
 */
#include "sstv/sstv_tx.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <numbers>

#include "core/file.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "sstv/fsk_id.hpp"

namespace sstv_tx {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Phase-continuous tone writer. Segment ends fall on the rounded exact running position, so
// segment lengths never drift from the ideal timing.
class ToneWriter {
 public:
  // The start position is counted in samples from the beginning of out. Appending to existing
  // audio therefore needs its current size here, otherwise tone() would find its target already
  // reached and write nothing.
  ToneWriter(std::vector<float>& out, std::uint32_t rate, double start_position)
      : out_(out), rate_(static_cast<double>(rate)), position_(start_position) {}

  void tone(double seconds, double hz) {
    // The exact position is kept as a fraction and only the segment's end is rounded. A Martin 1
    // pixel at 48000 Hz lasts 21.9648 samples: pixel 14 ends at 307.51, rounded to 308, and pixel
    // 15 at 329.47, rounded to 329, so pixel 15 gets 21 samples instead of 22. Rounding each
    // length separately would add an error with every pixel.
    position_ += seconds * rate_;
    const double target = std::round(position_);
    const std::size_t count = target > 0.0 ? static_cast<std::size_t>(target) : 0;
    const double step = TWO_PI * hz / rate_;
    double phase = phase_;
    while (out_.size() < count) {
      out_.push_back(static_cast<float>(TONE_AMPLITUDE * std::sin(phase)));
      phase += step;
      // Exactly the remainder by 2π; fmod runs only once per cycle.
      if (phase >= TWO_PI) phase = std::fmod(phase, TWO_PI);
    }
    // Keeping the phase lets the next tone continue the wave without a jump, which would be heard
    // as a click and spread the spectrum.
    phase_ = phase;
  }

 private:
  std::vector<float>& out_;
  double rate_;
  double position_;
  double phase_ = 0.0;
};

// Maps 0 to 1500 Hz, black, and 255 to 2300 Hz, white.
double level_hz(double v) { return 1500.0 + v * 800.0 / 255.0; }
double clamp255(double v) { return std::clamp(v, 0.0, 255.0); }

double luminance(const std::uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }
// The weights of each colour difference add up to zero, so any grey gives 128. Saturated colours
// can leave the byte range: pure red gives 255.5, which is why the scans clamp the result.
double red_difference(const std::uint8_t* p) { return 128.0 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2]; }
double blue_difference(const std::uint8_t* p) { return 128.0 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2]; }
double colour_difference(const std::uint8_t* p, int component) {
  return component == 1 ? red_difference(p) : blue_difference(p);
}

// The weights add up to one, so only floating-point rounding could lift white slightly above 255.
// The lower end needs no limit.
double luminance_hz(const std::uint8_t* p) { return level_hz(std::min(luminance(p), 255.0)); }

// Sends leader, break, leader and start bit, then seven data bits with the lowest first, a parity
// bit and a stop bit, 0.91 s in all. Code 44 is sent as 0011010; it has three ones, so the parity
// bit is also a one at 1100 Hz and makes the total even.
void vis_header(ToneWriter& w, std::uint8_t vis) {
  w.tone(0.300, 1900.0);
  w.tone(0.010, 1200.0);
  w.tone(0.300, 1900.0);
  w.tone(0.030, 1200.0);
  int ones = 0;
  for (int bit = 0; bit < 7; ++bit) {
    const bool one = (vis >> bit) & 1;
    ones += one;
    w.tone(0.030, one ? 1100.0 : 1300.0);
  }
  w.tone(0.030, ones % 2 ? 1100.0 : 1300.0);
  w.tone(0.030, 1200.0);
}

// The values are the byte offsets inside an RGB pixel, and colour_scan indexes with them directly.
enum class Channel { Red = 0, Green = 1, Blue = 2 };

void colour_scan(ToneWriter& w, const sstv::RgbPicture& pic, std::size_t row, Channel ch, double pixel_seconds) {
  for (std::size_t x = 0; x < pic.width; ++x) w.tone(pixel_seconds, level_hz(pic.pixel(x, row)[static_cast<int>(ch)]));
}

void luminance_scan(ToneWriter& w, const sstv::RgbPicture& pic, std::size_t row, double pixel_seconds) {
  for (std::size_t x = 0; x < pic.width; ++x) w.tone(pixel_seconds, luminance_hz(pic.pixel(x, row)));
}

void pair_difference_scan(ToneWriter& w, const sstv::RgbPicture& pic, std::size_t row, int component,
                          double pixel_seconds) {
  for (std::size_t x = 0; x < pic.width; ++x)
    w.tone(pixel_seconds, level_hz(clamp255(pixel_pair_average(pic, x, row, component))));
}

void row_difference_scan(ToneWriter& w, const sstv::RgbPicture& pic, std::size_t row, int component,
                         double pixel_seconds) {
  for (std::size_t x = 0; x < pic.width; ++x)
    w.tone(pixel_seconds, level_hz(clamp255(colour_difference(pic.pixel(x, row), component))));
}

// Writes line period k, whose order of segments depends on the family. The picture must already
// have the mode's size, because the scans take their pixel count from the picture but their pixel
// time from the mode's width.
void line_period(ToneWriter& w, const sstv::RgbPicture& pic, const sstv_modes::SstvMode& mode, std::size_t k) {
  using namespace sstv_modes;
  const double width = static_cast<double>(mode.width);
  const double pixel = mode.scan_seconds / width;
  switch (mode.family) {
    case ModeFamily::Pd:
      w.tone(PD_SYNC, SYNC_HZ);
      w.tone(PD_PORCH, BLACK_HZ);
      // One Pd period carries two rows that share their colour: period 3 sends the luminance of
      // row 6, both differences averaged over rows 6 and 7, then the luminance of row 7. The Pd
      // heights in the mode table are even, so row 2k + 1 exists.
      luminance_scan(w, pic, 2 * k, pixel);
      pair_difference_scan(w, pic, 2 * k, 1, pixel);
      pair_difference_scan(w, pic, 2 * k, 2, pixel);
      luminance_scan(w, pic, 2 * k + 1, pixel);
      break;
    case ModeFamily::Martin:
      w.tone(MARTIN_SYNC, SYNC_HZ);
      w.tone(MARTIN_SEPARATOR, BLACK_HZ);
      colour_scan(w, pic, k, Channel::Green, pixel);
      w.tone(MARTIN_SEPARATOR, BLACK_HZ);
      colour_scan(w, pic, k, Channel::Blue, pixel);
      w.tone(MARTIN_SEPARATOR, BLACK_HZ);
      colour_scan(w, pic, k, Channel::Red, pixel);
      w.tone(MARTIN_SEPARATOR, BLACK_HZ);
      break;
    case ModeFamily::Scottie:
      // The sync pulse sits between blue and red rather than at the start of the period. This is
      // why generate() sends one extra sync before the first Scottie line.
      w.tone(SCOTTIE_SEPARATOR, BLACK_HZ);
      colour_scan(w, pic, k, Channel::Green, pixel);
      w.tone(SCOTTIE_SEPARATOR, BLACK_HZ);
      colour_scan(w, pic, k, Channel::Blue, pixel);
      w.tone(SCOTTIE_SYNC, SYNC_HZ);
      w.tone(SCOTTIE_SEPARATOR, BLACK_HZ);
      colour_scan(w, pic, k, Channel::Red, pixel);
      break;
    case ModeFamily::Robot36: {
      // Each row carries only one colour difference, averaged over its pair of rows. Row 4 sends
      // the red difference and row 5 the blue one, both from rows 4 and 5, and the separator
      // frequency tells the receiver which one follows.
      const bool odd = k % 2 == 1;
      w.tone(ROBOT_SYNC, SYNC_HZ);
      w.tone(ROBOT_PORCH, BLACK_HZ);
      luminance_scan(w, pic, k, ROBOT36_Y_SCAN / width);
      w.tone(ROBOT_SEPARATOR, odd ? WHITE_HZ : BLACK_HZ);
      w.tone(ROBOT_CHROMA_PORCH, ROBOT_CHROMA_PORCH_HZ);
      pair_difference_scan(w, pic, k, odd ? 2 : 1, ROBOT36_C_SCAN / width);
      break;
    }
    case ModeFamily::Robot72:
      w.tone(ROBOT_SYNC, SYNC_HZ);
      w.tone(ROBOT_PORCH, BLACK_HZ);
      luminance_scan(w, pic, k, ROBOT72_Y_SCAN / width);
      w.tone(ROBOT_SEPARATOR, BLACK_HZ);
      w.tone(ROBOT_CHROMA_PORCH, ROBOT_CHROMA_PORCH_HZ);
      // Both differences come from this row alone, unlike Robot 36, and each has its own separator
      // and porch.
      row_difference_scan(w, pic, k, 1, ROBOT72_C_SCAN / width);
      w.tone(ROBOT_SEPARATOR, WHITE_HZ);
      w.tone(ROBOT_CHROMA_PORCH, ROBOT_CHROMA_PORCH_HZ);
      row_difference_scan(w, pic, k, 2, ROBOT72_C_SCAN / width);
      break;
    case ModeFamily::Wraase:
      w.tone(WRAASE_SYNC, SYNC_HZ);
      w.tone(WRAASE_PORCH, BLACK_HZ);
      colour_scan(w, pic, k, Channel::Red, pixel);
      colour_scan(w, pic, k, Channel::Green, pixel);
      colour_scan(w, pic, k, Channel::Blue, pixel);
      break;
  }
}

// Morse codes of the 43 sendable characters.
const char* morse_code(char32_t c) {
  // Letters are expected in upper case, so callers convert the text first.
  if (c >= U'A' && c <= U'Z') {
    static constexpr std::array<const char*, 26> letters{
        ".-", "-...", "-.-.", "-..",  ".",   "..-.", "--.", "....", "..",   ".---", "-.-",  ".-..", "--",
        "-.", "---",  ".--.", "--.-", ".-.", "...",  "-",   "..-",  "...-", ".--",  "-..-", "-.--", "--.."};
    return letters[c - U'A'];
  }
  if (c >= U'0' && c <= U'9') {
    static constexpr std::array<const char*, 10> digits{"-----", ".----", "..---", "...--", "....-",
                                                        ".....", "-....", "--...", "---..", "----."};
    return digits[c - U'0'];
  }
  switch (c) {
    case U'+': return ".-.-.";
    case U',': return "--..--";
    case U'-': return "-....-";
    case U'.': return ".-.-.-";
    case U'/': return "-..-.";
    case U'=': return "-...-";
    case U'?': return "..--..";
    // No code exists for this character; cw_elements leaves it out.
    default: return nullptr;
  }
}

void append_silence(std::vector<float>& out, double count) {
  out.insert(out.end(), static_cast<std::size_t>(count), 0.0f);
}

}  // namespace

double pixel_pair_average(const sstv::RgbPicture& picture, std::size_t column, std::size_t row, int component) {
  // Clearing and setting the lowest bit selects the pair that contains row: 4 and 5 both give rows
  // 4 and 5. The picture must therefore contain row | 1, which an even height ensures.
  const double a = colour_difference(picture.pixel(column, row & ~std::size_t{1}), component);
  const double b = colour_difference(picture.pixel(column, row | 1), component);
  return 0.5 * a + 0.5 * b;
}

core::Result<TxSignal> generate(const sstv::RgbPicture& picture, const sstv_modes::SstvMode& mode, std::uint32_t rate,
                                const std::atomic<bool>& cancel) {
  // The byte count is checked as well as the dimensions, because the pixel data is a separate
  // vector that could be shorter than they claim.
  if (rate < 8000 || rate > 96000 || picture.empty() || picture.rgb.size() < picture.width * picture.height * 3)
    return core::fail("Image ou fréquence audio TX invalide");

  sstv::RgbPicture pic = sstv::resize_triangle(picture, mode.width, mode.height);

  const std::size_t periods = sstv_modes::line_period_count(mode);
  double picture_seconds = static_cast<double>(mode.height) * sstv_modes::line_period_seconds(mode);
  // A Pd period covers two rows, so multiplying by the height counts each period twice.
  if (mode.family == sstv_modes::ModeFamily::Pd) picture_seconds /= 2.0;
  auto samples = std::make_shared<std::vector<float>>();
  // The two extra seconds cover the 0.91 s header, the Scottie start sync and the 0.1 s closing
  // tone, so the vector need not grow while it is filled.
  samples->reserve(static_cast<std::size_t>((picture_seconds + 2.0) * rate));

  ToneWriter w(*samples, rate, 0.0);
  vis_header(w, mode.vis);
  if (mode.family == sstv_modes::ModeFamily::Scottie) w.tone(sstv_modes::SCOTTIE_START_SYNC, sstv_modes::SYNC_HZ);
  for (std::size_t k = 0; k < periods; ++k) {
    // Cancelling is tested once per line period. Relaxed ordering is enough because no other data
    // is read on the strength of this flag.
    if (cancel.load(std::memory_order_relaxed)) return core::fail("Préparation annulée");
    line_period(w, pic, mode, k);
  }
  w.tone(0.100, sstv_modes::BLACK_HZ);

  TxSignal signal;
  // The signal keeps the resized picture, the one actually sent, not the caller's original.
  signal.picture = std::move(pic);
  signal.mode = mode;
  signal.samples = std::move(samples);
  signal.rate = rate;
  signal.looped = false;
  return signal;
}

std::vector<CwElement> cw_elements(std::string_view text) {
  std::vector<CwElement> elements;
  const std::u32string upper = core::decode_utf8(text_case::to_upper(text));
  bool first_word = true;
  std::size_t i = 0;
  while (i < upper.size()) {
    while (i < upper.size() && core::is_unicode_space(upper[i])) ++i;
    if (i == upper.size()) break;
    // Gaps are placed before a word, character or mark, not after it, so the list never ends in
    // silence. "A" gives tone 1, gap 1, tone 3, and "E T" gives tone 1, gap 7, tone 3.
    if (!first_word) elements.push_back({false, 7});
    first_word = false;
    bool first_char = true;
    for (; i < upper.size() && !core::is_unicode_space(upper[i]); ++i) {
      const char* code = morse_code(upper[i]);
      // Skipping before the gap is added means an unsendable character leaves no extra pause.
      if (!code) continue;
      if (!first_char) elements.push_back({false, 3});
      first_char = false;
      for (const char* s = code; *s; ++s) {
        if (s != code) elements.push_back({false, 1});
        elements.push_back({true, *s == '-' ? 3u : 1u});
      }
    }
  }
  return elements;
}

void append_samples(std::vector<float>& out, std::span<const float> more) {
  out.insert(out.end(), more.begin(), more.end());
}

void append_identification(TxSignal& signal, const TxIdentification& id) {
  // Morse text above the length limit is left out completely rather than shortened.
  const bool cw = id.cw_text && core::char_count(*id.cw_text) <= MAX_CW_CHARS;
  if (!id.fsk_callsign && !cw) return;
  // The samples may be shared with another holder of the pointer. In that case a private copy is
  // extended, since growing the common vector could move its storage while the other side reads
  // it.
  if (!signal.samples)
    signal.samples = std::make_shared<std::vector<float>>();
  else if (signal.samples.use_count() > 1)
    signal.samples = std::make_shared<std::vector<float>>(*signal.samples);
  std::vector<float>& out = *signal.samples;
  const std::uint32_t rate = signal.rate;
  const double r = static_cast<double>(rate);

  if (id.fsk_callsign) {
    // A callsign that gives no tones is skipped, and Morse can still follow.
    if (const auto tones = fsk_id::encode_callsign(*id.fsk_callsign)) {
      ToneWriter w(out, rate, static_cast<double>(out.size()));
      for (const double f : *tones) w.tone(fsk_id::BIT_SECONDS, f);
      w.tone(fsk_id::TAIL_SECONDS, fsk_id::MARK_HZ);
    }
  }

  if (cw) {
    append_silence(out, 0.4 * r);
    // A Morse unit lasts 1.2 s divided by the speed in words per minute, so 20 gives 60 ms. The
    // lower limit of 1 prevents a division by zero.
    const double unit = 1.2 / std::max<std::uint32_t>(id.cw_wpm, 1);
    // Ramp length of 5 ms, or 240 samples at 48000 Hz. If it came out as 0, neither ramp branch
    // below would be taken, so nothing is divided by it.
    const auto edge = static_cast<std::size_t>(0.005 * r);
    const double step = TWO_PI * id.cw_tone_hz / r;
    std::vector<float> cw;
    double psi = 0.0;
    for (const CwElement& e : cw_elements(*id.cw_text)) {
      const auto length = static_cast<std::size_t>((e.units * unit) * r);
      for (std::size_t j = 0; j < length; ++j) {
        // The phase also advances through gaps, so all elements are cut from one continuous tone.
        psi = std::fmod(psi + step, TWO_PI);
        double a = 0.0;
        if (e.tone) {
          // A raised cosine lifts the level from 0 at the first sample through one half at edge /
          // 2 to full level, and the next branch mirrors it at the end. Switching the tone
          // abruptly would cause key clicks.
          if (j < edge)
            a = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(j) / static_cast<double>(edge));
          else if (j + edge > length)
            a = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(length - j) / static_cast<double>(edge));
          else
            a = 1.0;
        }
        // Gaps pass through the same line with a level of 0, which writes silence of the right
        // length.
        cw.push_back(static_cast<float>(std::sin(psi) * a * CW_AMPLITUDE));
      }
    }
    append_samples(out, cw);
    append_silence(out, 0.1 * r);
  }
}

std::shared_ptr<TxSignal> tune_signal() {
  auto signal = std::make_shared<TxSignal>();
  signal->picture = sstv::RgbPicture::filled(1, 1, 0, 0, 0);
  signal->label = "Tune 1750 Hz";
  signal->mode = sstv_modes::MODES[0];
  // Exactly one second at 48000 Hz. A tone of a whole number of hertz completes whole cycles in
  // it, so the looped signal joins its own start without a phase jump.
  auto samples = std::make_shared<std::vector<float>>(48000);
  for (std::size_t n = 0; n < samples->size(); ++n)
    (*samples)[n] = static_cast<float>(TONE_AMPLITUDE * std::sin(TWO_PI * TUNE_HZ * static_cast<double>(n) / 48000.0));
  signal->samples = std::move(samples);
  signal->rate = 48000;
  signal->looped = true;
  return signal;
}

namespace {

std::int16_t pcm16(float s, float level) {
  // Full scale maps to 32767: a sample of 0.5 at level 0.8 becomes 13107.
  const float v = std::round(s * level * 32767.0f);
  // The negated comparison is also true for NaN, so both NaN and values that are too low are
  // settled here, before a cast that would be undefined for them.
  if (!(v >= -32768.0f)) return v != v ? 0 : -32768;  // NaN gives silence
  if (v > 32767.0f) return 32767;
  return static_cast<std::int16_t>(v);
}

// Moves the finished temporary file to `path` without ever replacing an existing file.
int move_into_place(const std::filesystem::path& tmp, const std::filesystem::path& path) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes mean that the file system or the kernel lacks the no-replace rename. Any other
  // error, such as an existing target, is final and goes back to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the no-replace rename: a hard link fails just the same on an existing name.
  if (::link(tmp.c_str(), path.c_str()) != 0) return errno;
  ::unlink(tmp.c_str());
  return 0;
}

}  // namespace

core::Status write_wav(const std::filesystem::path& path, const TxSignal& signal, float level) {
  // Comparisons with NaN are false, so the range test alone would let it through.
  if (!std::isfinite(level) || level < 0.01f || level > 1.0f) return core::fail("Niveau TX invalide");

  // The create-new rule: an existing file is refused before anything is written.
  if (::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) return core::fail(core::errno_text(EEXIST));
  // The temporary file lies beside the target so that the final rename or link stays within one
  // file system.
  const auto tmp = core::temp_path_beside(path);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return core::fail(core::errno_text(errno));
  // For failures while fd is still open. Callers build the error text before the call, so closing
  // and unlinking cannot change the errno it came from.
  auto abandon = [&](std::string text) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return core::fail(std::move(text));
  };

  SF_INFO info{};
  info.samplerate = static_cast<int>(signal.rate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // SF_FALSE leaves the descriptor open when libsndfile closes its handle, which the fsync and
  // close below depend on.
  SNDFILE* sf = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!sf) return abandon(sf_strerror(nullptr));

  static constexpr std::size_t BUFFER_BYTES = 8192;
  std::array<std::int16_t, BUFFER_BYTES / sizeof(std::int16_t)> buffer;
  // Stands in for a missing sample vector, which then gives a valid WAV without samples.
  const std::vector<float> empty;
  const std::vector<float>& samples = signal.samples ? *signal.samples : empty;
  std::size_t done = 0;
  while (done < samples.size()) {
    const std::size_t n = std::min(buffer.size(), samples.size() - done);
    for (std::size_t i = 0; i < n; ++i) buffer[i] = pcm16(samples[done + i], level);
    if (sf_write_short(sf, buffer.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
      // The text is copied before sf_close releases the handle it was asked from.
      std::string text = sf_strerror(sf);
      sf_close(sf);
      return abandon(std::move(text));
    }
    done += n;
  }
  sf_write_sync(sf);
  if (const int err = sf_error(sf); err != SF_ERR_NO_ERROR) {
    std::string text = sf_error_number(err);
    sf_close(sf);
    return abandon(std::move(text));
  }
  // Closing comes before fsync because libsndfile may still write header data at this point. The
  // handle is gone afterwards, so the text is looked up by number.
  if (const int err = sf_close(sf); err != 0) return abandon(sf_error_number(err));
  // The data must reach the disk before the file gets its final name, otherwise a crash could
  // leave that name on an incomplete recording.
  if (::fsync(fd) != 0) return abandon(core::errno_text(errno));
  // The descriptor must not be closed a second time after a failed close, so this branch removes
  // the file itself instead of calling abandon.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return core::fail(core::errno_text(err));
  }
  // The target may have appeared since the check at the start. The move then fails without
  // touching it, and the temporary file is removed.
  if (const int err = move_into_place(tmp, path); err != 0) {
    ::unlink(tmp.c_str());
    return core::fail(core::errno_text(err));
  }
  return {};
}

}  // namespace sstv_tx
