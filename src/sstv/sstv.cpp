// The SSTV receive decoder. Sections:
//   Construction and per-sample work   create, process, the tone classes, the VIS start
//   Picture start and end              start_picture, finish_picture, manual start, sample loss
//   Sync pulses                        mode recognition from sync rhythm, accept_sync, clock
//   Picture in progress                track_picture: line buffer, slant store, timer lines
//   Slant correction                   redraw_slant: robust line fit over the sync epoch
#include "sstv/sstv.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace sstv {

namespace {

using vis::round_count;

// Lowest mean of evidence_1200 per sample at which track_picture counts a sync as heard although
// no pulse was measured.
constexpr double tone_floor = 0.12;

// a − b for positions, as a signed number of samples.
double signed_diff(std::uint64_t a, std::uint64_t b) {
  // Positions are unsigned, so the smaller is taken from the larger and the sign is added
  // afterwards: 5 and 8 give −(8 − 5) = −3, not a wrapped huge number.
  return a >= b ? static_cast<double>(a - b) : -static_cast<double>(b - a);
}

std::uint64_t ceil_count(double x) {
  // The negated test also turns NaN into 0.
  if (!(x > 0.0)) return 0;
  return round_count(std::ceil(x));
}

bool same_mode(const SstvMode& a, const SstvMode& b) {
  return a.vis == b.vis && a.scan_seconds == b.scan_seconds && std::string_view(a.name) == b.name &&
         a.width == b.width && a.height == b.height && a.family == b.family;
}

// The band is wide: a 9 ms sync accepts 4.95 to 13.05 ms, a 4.862 ms sync about 2.67 to 7.05 ms.
// The bands overlap, so length alone cannot tell modes apart and on_sync_pulse also checks the
// rhythm.
bool pulse_fits(double d, double ls) { return d >= 0.55 * ls && d <= 1.45 * ls; }

}  // namespace

RxPicture RxPicture::waiting() {
  RxPicture p;
  p.width = 640;
  p.height = 496;
  p.rgb.assign(p.width * p.height * 3, 0);
  p.status = "En attente d’un en-tête VIS SSTV";
  return p;
}

