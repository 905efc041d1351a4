/*
 * Reads a WAV recording through libsndfile, from a path or from bytes in memory, and hands it out
 * as blocks of mono floats. Both ways of opening fill the same heap object and pass the same
 * format check, so reading needs no knowledge of the source. Each read fetches interleaved samples
 * into a reused buffer and averages them per group of channels. An empty block without an error
 * tells the caller that the recording is over.
 */
#include "workshop/rx_wav.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/text.hpp"
#include "modem/drm_rx.hpp"

namespace drm_workshop {

// Quotes go after the outer white space, and nothing is trimmed again: spaces inside the quotes
// stay part of the path. `  "my take.wav" ` becomes `my take.wav`.
std::string clean_recording_path(std::string_view typed) {
  std::string_view path = core::trim(typed);
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  return std::string(path);
}

// For two channels, {1.0, 0.0, 0.5} gives {0.5, 0.25}: the lone last sample is still halved. Zero
// channels count as one, which avoids a division by zero and a loop that never advances.
std::vector<float> mix_to_mono(std::span<const float> interleaved, std::uint32_t channels) {
  const std::size_t group = std::max<std::uint32_t>(channels, 1);
  const float count = static_cast<float>(group);
  std::vector<float> mono;
  // Division rounded up, so a short last group has its place: 5 samples in pairs reserve 3.
  mono.reserve((interleaved.size() + group - 1) / group);
  for (std::size_t at = 0; at < interleaved.size(); at += group) {
    const std::size_t end = std::min(at + group, interleaved.size());
    float sum = 0.0f;
    for (std::size_t i = at; i < end; ++i) sum += interleaved[i];
    mono.push_back(sum / count);
  }
  return mono;
}

namespace {

// libsndfile's virtual I/O over bytes in memory.
struct MemorySource {
  // A view only: the bytes belong to the caller of `open_memory`.
  std::span<const std::uint8_t> bytes;
  sf_count_t pos = 0;
};

sf_count_t memory_length(void* user) { return static_cast<sf_count_t>(static_cast<MemorySource*>(user)->bytes.size()); }

// SEEK_SET keeps the base at 0. The end itself is a valid position, but a target before the start
// or past the end returns -1 and leaves the position where it was.
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<MemorySource*>(user);
  const auto size = static_cast<sf_count_t>(m->bytes.size());
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = m->pos;
  if (whence == SEEK_END) base = size;
  const sf_count_t target = base + offset;
  if (target < 0 || target > size) return -1;
  m->pos = target;
  return m->pos;
}

sf_count_t memory_read(void* ptr, sf_count_t count, void* user) {
  auto* m = static_cast<MemorySource*>(user);
  const auto size = static_cast<sf_count_t>(m->bytes.size());
  // Limits the copy to what is left: with 100 bytes, position 90 and a request for 32, it gives
  // 10. At the end or for a negative count it gives 0, and nothing is copied.
  const sf_count_t n = std::clamp<sf_count_t>(size - m->pos, 0, std::max<sf_count_t>(count, 0));
  if (n > 0) std::memcpy(ptr, m->bytes.data() + m->pos, static_cast<std::size_t>(n));
  m->pos += n;
  return n;
}

// The callback table has a slot for writing, but the source is opened for reading only; no byte is
// accepted.
sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t memory_tell(void* user) { return static_cast<MemorySource*>(user)->pos; }

constexpr std::string_view kPrefix = "Lecture WAV impossible : ";
// The receiver listens up to about 2.9 kHz.
constexpr int kMinRate = 6000;

}  // namespace

// Lives on the heap because libsndfile keeps the address of `memory` for its callbacks: moving an
// `RxWav` moves only the pointer, and that address stays valid. The destructor closes the handle,
// also when a file opens but then fails the format check.
struct RxWav::File {
  SNDFILE* sf = nullptr;
  SF_INFO info{};
  MemorySource memory;       // for open_memory
  std::vector<float> raw;    // one block of interleaved samples
  std::vector<float> carry;  // samples of a group not yet complete
  ~File() {
    if (sf) sf_close(sf);
  }
};

