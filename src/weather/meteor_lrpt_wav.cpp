// The IQ WAV reader: sources, libsndfile over a window of them, untrusted data sizes.
#include "weather/meteor_lrpt.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/file.hpp"

namespace meteor_lrpt {

namespace {

class FileSource final : public IqSource {
 public:
  FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  ~FileSource() override { std::fclose(file_); }
  std::uint64_t size() const override { return size_; }
  // Each read seeks first, so calls may come in any order. Fewer bytes than asked is a normal
  // result at the end of the file; only a seek or stream error gives nullopt. The offset is
  // compared with the range of off_t before the cast, which could otherwise turn it negative.
  std::optional<std::size_t> read_at(std::uint64_t offset, void* out, std::size_t count, std::string& error) override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
      error = core::errno_text(errno);
      return std::nullopt;
    }
    const std::size_t got = std::fread(out, 1, count, file_);
    if (got < count && std::ferror(file_)) {
      error = core::errno_text(errno);
      // The stream's error flag stays set until cleared; left alone, it would make a later short
      // read at the end of the file look like a failure.
      std::clearerr(file_);
      return std::nullopt;
    }
    return got;
  }

 private:
  std::FILE* file_;
  std::uint64_t size_;
};

class MemorySource final : public IqSource {
 public:
  // Keeps a view and no copy: the bytes must outlive this source and any reader opened on it.
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::optional<std::size_t> read_at(std::uint64_t offset, void* out, std::size_t count, std::string&) override {
    // Also keeps the subtraction below from wrapping. With 100 bytes, a read of 16 at offset 90
    // copies 10, and one at offset 100 returns 0.
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(count, bytes_.size() - offset);
    std::memcpy(out, bytes_.data() + offset, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

constexpr std::string_view kNotStereo =
    "Enregistrement IQ attendu : WAV stéréo (I à gauche, Q à droite). Un WAV audio mono ne contient pas le signal "
    "LRPT.";
constexpr std::string_view kChannels =
    "Enregistrement IQ attendu : WAV stéréo (I à gauche, Q à droite). Ce WAV a {} canaux.";
constexpr std::string_view kDoubleSamples = "Lecture WAV impossible : échantillons flottants de 64 bits";
constexpr std::string_view kOtherSamples = "Lecture WAV impossible : codage des échantillons non pris en charge";
constexpr std::string_view kNotWav = "Lecture WAV impossible : le fichier n’est pas un WAV";
constexpr std::string_view kEarlyEnd = "Lecture WAV impossible : fin des données avant la taille annoncée";
constexpr std::size_t kMaxChunks = 4096;  // header chunks walked before the data chunk

}  // namespace

// The reader: libsndfile over a window of the source. The window is the whole source, or the
// data chunk alone (read as raw samples) when the header's size cannot be trusted.
struct IqOpenFile {
  std::unique_ptr<IqSource> source;
  // The window starts at `base` in the source and is `length` bytes long; `position` counts from
  // the window's start, so libsndfile sees the window as a whole file.
  std::uint64_t base = 0, length = 0, position = 0;
  // Carries the source's error text around libsndfile, whose read callback can return nothing but
  // a byte count.
  std::string io_error{};
  SNDFILE* file = nullptr;
  std::vector<float> buffer{};  // interleaved samples of one read, never more than IQ_BLOCK pairs

  // The handle is closed in the destructor's body, before the members go, so `source` still exists
  // if closing calls back into this object.
  ~IqOpenFile() {
    if (file) sf_close(file);
  }

  static sf_count_t vio_length(void* user) { return static_cast<sf_count_t>(static_cast<IqOpenFile*>(user)->length); }
  static sf_count_t vio_tell(void* user) { return static_cast<sf_count_t>(static_cast<IqOpenFile*>(user)->position); }
  static sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    auto& f = *static_cast<IqOpenFile*>(user);
    const sf_count_t from = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<sf_count_t>(f.position)
                                                 : static_cast<sf_count_t>(f.length);
    // The first test avoids signed overflow in the sum, the second refuses a place before the
    // window. Going past the end is accepted, and vio_read then returns 0: in a window of 1000
    // bytes, SEEK_END with -100 gives 900, and SEEK_SET with 1200 gives 1200.
    if ((offset > 0 && from > std::numeric_limits<sf_count_t>::max() - offset) || from + offset < 0) return -1;
    f.position = static_cast<std::uint64_t>(from + offset);
    return static_cast<sf_count_t>(f.position);
  }
  static sf_count_t vio_read(void* out, sf_count_t count, void* user) {
    auto& f = *static_cast<IqOpenFile*>(user);
    if (count <= 0 || f.position >= f.length) return 0;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), f.length - f.position));
    const auto got = f.source->read_at(f.base + f.position, out, want, f.io_error);
    // To libsndfile this looks like the end of the data; `io_error`, filled by the source, is what
    // lets read_iq_block_into tell a failure from an end.
    if (!got) return 0;
    f.position += *got;
    return static_cast<sf_count_t>(*got);
  }
  static sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }

  // Opens libsndfile over [base, base + length); `info` is read (0) or given (raw).
  bool open(std::uint64_t window_base, std::uint64_t window_length, SF_INFO& info) {
    // Reopening replaces the handle and rewinds the window, so a second call can move from the
    // whole file to the data chunk. libsndfile keeps `this` as its user pointer, so the object
    // must stay at the same address while the file is open.
    if (file) sf_close(file);
    base = window_base;
    length = window_length;
    position = 0;
    SF_VIRTUAL_IO io{&vio_length, &vio_seek, &vio_read, &vio_write, &vio_tell};
    file = sf_open_virtual(&io, SFM_READ, &info, this);
    return file != nullptr;
  }

  // Takes an offset from the start of the source and leaves `position` alone, so the header walk
  // does not disturb libsndfile's place in the window. A failed read gives nullopt and its text is
  // dropped.
  std::optional<std::size_t> read(void* out, std::uint64_t offset, std::size_t count) {
    std::string ignored;
    return source->read_at(offset, out, count, ignored);
  }
};