// Sync positions in the tracker mark the end of the pulse, and after_sync counts from there.
// Except for Scottie, the period is sync_length plus after_sync; in Scottie two of the three scans
// come before the sync, so after_sync covers just one.
LineTiming line_timing(const SstvMode& mode) {
  const double s = mode.scan_seconds;
  switch (mode.family) {
    case ModeFamily::Pd: return {0.020, 4 * s + 0.00208, 4 * s + 0.00208 + 0.020};
    case ModeFamily::Martin: return {0.004862, 3 * s + 0.002288, 3 * s + 0.002288 + 0.004862};
    case ModeFamily::Scottie: return {0.009, s + 0.0015, 3 * s + 0.0045 + 0.009};
    case ModeFamily::Robot36: return {0.009, 0.141, 0.150};
    case ModeFamily::Robot72: return {0.009, 0.291, 0.300};
    case ModeFamily::Wraase: return {0.0055225, 3 * s + 0.0005, 3 * s + 0.0005 + 0.0055225};
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Construction and per-sample work

core::Result<SstvDecoder> SstvDecoder::create(std::uint32_t nominal_rate, double clock_correction_ppm, bool auto_clock,
                                              std::optional<SstvMode> forced_mode) {
  if (nominal_rate < 8000 || nominal_rate > 192000 || !std::isfinite(clock_correction_ppm) ||
      std::fabs(clock_correction_ppm) > 5000.0)
    return core::fail("Fréquence audio ou correction d’horloge invalide");
  SstvDecoder d;
  d.nominal_rate = nominal_rate;
  // 48000 with +100 ppm gives 48004.8. Durations and line timing start from this corrected rate,
  // while nominal_rate stays the base for the measured clock_ppm.
  d.rate = static_cast<double>(nominal_rate) * (1.0 + clock_correction_ppm * 1e-6);
  d.vis_detector = vis::build_vis_filter(d.rate);
  d.sync_detector = vis::build_detector(d.rate, 0.0);
  d.demodulator = vis::build_smoothing_window(d.rate, 0.0);
  d.picture = RxPicture::waiting();
  d.picture.sample_rate = nominal_rate;
  d.forced_mode = forced_mode;
  d.auto_clock = auto_clock;
  d.auto_slant = true;
  // One-pole smoothing with a 0.4 ms time constant: at 48000 that is 19.2 samples, a step of about
  // 0.051 per sample.
  d.smoothing_ = 1.0 - std::exp(-1.0 / (d.rate * 0.0004));
  return d;
}

void SstvDecoder::process(std::span<const float> samples) {
  for (float x : samples) process_sample(x);
}

void SstvDecoder::process_sample(float x) {
  // A single NaN would stay in smoothed_frequency through every later update.
  if (!std::isfinite(x)) x = 0.0f;
  sync_tone_present = sync_detector.process(x);
  // A received code replaces both the sync detector and the demodulator, so this same sample
  // already goes through the new demodulator below. The counter has not moved yet, so the picture
  // starts at the previous position.
  if (auto code = vis_detector.process(x)) on_vis_code(*code);
  const auto out = demodulator.process(x);
  counter += 1;
  smoothed_frequency += smoothing_ * (static_cast<double>(out.frequency) - smoothed_frequency);
  ToneClass cls = ToneClass::None;
  if (sync_tone_present)
    cls = ToneClass::Sync;
  else if (std::fabs(smoothed_frequency - 1900.0) < 55.0)
    cls = ToneClass::Leader;
  if (cls != tone_class) {
    // The pulse is reported when its run ends, before run_start is overwritten, because the length
    // comes from it: 432 samples at 48000 are 9 ms.
    if (tone_class == ToneClass::Sync) on_sync_pulse(signed_diff(counter, run_start) / rate);
    run_start = counter;
    tone_class = cls;
  }
  // Runs after the pulse handling, so a pulse ending on this sample is accepted before
  // track_picture can declare the sync missed.
  if (tracker) track_picture(*this, out.product);
}

void SstvDecoder::on_vis_code(std::uint8_t code) {
  // A forced mode wins over whatever code arrives, even an unknown one.
  std::optional<SstvMode> mode = forced_mode ? forced_mode : sstv_modes::mode_by_vis(code);
  if (!mode) {
    if (!tracker) picture.status = fmt::format("VIS {} reçu : mode non pris en charge", code);
    return;
  }
  // Must come before start_picture, which overwrites the picture that finish_picture may still
  // have to keep.
  finish_picture(*this);
  // Set before the detectors are rebuilt and before start_picture, which copies it into
  // tuning_offset_hz.
  offset_in_use = vis_detector.confirmed_offset;
  demodulator = vis::build_smoothing_window(rate, offset_in_use);
  sync_detector = vis::build_detector(rate, offset_in_use);
  start_picture(*this, *mode, fmt::format("{} • VIS {} reçu • attente de synchronisation", mode->name, code));
  // Counts the first line sync from here, as it may follow the VIS with no change of tone. If this
  // sample has no sync tone, the run ends at one sample, too short to fit any mode.
  tone_class = ToneClass::Sync;
  run_start = counter;
  if (mode->family != ModeFamily::Scottie)
    tracker->expected_first_sync = counter + round_count(rate * tracker->timing.sync_length);
}

// ---------------------------------------------------------------------------------------------
// Picture start and end

void start_picture(SstvDecoder& d, const SstvMode& mode, std::string status) {
  // Pulses from before this picture must not count towards recognising the next mode.
  d.sync_history.clear();
  LineTracker t;
  t.mode = mode;
  t.timing = line_timing(mode);
  t.start = d.counter;
  t.reference = d.counter;
  // Scottie needs the two scans before its first sync, so buffering starts at once. Other families
  // wait for a sync or for expected_first_sync.
  t.has_reference = mode.family == ModeFamily::Scottie;
  t.timing_rate = d.rate;
  // Keeps the slant store near 16000 entries per second or more where the rate allows: 48000 gives
  // 3, 44100 gives 2, 8000 gives 1.
  t.decimation = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(d.rate / 16000.0)));
  d.tracker = std::move(t);

  RxPicture& p = d.picture;
  p.clock_ppm.reset();
  p.mode_name = mode.name;
  p.width = mode.width;
  p.height = mode.height;
  p.rgb.assign(p.width * p.height * 3, 0);
  p.status = std::move(status);
  p.sync_offsets.clear();
  p.lines = 0;
  p.estimated_syncs = 0;
  p.timed_syncs = 0;
  p.tuning_offset_hz = d.offset_in_use;
  p.sample_rate = d.nominal_rate;
  p.complete = false;
  p.revision += 1;
}

