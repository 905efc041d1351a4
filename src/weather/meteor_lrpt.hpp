// The LRPT decoding chain after the demodulator. This part: the code-lock stage, which finds the
// rotation, rail swap and pairing of the soft symbols by trial decoding, then runs the Viterbi
// decoder and checks the lock every 65 536 symbols; the decoded bits go to `process_bits`, which
// cuts and corrects the transfer frames and assembles their space packets. Image packets (APIDs
// 64..69) go to `image_packet`, which decodes their 14 blocks and places them in the strips of
// their channel; `build_images` turns the channels into the composites and grey pictures.
//
//   meteor_lrpt::LrptDecoder d;                // or d({.frame_tap = …}) with observers
//   meteor_lrpt::feed_soft_symbols(d, soft);   // block after block, in order
//   meteor_lrpt::finish(d);                    // once, after the last block
//   for (const auto& product : meteor_lrpt::build_images(d)) save(product.title, product.picture);
//
// The decode job runs the whole chain over an IQ recording (a stereo WAV, I left and Q right):
//
//   auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
//   auto stop = std::make_shared<std::atomic<bool>>(false);
//   auto decoded = meteor_lrpt::decode_recording(path, /*oqpsk=*/true, status, stop);
//   // decoded->decoder as above; decoded->read_error when the file became unreadable part-way
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/locked.hpp"
#include "core/result.hpp"
#include "image/picture.hpp"
#include "weather/meteor_dsp.hpp"
#include "weather/meteor_fec.hpp"