// The special members are defined here, after IqOpenFile, because destroying what `file` owns
// needs the complete type. Moving a reader hands over the pointer and leaves the IqOpenFile where
// it is, as libsndfile's user pointer requires.
IqReader::IqReader() = default;
IqReader::IqReader(IqReader&&) noexcept = default;
IqReader& IqReader::operator=(IqReader&&) noexcept = default;
IqReader::~IqReader() = default;

core::Result<std::unique_ptr<IqSource>> file_source(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  struct stat st{};
  // The directory test is needed because fopen can succeed on a directory in read mode on Linux.
  if (!f || ::fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    if (f) std::fclose(f);
    return core::fail(core::unopened_wav_reason(path, {}));
  }
  if (fseeko(f, 0, SEEK_END) != 0) {
    // errno is saved first, since fclose may overwrite it.
    const int err = errno;
    std::fclose(f);
    return core::fail(core::errno_text(err));
  }
  const off_t end = ftello(f);
  if (end < 0) {
    const int err = errno;
    std::fclose(f);
    return core::fail(core::errno_text(err));
  }
  // The stream now belongs to the FileSource, which closes it; each earlier return closes it by
  // hand.
  return std::unique_ptr<IqSource>(std::make_unique<FileSource>(f, static_cast<std::uint64_t>(end)));
}