// Ends the picture in progress and keeps it only if at least a fifth of its lines arrived: of 256
// lines, 52 are enough and 51 are not. A completed picture has no tracker left, so it is not
// stored twice.
void finish_picture(SstvDecoder& d) {
  if (!d.tracker) return;
  d.tracker.reset();
  RxPicture& p = d.picture;
  if (p.lines * 5 >= p.height) {
    p.status = fmt::format("{} interrompue à {} / {} lignes", p.mode_name, p.lines, p.height);
    d.finished.push_back(p.clone());
  }
}

// Does nothing without a forced mode. No first sync position is set, so the first pulse of fitting
// length starts the lock, and track_picture gives up after three line periods without one.
void start_manually(SstvDecoder& d) {
  if (!d.forced_mode) return;
  d.tone_class = ToneClass::None;
  d.run_start = d.counter;
  const SstvMode mode = *d.forced_mode;
  start_picture(d, mode, fmt::format("{} • démarrage manuel • recherche de synchronisation", mode.name));
}

// Positions count samples, so a gap makes every stored reference useless and all tracking state is
// dropped. The counter runs on, and the partial picture stays visible but is not added to
// finished.
void reset_after_sample_loss(SstvDecoder& d) {
  d.vis_detector = vis::build_vis_filter(d.rate);
  d.sync_detector = vis::build_detector(d.rate, 0.0);
  d.demodulator = vis::build_smoothing_window(d.rate, 0.0);
  d.offset_in_use = 0.0;
  d.tracker.reset();
  d.sync_history.clear();
  d.tone_class = ToneClass::None;
  d.smoothed_frequency = 0.0;
  d.run_start = d.counter;
  d.picture.complete = false;
  d.picture.status = "Perte d’échantillons : image interrompue, attente du prochain VIS";
  d.picture.revision += 1;
}

// ---------------------------------------------------------------------------------------------
// Sync pulses

void SstvDecoder::on_sync_pulse(double duration) {
  const std::uint64_t c = counter;
  const std::uint64_t lag = round_count(rate * 0.0014);
  // The end of a pulse is noticed about 1.4 ms late, 67 samples at 48000. The position is moved
  // back by that much here, and track_picture adds the same lag when it waits for a pulse.
  const std::uint64_t pulse = c >= lag ? c - lag : 0;

  // Recognition without VIS runs only with no picture in progress or after six syncs in a row
  // without a measured pulse, so a well-tracked picture cannot be replaced by a chance rhythm.
  if ((!tracker || tracker->misses >= 6) && duration >= 0.003 && duration <= 0.03) {
    sync_history.emplace_back(c, duration);
    while (!sync_history.empty() && signed_diff(c, sync_history.front().first) > 6.0 * rate) sync_history.pop_front();

    std::optional<SstvMode> best;
    long best_score = 0;
    // Walks back from the newest pulse and counts those that lie whole periods apart. A mode with
    // half the true period collects a missing sync at each step, one with double the period
    // collects strays, so both score low. On equal scores the earlier mode in MODES stays.
    auto consider = [&](const SstvMode& m) {
      const LineTiming lt = line_timing(m);
      if (!pulse_fits(duration, lt.sync_length)) return;
      const double period = lt.period * rate;
      long matched = 1, missing = 0, stray = 0;
      std::uint64_t ref = c;
      // Starts at the pulse before the newest, which is already counted in matched.
      for (std::size_t i = sync_history.size() - 1; i-- > 0;) {
        const auto [pos, dur] = sync_history[i];
        const double delta = signed_diff(ref, pos);
        if (delta > 4.0 * period) break;
        if (!pulse_fits(dur, lt.sync_length)) continue;
        const double k = std::round(delta / period);
        // The tolerance grows with distance. With a 0.15 s period at 48000 (7200 samples), a delta
        // of 14450 gives k = 2 and an error of 50, within 72 + 28.8, so it matches with one sync
        // missing.
        if (k >= 1.0 && std::fabs(delta - k * period) <= 0.0015 * rate + 0.002 * k * period) {
          ++matched;
          missing += static_cast<long>(k) - 1;
          // Measuring on from the matched pulse keeps small period errors from adding up over the
          // history.
          ref = pos;
        } else {
          ++stray;
        }
      }
      const long score = matched - stray - missing;
      // Five matches with one gap score 4 and pass; one gap and one stray score 3 and fail.
      if (matched >= 5 && missing < 3 && score >= 4 && (!best || score > best_score)) {
        best = m;
        best_score = score;
      }
    };
    if (forced_mode)
      consider(*forced_mode);
    else
      for (const SstvMode& m : sstv_modes::MODES) consider(m);

    if (best) {
      // The same mode found again keeps its picture and only resynchronises; another mode starts a
      // new one.
      if (tracker && same_mode(tracker->mode, *best)) {
        accept_sync(*this, pulse, c, true, true);
        sync_history.clear();
      } else {
        finish_picture(*this);
        start_picture(*this, *best, fmt::format("{} • reconnu sans VIS par ses synchros", best->name));
        if (best->family != ModeFamily::Scottie) {
          tracker->has_reference = true;
          tracker->reference = pulse;
          accept_sync(*this, pulse, c, true, true);
        }
      }
    }
  }

  if (!tracker) return;
  LineTracker& t = *tracker;
  if (t.has_reference && t.locked) {
    // Once locked, pulses away from the predicted position are ignored. This also turns away a
    // pulse just accepted above, since the prediction has then moved on by one period.
    const double predicted =
        static_cast<double>(t.reference) + static_cast<double>(round_count(t.timing.period * t.timing_rate));
    if (std::fabs(predicted - static_cast<double>(pulse)) > sync_search_window(t) * t.timing_rate) return;
  }
  if (pulse_fits(duration, t.timing.sync_length)) accept_sync(*this, pulse, c, true, true);
}