namespace meteor_lrpt {

inline constexpr std::size_t SEARCH_VALUES = 8192;    // soft values per candidate decode (4096 symbols)
inline constexpr std::size_t SEARCH_ADVANCE = 4096;   // values dropped after a failed search
inline constexpr std::size_t CHECK_INTERVAL = 65536;  // symbols between lock checks
inline constexpr std::size_t CHECK_SYMBOLS = 1024;    // symbols a lock check decodes
inline constexpr float LOCK_THRESHOLD = 0.13f;        // figure below which a candidate may lock
inline constexpr float LOCK_MARGIN = 0.65f;           // and below this share of the ninth figure

inline constexpr std::size_t ZONE_BYTES = 882;   // packet zone of a transfer frame
inline constexpr std::size_t ZONE_START = 14;    // its offset from the marker
inline constexpr std::size_t BODY_BYTES = 2056;  // data bytes kept of one packet
inline constexpr std::size_t HEADER_BYTES = 6;
inline constexpr std::uint16_t NO_HEADER = 0x7FF;  // first-header pointer: no packet starts here
inline constexpr std::uint8_t FILL_VCID = 63;

inline constexpr std::size_t IMAGE_WIDTH = 1568;             // pixels of a channel row
inline constexpr std::size_t LINE_BLOCKS = IMAGE_WIDTH / 8;  // 196 blocks of 8 × 8
inline constexpr std::size_t PACKET_BLOCKS = 14;             // blocks of one image packet
inline constexpr std::size_t STRIP_BYTES = 8 * IMAGE_WIDTH;  // one strip of 8 rows
inline constexpr std::size_t IMAGE_HEADER = 14;              // data-field bytes before the compressed data
// Strips a channel may grow to (over 40 minutes of lines, beyond any pass): bounds the memory that
// corrupt sequence counts or time stamps can claim.
inline constexpr std::uint64_t MAX_STRIPS = 2048;

// ITU-T T.81 Annex K: Table K.1 (luminance quantisation, natural order), the code-length counts
// and values of Table K.3 (luminance DC) and Table K.5 (luminance AC), and the zigzag order
// (natural position of zigzag index k).
inline constexpr std::array<std::uint8_t, 64> LUMA_QUANT{
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  //
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,  //
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,  //
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
inline constexpr std::array<std::uint8_t, 16> DC_CODE_COUNTS{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
inline constexpr std::array<std::uint8_t, 12> DC_CODE_VALUES{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
inline constexpr std::array<std::uint8_t, 16> AC_CODE_COUNTS{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
inline constexpr std::array<std::uint8_t, 162> AC_CODE_VALUES{
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
    0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
inline constexpr std::array<std::uint8_t, 64> ZIGZAG{0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                                     12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                                     35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                                     58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The picture of one imager channel, growing downwards in strips of 8 rows.
struct LrptChannel {
  std::vector<std::uint8_t> pixels{};  // grey, 1568 per row, a whole number of strips
  std::uint64_t strip = 0;             // current strip
  std::uint64_t position = 0;          // block column of the next packet, 0..182 in steps of 14
  std::int64_t last_sequence = -1;     // sequence count of the last packet placed; −1 none yet
};

// One product: its title and its picture, 1568 pixels wide.
struct LrptImage {
  std::string title;
  sstv::RgbPicture picture;
};

enum class FramePath : std::uint8_t { Direct = 0, Differential = 1, Undecided = 2 };

struct PacketAssembler {
  std::vector<std::uint8_t> body = std::vector<std::uint8_t>(BODY_BYTES);  // never resized
  std::array<std::uint8_t, HEADER_BYTES> header{};
  std::uint64_t offset = 0;     // in the current packet zone
  std::uint64_t collected = 0;  // bytes of the current header or body
  std::uint8_t state = 0;       // 0 waiting for a first-header pointer, 1 header, 2 body
};

// Observers of the decoder's stages (tests, diagnostics), set when it is made.
struct LrptTaps {
  // Every batch of decoded bits handed to `process_bits`.
  std::function<void(std::span<const std::uint8_t>)> bits_tap{};
  // Every frame that passed Reed-Solomon, corrected and derandomised.
  std::function<void(std::span<const std::uint8_t, meteor_fec::FRAME_BYTES>)> frame_tap{};
  // Every image packet handed to `image_packet`.
  std::function<void(std::span<const std::uint8_t, HEADER_BYTES>, std::span<const std::uint8_t>)> packet_tap{};
};

struct LrptStatus;

// The decoder's running state.
struct LrptState {
  std::uint64_t locked = 0;                          // 0 unlocked, 1 locked
  std::uint8_t code = 0;                             // ambiguity code of the lock, 0..7
  std::uint64_t offset = 0;                          // pairing offset of the lock, 0 or 1
  std::optional<std::uint64_t> first_packet_time{};  // µs, first image packet accepted
  std::uint64_t symbols_fed = 0;
  std::uint64_t cadus_found = 0;     // frames cut
  std::uint64_t frames_ok = 0;       // frames that passed Reed-Solomon
  std::uint64_t rs_corrections = 0;  // symbols corrected, all frames
  std::uint64_t image_packets = 0;
  std::uint64_t last_packet_time = 0;  // µs
  float code_error_rate = 0.0f;
  bool code_locked = false;
  std::vector<std::int8_t> pending{};  // soft values not yet decoded, two per symbol, in arrival order
  meteor_fec::ViterbiDecoder viterbi{};
  meteor_fec::FrameSync direct{};
  meteor_fec::FrameSync differential{};
  PacketAssembler assembler{};
  std::uint64_t since_check = 0;  // symbols decoded since the last lock check
  meteor_fec::RsTables rs{};
  std::map<std::uint16_t, LrptChannel> channels{};  // by APID
  FramePath path = FramePath::Undecided;
  std::uint8_t carry = 0;  // last input bit of the differential path
  LrptTaps taps{};
};

class LrptDecoder;
void feed_soft_symbols(LrptDecoder& decoder, std::span<const meteor_dsp::SoftSymbol> symbols);
void finish(LrptDecoder& decoder);
void process_bits(LrptDecoder& decoder, std::span<const std::uint8_t> bits);
void assemble_frame(LrptDecoder& decoder, std::span<const std::uint8_t, meteor_fec::FRAME_BYTES> frame);
void image_packet(LrptDecoder& decoder, std::span<const std::uint8_t, HEADER_BYTES> header,
                  std::span<const std::uint8_t> body);

// The decoder: its state moves only through the stage functions below.
class LrptDecoder : private LrptState {
 public:
  explicit LrptDecoder(LrptTaps taps = {});

  // The counters and the lock, as the decode job shows them (progress and carrier left empty).
  LrptStatus status() const;
  // Read-only view of the whole state, for tests and diagnostics.
  const LrptState& inspect() const { return *this; }

 private:
  friend void feed_soft_symbols(LrptDecoder&, std::span<const meteor_dsp::SoftSymbol>);
  friend void finish(LrptDecoder&);
  friend void process_bits(LrptDecoder&, std::span<const std::uint8_t>);
  friend void assemble_frame(LrptDecoder&, std::span<const std::uint8_t, meteor_fec::FRAME_BYTES>);
  friend void image_packet(LrptDecoder&, std::span<const std::uint8_t, HEADER_BYTES>, std::span<const std::uint8_t>);
};

inline LrptDecoder new_decoder(LrptTaps taps = {}) { return LrptDecoder(std::move(taps)); }

// One candidate correction of the search: its quality figure, ambiguity code and pairing offset.
struct Candidate {
  float figure = 0.0f;
  std::uint8_t code = 0;
  std::uint8_t offset = 0;
};

// The sixteen candidates (offset 0 then 1, codes 0..7 each) decoded over the SEARCH_VALUES values
// from their offset, sorted by figure with equal figures kept in that order. Needs at least
// SEARCH_VALUES + 1 values.
std::array<Candidate, 16> rank_candidates(std::span<const std::int8_t> values);

// Appends the symbols to the pending values, searches for the code lock while unlocked and
// decodes while locked.
void feed_soft_symbols(LrptDecoder& decoder, std::span<const meteor_dsp::SoftSymbol> symbols);

// Traces back over every stored decision, empties them and hands the bits on.
void finish(LrptDecoder& decoder);

// Receives each batch of decoded bits (0 or 1 per byte, oldest first): frames are cut on the
// direct and the differential path until one path yields a frame that passes Reed-Solomon, then
// on that path only; good frames of VCIDs other than 0 and 63 feed the packet assembler.
void process_bits(LrptDecoder& decoder, std::span<const std::uint8_t> bits);

// Runs one corrected, derandomised frame through the packet assembler (after the version and
// VCID test); completed packets go to `image_packet` when their APID is 64..69 and their length
// field at least 13.
void assemble_frame(LrptDecoder& decoder, std::span<const std::uint8_t, meteor_fec::FRAME_BYTES> frame);

// Offset 0, nothing collected, waiting for a first-header pointer.
void reset_assembler(PacketAssembler& assembler);

// One image packet: its header and the whole body buffer, of which the first
// min(2056, length field + 1) bytes are the packet's data. Accepts it by its time stamp, decodes
// its blocks and places them in its channel's current strip after black slots for the packets
// missing since the last one.
void image_packet(LrptDecoder& decoder, std::span<const std::uint8_t, HEADER_BYTES> header,
                  std::span<const std::uint8_t> body);

// Quantisation steps of quality Q (1..255) in natural order: K.1 scaled, at least 1.
std::array<int, 64> quant_steps(std::uint8_t quality);

// The products of a finished decoder: the composites its channels allow, then one grey picture
// per channel by ascending APID; none when it has no channel. All share one height.
std::vector<LrptImage> build_images(const LrptDecoder& decoder);

// One channel as a grey picture; absent when the APID has no channel.
std::optional<sstv::RgbPicture> channel_by_apid(const LrptDecoder& decoder, std::uint16_t apid);

// Three channels as the red, green and blue planes; missing data is 0. With `invert`, values
// become 255 − value except 0, which stays black (no data).
sstv::RgbPicture channel_image(const LrptDecoder& decoder, std::uint16_t red_apid, std::uint16_t green_apid,
                               std::uint16_t blue_apid, bool invert);

// ---------------------------------------------------------------------------------------------
// IQ recordings and the decode job

inline constexpr std::uint32_t MIN_IQ_RATE = 140000;  // Hz
inline constexpr std::size_t IQ_BLOCK = 65536;        // pairs read per step of the job

// The bytes of a recording, read at any offset. Files and memory are provided; tests may give
// their own (a source that fails after some bytes).
class IqSource {
 public:
  virtual ~IqSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to `count` bytes at `offset`; fewer only at the end. On failure returns nothing and
  // sets `error` to the system's message.
  virtual std::optional<std::size_t> read_at(std::uint64_t offset, void* out, std::size_t count,
                                             std::string& error) = 0;
};

// The file at `path`, or the system's message when it cannot be opened.
core::Result<std::unique_ptr<IqSource>> file_source(const std::string& path);
// A copy-free view of bytes that outlive the source.
std::unique_ptr<IqSource> memory_source(std::span<const std::uint8_t> bytes);

struct IqOpenFile;  // the open WAV reader

struct IqReader {
  std::unique_ptr<IqOpenFile> file;
  std::uint32_t sample_rate = 0;
  std::uint64_t total_pairs = 0;  // the file's sample count / 2
  std::uint64_t pairs_read = 0;
  // A cut recording: the pairs its header announced when the file holds fewer, and whether the
  // data ends inside a sample.
  std::optional<std::uint64_t> announced_pairs{};
  bool partial_sample = false;
  IqReader();
  IqReader(IqReader&&) noexcept;
  IqReader& operator=(IqReader&&) noexcept;
  ~IqReader();
};

// Opens an IQ recording: the WAV reader's refusal as "{path} : {message}", then the stereo and
// the sample-rate checks. RF64 is read; a RIFF data chunk whose size is 0xFFFFFFFF or runs past
// the end of the file is read up to the end of the file.
core::Result<IqReader> open_iq_wav(const std::string& path);
// The same over any source; `name` stands for the path in the texts.
core::Result<IqReader> open_iq_source(std::unique_ptr<IqSource> source, const std::string& name);

// Up to n pairs (I, Q), fewer or none at the end of the data; adds the number read to the count.
core::Result<std::vector<std::complex<float>>> read_iq_block(IqReader& reader, std::size_t n);
// The same into `out` (cleared first), which keeps its storage across calls.
core::Status read_iq_block_into(IqReader& reader, std::size_t n, std::vector<std::complex<float>>& out);

// Progress of a weather decode, shared with the workshop behind a mutex.
struct LrptStatus {
  std::optional<std::uint64_t> first_packet_time{};
  std::uint64_t symbols_fed = 0;
  std::uint64_t cadus_found = 0;
  std::uint64_t frames_ok = 0;
  std::uint64_t rs_corrections = 0;
  std::uint64_t image_packets = 0;
  std::uint64_t last_packet_time = 0;
  float code_error_rate = 0.0f;
  bool code_locked = false;
  std::string attempt{};  // written by the decode thread, never by the job
  float progress = 0.0f;  // 0..1
  float carrier_offset_hz = 0.0f;
  bool carrier_locked = false;
};

using SharedStatus = std::shared_ptr<core::Locked<LrptStatus>>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// A finished decode. When the recording became unreadable after some data, the decoder holds what
// came before (flushed) and `read_error` the reader's text.
struct LrptDecode {
  LrptDecoder decoder;
  std::optional<std::string> read_error{};
  std::uint64_t pairs = 0;                         // pairs demodulated
  std::uint64_t zeroed_pairs = 0;                  // of them, pairs with a non-finite or absurd part, taken as 0
  std::optional<std::uint64_t> announced_pairs{};  // the reader's, for a cut recording
  std::uint64_t held_pairs = 0;                    // the pairs the file holds
  bool partial_sample = false;
};

// The warning the status line adds for a recording that became unreadable.
std::string read_warning(const std::string& reader_text);
// Everything the end text adds about the recording, each part " · …": a cut recording, pairs
// taken as 0, then the unreadable end (read_warning). Empty for a sound recording.
std::string decode_warning(const LrptDecode& decoded);

// Decodes one recording block by block with a fresh demodulator (QPSK or offset QPSK) and
// decoder, writing the status after every block and honouring the stop flag between blocks.
core::Result<LrptDecode> decode_recording(const std::string& path, bool oqpsk, const SharedStatus& status,
                                          const StopFlag& stop);
// The same over an open reader, from `decoder` (a fresh one, perhaps with its taps set).
core::Result<LrptDecode> decode_reader(IqReader& reader, bool oqpsk, const SharedStatus& status, const StopFlag& stop,
                                       LrptDecoder decoder = new_decoder());

}  // namespace meteor_lrpt
