// Receiver of the digital picture mode: the front end that brings audio of any capture rate to a
// complex baseband at 12000 samples per second (carrier zero at 0 Hz), OFDM symbol demodulation,
// the pilot channel estimate, FAC decoding, and the search, lock, tracking and resynchronisation
// that `Receiver::process` runs over every block.
//
//   auto rx = drm_rx::Receiver::create(first_block_rate);   // once, from the first block's rate
//   for (each block) {
//     auto objects = rx.process(block);                      // mono samples at that rate
//     copy(rx.status());                                       // synced, mode, offset, counts …
//   }
//
// Positions are absolute sample indexes at 12 kHz counted from the receiver's first output sample;
// `baseband[0]` is sample `base`, `end()` is one past the last buffered sample.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "dsp/decimator.hpp"
#include "dsp/lowpass.hpp"
#include "dsp/nco.hpp"
#include "modem/drm_cells.hpp"
#include "modem/drm_fec.hpp"
#include "modem/drm_mot.hpp"
#include "modem/turbo_fec.hpp"

namespace drm_rx {

using drm_cells::Bandwidth;
using drm_cells::CellPlan;
using drm_cells::Qam;
using Complex = std::complex<float>;

inline constexpr double BASEBAND_RATE = 12000.0;
// The highest capture rate the front end takes (7681 filter taps); a higher one gives no output.
inline constexpr std::uint32_t MAX_CAPTURE_RATE = 768000;

// The parameters one frame announces.
struct Fac {
  std::uint64_t frame = 0;  // place in its group of three
  Bandwidth bandwidth = Bandwidth::Narrow;
  bool long_interleave = false;
  Qam qam = Qam::Q4;
  std::uint64_t protection = 0;
  std::array<std::uint8_t, 3> label{};   // this frame's third of the station label
  std::optional<std::uint64_t> turbo{};  // fast-mode rate index; none for the convolutional code

  bool operator==(const Fac&) const = default;
};

// The receive status that the workshop copies after every call.
struct DrmRxStatus {
  bool synced = false;
  std::uint8_t mode = 255;  // 255: none
  double freq_offset = 0.0;
  float snr_db = 0.0f;
  float mer_db = 0.0f;
  std::uint64_t fac_ok = 0;
  std::uint64_t fac_errors = 0;
  std::optional<Bandwidth> bandwidth;
  std::uint8_t qam = 255;  // Qam index, 255: none
  bool long_interleave = false;
  std::uint64_t protection = 0;
  std::optional<std::uint64_t> turbo;
  std::string label;
  std::vector<Complex> constellation;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;  // received, total
  std::optional<drm_mot::MissingReport> missing;
  std::vector<std::uint8_t> segment_flags;
  std::optional<std::string> object_name;
  bool total_known = false;
};

// Symbol number → carrier values, first carrier first.
using SymbolMap = std::map<std::uint64_t, std::vector<Complex>>;
// Transform length Tu → its table e^(−2πi·m/Tu), m = 0 .. Tu − 1.
using Twiddles = std::map<std::size_t, std::vector<Complex>>;

// One frame's equalised data cells and their weights, kept for the cell de-interleaver.
struct FrameCells {
  std::vector<Complex> cells;
  std::vector<float> weights;
};

struct NotSynced {};
struct Synced {
  std::optional<Fac> fac;  // the last decoded FAC, none until the first one
};

// The front end: audio at the capture rate mixed 1560 Hz down, low-passed (N = rate/100 taps, odd,
// summing to 1) and decimated to 12 kHz when the rate is a multiple of 12000, else resampled;
// then shifted 1210 Hz up so that carrier zero lands at 0 Hz. A rate of 0 or above
// MAX_CAPTURE_RATE has no filter and gives no output.
class FrontEnd {
 public:
  FrontEnd() = default;
  explicit FrontEnd(std::uint32_t rate);

  // Appends the block's baseband samples at 12 kHz to `baseband`.
  void process(std::span<const float> samples, std::vector<Complex>& baseband);

  bool decimating() const { return decimate; }
  std::uint64_t factor() const { return decim_factor; }
  double step() const { return resample_step; }
  std::span<const float> taps() const { return fir.taps(); }
  std::size_t pending() const { return filtered.size(); }  // filter outputs held for the resampler

 private:
  bool decimate = false;           // the rate is a multiple of 12000
  std::uint64_t decim_factor = 0;  // rate / 12000
  dsp::DecimatingFir fir;          // the low-pass, decimating by decim_factor (by 1 when resampling)
  std::vector<Complex> fir_out;    // one block's filter outputs
  std::vector<Complex> filtered;   // filter outputs waiting for the resampler
  dsp::Nco mixer;                  // 1560 Hz down, at the capture rate
  double resample_pos = 1.0;
  double resample_step = 1.0;  // rate / 12000
  dsp::Nco shift;              // 1210 Hz up, at 12 kHz
};

class Receiver;

// Called with every decoded MSC packet and the frame that completed it (benches, tests).
using PacketTap = std::function<void(std::uint64_t frame, std::span<const std::uint8_t> packet)>;

// The receiver's running state.
struct ReceiverState {
  // ---- Front end ----
  FrontEnd front;