// Half-width in seconds of the search around a predicted sync. Misses come first and widen it: 35,
// 45, then 55 ms, capped at 22 % of the period (33 ms for 0.15 s). A settled lock narrows it to 4
// ms; a new one gets 8 % of the period, at most 15 ms.
double sync_search_window(const LineTracker& t) {
  const double period = t.timing.period;
  if (t.misses > 0)
    return std::min(0.025 + 0.01 * static_cast<double>(std::min<std::uint64_t>(t.misses, 3)), 0.22 * period);
  if (t.locked_syncs > 3) return 0.004;
  return std::min(0.08 * period, 0.015);
}

void accept_sync(SstvDecoder& d, std::uint64_t q, std::uint64_t now, bool evidence, bool measured) {
  if (!d.tracker) return;
  accept_sync(*d.tracker, d.picture, {.auto_clock = d.auto_clock, .nominal_rate = d.nominal_rate}, q, now, evidence,
              measured);
}

// Takes q as the end of a sync and makes it the new reference. Both flags set mean a measured
// pulse; evidence alone means the tone was heard at the predicted time; neither means a pure
// estimate. Earlier buffer content is dropped, and the next row may be decoded.
void accept_sync(LineTracker& t, RxPicture& pic, const ClockSetting& clock, std::uint64_t q, std::uint64_t now,
                 bool evidence, bool measured) {
  const double tr = t.timing_rate;
  const SstvMode& mode = t.mode;

  if (t.locked && t.has_reference) {
    const std::uint64_t predicted = t.reference + round_count(t.timing.period * tr);
    const double off = signed_diff(q, predicted);
    // After misses, a pulse more than 4 ms off shows that the rhythm has jumped. The lock starts
    // afresh, and the new epoch keeps redraw_slant from fitting one line through rows on both
    // sides of the jump.
    if (measured && t.misses > 0 && std::fabs(off) > 0.004 * tr) {
      t.locked = false;
      t.locked_syncs = 0;
      t.sync_epoch += 1;
    }
    pic.sync_offsets.push_back({measured, measured ? static_cast<float>(off * 1000.0 / tr) : 0.0f});
    if (pic.sync_offsets.size() > max_sync_offsets) pic.sync_offsets.erase(pic.sync_offsets.begin());
  }

  // Number of buffered products before q: with 7300 buffered and now 67 past q, 7233 belong to the
  // old line and 67 open the new one.
  const double h_signed = static_cast<double>(t.line_buffer.size()) - signed_diff(now, q);
  const std::size_t h = h_signed > 0.0 ? static_cast<std::size_t>(h_signed) : 0;

  bool skip_lock = false;
  if (mode.family == ModeFamily::Scottie) {
    // The two scans before the sync must be read before the erase below. If they are not fully
    // buffered, the sync only moves the reference and opens no row.
    if (static_cast<double>(h) >= 2.0 * mode.scan_seconds * tr)
      line_start(t.decoder_state, std::span<const vis::Product>(t.line_buffer.data(), h), tr, mode);
    else
      skip_lock = true;
  }
  if (!skip_lock) {
    if (t.locked) {
      t.locked_syncs += 1;
      if (t.clock_anchored) {
        // Missed syncs are counted too, so the distance from clock_start still divides into the
        // right number of periods.
        t.clock_syncs += 1;
      } else if (evidence && measured) {
        t.clock_anchored = true;
        t.clock_start = q;
        t.clock_syncs = 0;
      }
      if (evidence && measured && t.clock_anchored && t.clock_syncs >= 4) {
        // Samples per second as the sender's line rhythm shows them: 72036 samples over 10 periods
        // of 0.15 s give 48024, or +500 ppm at nominal 48000. Both ends are measured pulses;
        // results of 5000 ppm or more are discarded.
        const double v = signed_diff(q, t.clock_start) / (t.timing.period * static_cast<double>(t.clock_syncs));
        const double w = (v / static_cast<double>(clock.nominal_rate) - 1.0) * 1e6;
        if (std::fabs(w) < 5000.0) {
          pic.clock_ppm = w;
          if (clock.auto_clock) t.timing_rate = v;
        }
      }
    } else {
      t.locked = true;
      t.lock_start = q;
      t.clock_anchored = evidence && measured;
      t.clock_start = q;
      t.clock_syncs = 0;
    }
    t.waiting_for_first_sync = false;
    t.line_decoded = false;
  }

  t.line_buffer.erase(t.line_buffer.begin(),
                      t.line_buffer.begin() + static_cast<std::ptrdiff_t>(std::min(h, t.line_buffer.size())));
  t.has_reference = true;
  t.reference = q;
  t.last_sync_measured = measured;

  if (!evidence)
    pic.estimated_syncs += 1;
  else if (!measured)
    pic.timed_syncs += 1;
  // Only a measured pulse ends a run of misses; a sync merely heard still widens the next search.
  t.misses = measured ? 0 : t.misses + 1;
  t.evidence_1200 = t.evidence_1500 = t.evidence_900 = 0.0;
  t.evidence_count = 0;
}