namespace {

// The checks shared by both ways of opening.
core::Status check_format(const SF_INFO& info) {
  // libsndfile packs the container and the sample coding into one integer; the masks separate them
  // so that each is checked on its own.
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64)
    return core::fail(fmt::format("{}le fichier n’est pas un WAV", kPrefix));
  switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: break;
    case SF_FORMAT_DOUBLE: return core::fail(fmt::format("{}échantillons flottants de 64 bits", kPrefix));
    default: return core::fail(fmt::format("{}codage des échantillons non pris en charge", kPrefix));
  }
  if (info.channels < 1) return core::fail(fmt::format("{}aucune voie", kPrefix));
  // The receiver takes no higher rate, and 3 s of silence at a larger one would not fit in memory.
  // A lower one cannot hold the receiver's band, and its resampler would make 12 000 / rate baseband
  // samples of each: a header claiming 1 Hz would cost half a gigabyte and a minute per block.
  if (info.samplerate < kMinRate || static_cast<std::uint64_t>(info.samplerate) > drm_rx::MAX_CAPTURE_RATE)
    return core::fail(
        fmt::format("{}fréquence d’échantillonnage non prise en charge ({} Hz)", kPrefix, info.samplerate));
  return {};
}

}  // namespace

RxWav::RxWav(std::unique_ptr<File> file) : file_(std::move(file)) {}
// The moves and the destructor are defined here, where `File` is complete; `unique_ptr` could not
// delete the type that the header only declares.
RxWav::RxWav(RxWav&&) noexcept = default;
RxWav& RxWav::operator=(RxWav&&) noexcept = default;
RxWav::~RxWav() = default;

core::Result<RxWav> RxWav::open(const std::string& path) {
  auto file = std::make_unique<File>();
  file->sf = sf_open(path.c_str(), SFM_READ, &file->info);
  // A failed open leaves no handle to ask, so the reason is fetched with a null one, and before
  // another libsndfile call can replace it.
  if (!file->sf) return core::fail(fmt::format("{}{}", kPrefix, core::unopened_wav_reason(path, sf_strerror(nullptr))));
  if (auto ok = check_format(file->info); !ok) return core::fail(ok.error());
  return RxWav(std::move(file));
}

core::Result<RxWav> RxWav::open_memory(std::span<const std::uint8_t> bytes) {
  auto file = std::make_unique<File>();
  file->memory.bytes = bytes;
  // One table serves all readers: it holds only functions, while the position and bytes travel
  // through the user pointer.
  static SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
  file->sf = sf_open_virtual(&io, SFM_READ, &file->info, &file->memory);
  if (!file->sf) return core::fail(fmt::format("{}{}", kPrefix, core::unreadable_wav_text(sf_strerror(nullptr))));
  if (auto ok = check_format(file->info); !ok) return core::fail(ok.error());
  return RxWav(std::move(file));
}

// `check_format` has already refused rates and channel counts below its minimums, so the
// conversion to unsigned keeps the value.
std::uint32_t RxWav::rate() const { return static_cast<std::uint32_t>(file_->info.samplerate); }
std::uint32_t RxWav::channels() const { return static_cast<std::uint32_t>(file_->info.channels); }

core::Status RxWav::read_mono(std::size_t frames, std::vector<float>& out) {
  out.clear();
  File& f = *file_;
  const std::size_t channels = f.info.channels;
  // Counted in samples, not frames: 4800 frames of stereo ask for 9600 floats. A request for 0
  // frames is raised to 1, so that a read of nothing is not mistaken for the end of the file.
  const std::size_t wanted = std::max<std::size_t>(frames, 1) * channels;
  f.raw.assign(f.carry.begin(), f.carry.end());
  f.carry.clear();
  const std::size_t held = f.raw.size();
  f.raw.resize(wanted);
  // Integers come normalised by 2^(bits − 1), floats as they are stored.
  const sf_count_t got = sf_read_float(f.sf, f.raw.data() + held, static_cast<sf_count_t>(wanted - held));
  // A count of 0 can mean the end or a failure; the handle's error code tells them apart. `out`
  // was cleared on entry, so a failed read leaves it empty.
  if (got < 0 || (got == 0 && sf_error(f.sf) != SF_ERR_NO_ERROR))
    return core::fail(fmt::format("{}{}", kPrefix, sf_strerror(f.sf)));
  const std::size_t total = held + static_cast<std::size_t>(got);
  f.raw.resize(total);
  const bool at_end = got == 0;
  // Only whole groups, except at the end of the file, where a short group closes the recording.
  const std::size_t whole = at_end ? total : total - total % channels;
  f.carry.assign(f.raw.begin() + static_cast<std::ptrdiff_t>(whole), f.raw.end());
  out = mix_to_mono(std::span<const float>(f.raw.data(), whole), static_cast<std::uint32_t>(channels));
  return {};
}

}  // namespace drm_workshop