  // ---- Buffer ----
  std::vector<Complex> baseband;
  std::uint64_t base = 0;
  std::vector<drm_mot::MotObject> objects;
  drm_mot::MotAssembler mot;
  Twiddles twiddles;
  std::array<CellPlan, 3> narrow_plans;  // A, B, E, for the search
  std::uint64_t next_search = 0;

  // ---- Synchronisation ----
  std::variant<NotSynced, Synced> sync;
  std::uint8_t mode = 0;
  std::optional<CellPlan> plan;
  SymbolMap symbol_cache;                           // keyed by symbol number from t0
  std::map<std::uint64_t, FrameCells> frame_cells;  // by frame number, at most the interleaving depth
  std::uint64_t tu = 0, tg = 0;
  double t0 = 0.0;  // start of the guard interval of symbol 0
  double ts = 0.0;  // tracked symbol period
  double freq_offset = 0.0;
  std::uint64_t frame_index = 0;
  std::uint64_t fac_failures = 0;
  bool resync = false;
  std::array<bool, 3> label_parts{};  // thirds of the station label received since the lock
  std::array<std::uint8_t, 9> label_bytes{};
  // The frame being decoded again after its FAC named the other bandwidth: a second change for
  // the same frame is refused.
  std::optional<std::uint64_t> redecoded;

  // Decoders of the MSC, rebuilt when the parameters change (a cache, not state of the Parts).
  struct MscDecoder {
    std::optional<Fac> key;  // qam, protection, turbo it was built for
    std::size_t cells = 0;
    drm_fec::CodingPlan conv;
    std::optional<turbo_fec::LdpcCode> ldpc;
    drm_fec::DecodeWork conv_work;
    turbo_fec::DecodeWork ldpc_work;
  } msc;

  DrmRxStatus status;
  PacketTap packet_tap;
};

// The receiver: its state moves only through `process`.
class Receiver : private ReceiverState {
 public:
  static Receiver create(std::uint32_t rate, PacketTap packet_tap = {});

  // Runs the front end over the block, then searches or decodes as far as the buffer allows;
  // returns the objects completed during the call.
  std::vector<drm_mot::MotObject> process(std::span<const float> samples);

  // What the workshop copies after every call.
  const DrmRxStatus& status() const { return ReceiverState::status; }
  std::uint64_t end() const { return base + baseband.size(); }
  bool locked() const { return std::holds_alternative<Synced>(sync); }
  const std::optional<Fac>& stored_fac() const;
  // Read-only view of the whole state, for tests and diagnostics.
  const ReceiverState& inspect() const { return *this; }

 private:
  Receiver() = default;
  DrmRxStatus& shown() { return ReceiverState::status; }