// ---------------------------------------------------------------------------------------------
// Picture in progress

void track_picture(SstvDecoder& d, vis::Product p) {
  LineTracker& t = *d.tracker;
  RxPicture& pic = d.picture;
  const double tr = t.timing_rate;
  const std::uint64_t now = d.counter;

  if (t.locked && t.has_reference) {
    const std::uint64_t predicted = t.reference + round_count(t.timing.period * tr);
    const std::uint64_t detection = predicted + round_count(d.rate * 0.0014);
    const double ahead = signed_diff(detection, now) / tr;
    // Sums tone levels over the predicted pulse but leaves out its last millisecond: 8 ms of a 9
    // ms sync.
    if (ahead >= 0.001 && ahead < t.timing.sync_length) {
      t.evidence_1200 += d.sync_detector.e1200;
      t.evidence_1500 += d.sync_detector.e1500;
      t.evidence_900 += d.sync_detector.e900;
      t.evidence_count += 1;
    }
    // The search window has passed without a pulse, so the predicted position stands in and the
    // rhythm carries on. It counts as heard only if the 1200 level beats both the floor and 1.5
    // times each neighbour.
    if (now > detection + ceil_count(sync_search_window(t) * tr)) {
      const bool evidence = t.evidence_count > 0 &&
                            t.evidence_1200 / static_cast<double>(t.evidence_count) > tone_floor &&
                            t.evidence_1200 > 1.5 * t.evidence_1500 && t.evidence_1200 > 1.5 * t.evidence_900;
      accept_sync(d, predicted, now, evidence, false);
    }
  }

  // No pulse confirmed the first sync after the VIS, so its calculated position is used. Without
  // evidence it does not anchor the clock measurement.
  if (!t.locked && t.expected_first_sync && now > *t.expected_first_sync + ceil_count(sync_search_window(t) * tr)) {
    const std::uint64_t q = *t.expected_first_sync;
    t.expected_first_sync.reset();
    accept_sync(d, q, now, false, false);
  }

  if (t.has_reference || t.expected_first_sync) {
    t.line_buffer.push_back(p);
    if (!d.auto_slant) {
      if (!t.store.empty() || t.partial_count > 0) {
        t.store_broken = true;
        t.store = {};
        t.partial_count = 0;
      }
    } else if (!t.store_broken) {
      // Position of the first stored product; redraw_slant turns sync positions into store offsets
      // with it.
      if (t.store.empty() && t.partial_count == 0) t.store_start = now;
      t.partial += p;
      if (++t.partial_count == t.decimation) {
        t.store.push_back(t.partial);
        t.partial = {0.0f, 0.0f};
        t.partial_count = 0;
      }
    }

    const double tr_now = t.timing_rate;  // may have been replaced by the clock measurement above
    // A row is decoded as soon as the signal after its sync is complete; line_decoded then blocks
    // a second decode until accept_sync clears it.
    if (!t.waiting_for_first_sync && !t.line_decoded &&
        static_cast<double>(t.line_buffer.size()) >= t.timing.after_sync * tr_now) {
      const std::size_t row = pic.lines;
      sstv_modes::decode_line(t.decoder_state, t.line_buffer, tr_now, t.mode, row, pic.rgb);
      t.records.push_back({row, t.reference, t.last_sync_measured, t.sync_epoch});
      // One PD sync period carries two picture rows.
      pic.lines += t.mode.family == ModeFamily::Pd ? 2 : 1;
      pic.revision += 1;
      t.line_decoded = true;
      // The last redraw happens before the clone below, so the finished copy includes the
      // correction.
      if (d.auto_slant && (t.records.size() % 8 == 0 || pic.lines >= pic.height)) redraw_slant(d);
      pic.status = fmt::format("{} • {} / {} lignes", pic.mode_name, pic.lines, pic.height);
      if (pic.lines >= pic.height) {
        pic.complete = true;
        pic.status =
            fmt::format("Image {} terminée • {} synchronisations estimées", pic.mode_name, pic.estimated_syncs);
        d.finished.push_back(pic.clone());
        d.tracker.reset();
        return;
      }
    }
  }

  if (!t.locked && signed_diff(now, t.start) > 3.0 * t.timing.period * d.rate) {
    pic.status = "Synchronisation initiale introuvable : vérifier le mode et le signal audio";
    d.tracker.reset();
  }
}