std::unique_ptr<IqSource> memory_source(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

namespace {

// Bytes of one sample of a supported subtype; 0 for any other.
std::uint32_t sample_bytes(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    default: return 0;
  }
}

struct DataChunk {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> declared{};  // none for a RIFF size of 0xFFFFFFFF
};

// The data chunk of a RIFF or RF64 WAV, found by walking the chunk headers; an RF64 file's size is
// that of its ds64 chunk.
std::optional<DataChunk> data_chunk(IqOpenFile& f) {
  std::array<unsigned char, 12> head{};
  if (f.read(head.data(), 0, head.size()) != head.size()) return std::nullopt;
  const bool rf64 = std::memcmp(head.data(), "RF64", 4) == 0;
  if ((!rf64 && std::memcmp(head.data(), "RIFF", 4) != 0) || std::memcmp(head.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  // Assembles a little-endian number from its last byte down, whatever the machine's byte order:
  // 10 27 00 00 in hexadecimal gives 0x2710, or 10000.
  const auto little = [](const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | p[k];
    return v;
  };
  std::optional<std::uint64_t> ds64_data;
  std::uint64_t at = 12;
  const std::uint64_t size = f.source->size();
  // Both limits matter: the size test stops at the end of the source, and the count bounds the
  // reads on a file made of a great many tiny chunks.
  for (std::size_t n = 0; n < kMaxChunks && at + 8 <= size; ++n) {
    std::array<unsigned char, 24> chunk{};
    if (f.read(chunk.data(), at, 8) != 8) return std::nullopt;
    const auto length = static_cast<std::uint32_t>(little(chunk.data() + 4, 4));
    // The ds64 body starts with two 64-bit sizes, the RIFF size and then the data size. They land
    // at bytes 8 and 16 of `chunk`, so the second is the one taken. The chunk has to come before
    // "data" to count, as the walk ends there.
    if (rf64 && std::memcmp(chunk.data(), "ds64", 4) == 0 && length >= 16 && f.read(chunk.data() + 8, at + 8, 16) == 16)
      ds64_data = little(chunk.data() + 16, 8);
    if (std::memcmp(chunk.data(), "data", 4) == 0) {
      if (length != 0xFFFFFFFFu) return DataChunk{at + 8, length};
      return DataChunk{at + 8, rf64 ? ds64_data : std::nullopt};
    }
    // Chunks are padded to an even length and the pad byte is not in the declared size. A chunk of
    // 5 bytes at offset 12 puts the next one at 12 + 8 + 5 + 1 = 26. The 64-bit sum cannot wrap
    // for a length near 4 GiB.
    at += 8 + std::uint64_t(length) + (length & 1u);
  }
  return std::nullopt;
}

}  // namespace

// libsndfile parses the header first and its format is checked; only then are the chunks walked to
// compare the declared data size with the bytes present. The source is owned by the reader from
// the start, so each failure return releases it.
core::Result<IqReader> open_iq_source(std::unique_ptr<IqSource> source, const std::string& name) {
  IqReader reader;
  reader.file = std::make_unique<IqOpenFile>();
  auto& f = *reader.file;
  f.source = std::move(source);
  SF_INFO info{};
  // No handle exists after a failed open, so the null argument asks libsndfile for the error of
  // that open.
  if (!f.open(0, f.source->size(), info))
    return core::fail(
        fmt::format("Lecture WAV impossible : {} : {}", name, core::unreadable_wav_text(sf_strerror(nullptr))));
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64)
    return core::fail(std::string(kNotWav));
  if (subtype == SF_FORMAT_DOUBLE) return core::fail(std::string(kDoubleSamples));
  const std::uint32_t width = sample_bytes(subtype);
  // A zero width is refused here, before it could become a divisor in the size arithmetic below.
  if (width == 0) return core::fail(std::string(kOtherSamples));
  if (info.channels == 1) return core::fail(std::string(kNotStereo));
  if (info.channels != 2) return core::fail(fmt::format(fmt::runtime(kChannels), info.channels));
  if (info.samplerate < 0 || static_cast<std::uint32_t>(info.samplerate) < MIN_IQ_RATE)
    return core::fail(
        fmt::format("Fréquence d’échantillonnage {} Hz trop basse : il faut au moins 140 kHz d’IQ "
                    "(250 kHz à 1 MHz conseillés).",
                    info.samplerate));
  // A RIFF data size of 0xFFFFFFFF (a recorder that went past 4 GiB) or one that runs past the end
  // of the file: the samples run to the end of the file (libsndfile does so for RF64). A size past
  // the end, or data that ends inside a sample without a size, is a cut recording, reported.
  if (const auto data = data_chunk(f); data && data->offset <= f.source->size()) {
    // The offset test above keeps this subtraction from wrapping.
    const std::uint64_t held = f.source->size() - data->offset;
    const bool over = data->declared && *data->declared > held;
    if (major != SF_FORMAT_RF64 && (over || !data->declared)) {
      // Raw data has no header, so rate, channels and sample format are passed on from the first
      // open; the byte order is set to little-endian, as in a RIFF file.
      SF_INFO raw{.frames = 0,
                  .samplerate = info.samplerate,
                  .channels = 2,
                  .format = SF_FORMAT_RAW | subtype | SF_ENDIAN_LITTLE,
                  .sections = 0,
                  .seekable = 0};
      if (!f.open(data->offset, held, raw))
        return core::fail(
            fmt::format("Lecture WAV impossible : {} : {}", name, core::unreadable_wav_text(sf_strerror(nullptr))));
      // Replaces the frame count of the first open, so `total_pairs` below matches what the raw
      // window can deliver.
      info.frames = raw.frames;
    }
    // A pair takes two samples. With 16-bit samples, 4,000,000 bytes declared and 1,000,003 held,
    // the header announces 4,000,000 / 4 = 1,000,000 pairs, the file holds 250,000 whole ones, and
    // 1,000,003 % 2 = 1 marks a sample cut in half.
    if (over) reader.announced_pairs = *data->declared / (2 * width);
    reader.partial_sample = (over || !data->declared) && held % width != 0;
  }
  reader.sample_rate = static_cast<std::uint32_t>(info.samplerate);
  reader.total_pairs = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
  return reader;
}

core::Result<IqReader> open_iq_wav(const std::string& path) {
  auto source = file_source(path);
  if (!source) return core::fail(fmt::format("Lecture WAV impossible : {} : {}", path, source.error()));
  return open_iq_source(std::move(*source), path);
}

// Fills `out` with up to `n` pairs, fewer only at the end of the data; empty with success means
// nothing is left. On failure `out` is empty and `pairs_read` is unchanged, so pairs already read
// in the same call are dropped.
core::Status read_iq_block_into(IqReader& reader, std::size_t n, std::vector<std::complex<float>>& out) {
  out.clear();
  auto& f = *reader.file;
  while (out.size() < n) {
    // Capping each pass at IQ_BLOCK bounds the interleaved buffer, however large `n` is.
    const std::size_t want = std::min(n - out.size(), IQ_BLOCK);
    f.buffer.resize(2 * want);
    // Cleared before each call so that a message found afterwards belongs to this read.
    f.io_error.clear();
    const sf_count_t got = sf_readf_float(f.file, f.buffer.data(), static_cast<sf_count_t>(want));
    // Tested before `got`, because a source failure partway can still return some frames and leave
    // libsndfile without an error.
    if (!f.io_error.empty()) {
      out.clear();
      return core::fail(fmt::format("Lecture WAV impossible : {}", f.io_error));
    }
    if (got < 0 || (got == 0 && sf_error(f.file) != SF_ERR_NO_ERROR)) {
      out.clear();
      return core::fail(fmt::format("Lecture WAV impossible : {}", sf_strerror(f.file)));
    }
    for (sf_count_t k = 0; k < got; ++k)
      out.emplace_back(f.buffer[2 * static_cast<std::size_t>(k)], f.buffer[2 * static_cast<std::size_t>(k) + 1]);
    // A short read is a normal end only once all the expected pairs are in. With `total_pairs` at
    // 250,000 and 240,000 reached, it is an error instead.
    if (static_cast<std::size_t>(got) < want) {
      // The data ended: early when the header announced more.
      if (reader.pairs_read + out.size() < reader.total_pairs) {
        out.clear();
        return core::fail(std::string(kEarlyEnd));
      }
      break;
    }
  }
  reader.pairs_read += out.size();
  return {};
}

core::Result<std::vector<std::complex<float>>> read_iq_block(IqReader& reader, std::size_t n) {
  std::vector<std::complex<float>> out;
  if (auto ok = read_iq_block_into(reader, n, out); !ok) return core::fail(ok.error());
  return out;
}

}  // namespace meteor_lrpt