  // The pieces of `process`, in its order. Each step returns false when it needs more samples.
  bool search_step();
  bool resync_window_ready() const;
  void resynchronise();
  bool frame_step();
  void trim();
  void update_label(const Fac& fac);
  void lose_lock(std::uint64_t failed_frame);
  void decode_data(std::uint64_t f, const Fac& params, FrameCells cells);
  std::optional<std::span<const std::uint8_t>> decode_msc(const Fac& params, std::span<const Complex> cells,
                                                          std::span<const float> weights);
};

// Step 13's label: this FAC's third stored in `bytes`, its flag set in `parts`; the text once all
// three since the lock are in and form a valid callsign, none otherwise.
std::optional<std::string> add_label_third(std::array<bool, 3>& parts, std::array<std::uint8_t, 9>& bytes,
                                           const Fac& fac);

// Where a lock's frames lie, as the buffer trimming reads it.
struct LockTiming {
  double t0 = 0.0;
  double ts = 0.0;
  std::uint64_t frame_index = 0;
  std::uint64_t symbols = 0;  // S of the plan
};
// The start of the buffer [base, end) after a call: six frames back when locked, 24000 samples
// before the next search window otherwise, at most 480000 samples (40 s) before the end; `base`
// itself unless the new start drops more than 12000 samples.
std::uint64_t trimmed_base(std::uint64_t base, std::uint64_t end, std::uint64_t next_search,
                           const std::optional<LockTiming>& lock);

// The MSC coding plan of a frame of `cells` data cells: the rate indexes and bit interleavers per
// level for the constellation and the protection (0, or any other value).
drm_fec::CodingPlan msc_decoder_setup(Qam qam, std::uint64_t protection, std::size_t cells);

// Modulation error ratio of equalised cells against the nearest points of the constellation, in
// dB; minus infinity without cells.
float modulation_error_ratio(Qam qam, std::span<const Complex> cells);

// Every step-th cell from the first, step = max(⌈N / 600⌉, 1): at most 600 points.
std::vector<Complex> constellation_points(std::span<const Complex> cells);

// Pilot signal-to-noise ratio of one frame in dB, for cells of unit energy: each reference cell
// of symbols fs .. fs + S − 1 equalised with an estimate that leaves it out (its carrier's
// neighbouring references in time, or the one neighbour there is; a reference alone on its
// carrier is not counted), the error scaled back by the noise that the estimate itself adds;
// 40 dB when the error is 0.
double pilot_snr_db(const CellPlan& plan, const SymbolMap& symbols, std::uint64_t fs);

// "Fac { frame: 1, bandwidth: Wide, long_interleave: false, qam: Q16, protection: 1, label: [65, 66, 67], turbo: None
// }"
std::string format_fac(const Fac& fac);
// "A", "B" or "E".
char mode_letter(std::uint8_t mode);
std::string_view qam_name(Qam qam);  // "Q4", "Q16", "Q64"

// Writes one line (a line feed is added) to standard error, whole, when DRM_DEBUG is set (with
// any value); the environment is read at every call.
void trace(std::string_view line);

// The guard-interval correlation of one search window (14400 samples from `start`) in modes A, B
// and E: the mode with the largest metric (ties to the earlier), the start of a guard interval and
// the fine frequency offset within ±6000/Tu Hz.
struct ModePeak {
  std::uint8_t mode = 0;
  std::uint64_t pos = 0;
  float metric = 0.0f;
  double fine_hz = 0.0;
};
ModePeak search_mode(const Receiver& rx, std::uint64_t start);
// The same over the first 14400 samples of `window` with the narrow plans of A, B and E.
ModePeak search_mode(std::span<const Complex> window, const std::array<CellPlan, 3>& narrow_plans);

// Two consecutive FACs agree: the second's frame follows the first's (modulo 3) and both announce
// the same bandwidth, interleaving, constellation and protection.
bool consistent_pair(const Fac& first, const Fac& second);

// What a frame's decoded FAC does to the plan: the same bandwidth keeps it (the FAC is stored);
// the other one rebuilds it for that bandwidth and the frame is decoded again, once: a FAC that
// names the other bandwidth again on the rebuilt plan contradicts itself and counts as failed.
enum class BandwidthStep { Keep, Rebuild, Contradicted };
BandwidthStep bandwidth_step(bool plan_wide, Bandwidth announced, bool redecoding);

// Blackman-windowed sinc low-pass: tap i = w(i)·sin(2π·fc·(i − c)) / (π·(i − c)), w(i)·2·fc at
// i = c, w(i) = 0.42 − 0.5·cos(2πi/(N − 1)) + 0.08·cos(4πi/(N − 1)) (1 for a single tap).
// Not normalised.
inline std::vector<float> lowpass_taps(double centre, double cutoff, std::size_t count) {
  return dsp::blackman_lowpass(centre, cutoff, count);
}

// The carriers first .. last of the symbol whose guard interval starts at `pos`, with the
// frequency offset removed; carriers below zero wrap around the transform.
std::vector<Complex> demod_symbol(const Receiver& rx, double pos, std::uint64_t tu, std::uint64_t tg, double offset,
                                  std::int32_t first, std::int32_t last);
// The same over a buffer whose first sample has the index `base`, with the twiddle tables by Tu.
std::vector<Complex> demod_symbol(std::span<const Complex> baseband, std::uint64_t base, const Twiddles& twiddles,
                                  double pos, std::uint64_t tu, std::uint64_t tg, double offset, std::int32_t first,
                                  std::int32_t last);

// Channel values of symbols a .. a + n − 1 from the reference cells of every symbol of the map:
// along each reference carrier over time, then across carriers.
std::vector<std::vector<Complex>> estimate_channel(const CellPlan& plan, const SymbolMap& symbols, std::uint64_t a,
                                                   std::uint64_t n);

// The FAC of the frame starting at symbol a; none when one of its symbols is missing or the CRC fails.
std::optional<Fac> decode_fac(const CellPlan& plan, const SymbolMap& symbols, std::uint64_t a);

// The FAC from its 45 equalised cells and their weights.
std::optional<Fac> fac_from_cells(std::span<const Complex> cells, std::span<const float> weights);

// The 48 FAC bits (0/1 bytes) read back; none when there are fewer or the CRC fails.
std::optional<Fac> parse_fac(std::span<const std::uint8_t> bits);

}  // namespace drm_rx