// ---------------------------------------------------------------------------------------------
// Slant correction

namespace {

struct Fit {
  double a = 0.0;
  double b = 0.0;
};

struct Point {
  double x;
  double y;
};

// Fits y = a + b·x around the means. Points (0, 0), (1, 7201), (2, 14402) give sxx = 2, sxy =
// 14402, so b = 7201 and a = 0. Without spread in x there is no slope and no result.
std::optional<Fit> least_squares(const std::vector<Point>& pts) {
  if (pts.empty()) return std::nullopt;
  double mx = 0.0, my = 0.0;
  for (const Point& p : pts) {
    mx += p.x;
    my += p.y;
  }
  mx /= static_cast<double>(pts.size());
  my /= static_cast<double>(pts.size());
  double sxx = 0.0, sxy = 0.0;
  for (const Point& p : pts) {
    sxx += (p.x - mx) * (p.x - mx);
    sxy += (p.x - mx) * (p.y - my);
  }
  if (!(sxx > 0.0)) return std::nullopt;
  const double b = sxy / sxx;
  return Fit{my - b * mx, b};
}

}  // namespace

void redraw_slant(SstvDecoder& d) { redraw_slant(*d.tracker, d.picture, d.rate); }

// Fits a line through the measured syncs of the current epoch, giving the true samples per line,
// then decodes all rows of that epoch again from the store at the fitted positions. Any doubt
// about the fit leaves the picture as it is.
void redraw_slant(LineTracker& t, RxPicture& picture, double rate) {
  if (t.store_broken) return;
  const SstvMode& mode = t.mode;
  const bool pd = mode.family == ModeFamily::Pd;
  auto line_number = [&](const LineRecord& r) { return static_cast<double>(pd ? r.row / 2 : r.row); };

  std::vector<const LineRecord*> items;
  for (const LineRecord& r : t.records)
    if (r.sync_epoch == t.sync_epoch) items.push_back(&r);
  if (items.empty()) return;
  const std::uint64_t first = items.front()->sync_position;

  std::vector<Point> pts;
  for (const LineRecord* r : items)
    if (r->measured) pts.push_back({line_number(*r), signed_diff(r->sync_position, first)});
  if (pts.size() < 8) return;
  auto fit = least_squares(pts);
  if (!fit) return;

  std::vector<double> residuals;
  residuals.reserve(pts.size());
  for (const Point& p : pts) residuals.push_back(std::fabs(p.y - fit->a - fit->b * p.x));
  std::vector<double> sorted = residuals;
  std::sort(sorted.begin(), sorted.end());
  const double m = sorted[sorted.size() / 2];
  // 1.4826 times the median residual estimates the standard deviation, and four of these are
  // allowed. The 0.6 ms floor (28.8 samples at 48000) keeps good points when the median is tiny: a
  // median of 2 would allow only 11.9.
  const double threshold = std::max(4.0 * 1.4826 * m, 0.0006 * rate);
  std::vector<Point> inliers;
  for (std::size_t i = 0; i < pts.size(); ++i)
    if (residuals[i] <= threshold) inliers.push_back(pts[i]);
  // Records come in row order, so front and back give the span; eight consecutive lines span only
  // 7 and are not enough.
  if (inliers.size() < 8 || inliers.back().x - inliers.front().x < 8.0) return;
  fit = least_squares(inliers);
  if (!fit) return;

  const double period = t.timing.period;
  if (std::fabs(fit->b / (rate * period) - 1.0) > 0.006) return;
  const double fitted_rate = fit->b / period;
  const double pixel = fitted_rate * mode.scan_seconds / static_cast<double>(mode.width);
  const double origin = static_cast<double>(first);
  bool straight = true;
  // If every sync lies within a fifth of a pixel of the fitted line, a redraw would change next to
  // nothing.
  for (const LineRecord* r : items) {
    const double expected = origin + fit->a + fit->b * line_number(*r);
    if (!(std::fabs(expected - static_cast<double>(r->sync_position)) < 0.2 * pixel)) {
      straight = false;
      break;
    }
  }
  if (straight) return;

  const std::uint64_t n = ceil_count(fitted_rate * t.timing.after_sync) + 2;
  const bool scottie = mode.family == ModeFamily::Scottie;
  const std::uint64_t m2 =
      scottie ? ceil_count(fitted_rate * (t.timing.sync_length + 2.0 * mode.scan_seconds + 0.004)) : 0;
  const std::uint64_t dec = t.decimation;
  const std::uint64_t stored = t.store.size();
  // Samples o … o + count − 1 of the store, each stored sum repeated `dec` times.
  auto view = [&](std::uint64_t offset, std::uint64_t count) {
    return ProductView(t.store.data(), static_cast<std::size_t>(count), static_cast<std::size_t>(dec),
                       static_cast<std::size_t>(offset));
  };
  // A separate state leaves the tracker's decoder_state untouched for the next live line.
  LineDecoderState state;
  for (const LineRecord* r : items) {
    const std::uint64_t position = round_count(origin + fit->a + fit->b * line_number(*r));
    if (position + 1 < t.store_start || n == 0) break;
    const std::uint64_t o = position + 1 - t.store_start;
    // Rows rise in position, so once one runs past the stored data the later ones do too.
    if ((o + n - 1) / dec >= stored) break;
    if (scottie) {
      // Guards the unsigned subtraction. A row without its earlier scans is skipped, not the rest,
      // since later rows may have theirs.
      if (position + 1 < m2 || m2 == 0) continue;
      const std::uint64_t begin = position + 1 - m2;
      if (begin < t.store_start) continue;
      const std::uint64_t so = begin - t.store_start;
      if ((so + m2 - 1) / dec >= stored) continue;
      line_start(state, view(so, m2), fitted_rate, mode);
    }
    sstv_modes::decode_line(state, view(o, n), fitted_rate, mode, r->row, picture.rgb);
  }
  picture.revision += 1;
}

}  // namespace sstv
