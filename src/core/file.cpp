/*
 * Reads whole files under a size limit, replaces files through a temporary neighbour, clears away
 * neighbours left by dead processes, and words system errors in French. read_file and
 * write_file_atomic wrap read_whole and replace_file and only add the path to the error text.
 * temp_path_beside and remove_stale_temp_files share one name format and one process-wide counter,
 * so a change to the name must be made in both the maker and the parser. Errors travel as text in
 * the result, and errno is read before any cleanup call can overwrite it.
 */
#include "core/file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace core {

namespace {

// French wording of the errors users meet with files, folders, devices and sockets.
const char* french_errno(int err) {
  // On Linux EWOULDBLOCK equals EAGAIN and EOPNOTSUPP equals ENOTSUP, so adding a case for either
  // would be a duplicate label and not compile. The null default makes errno_text show the number
  // instead.
  switch (err) {
    case EPERM: return "opération non permise";
    case ENOENT: return "fichier ou dossier introuvable";
    case EINTR: return "appel interrompu";
    case EIO: return "erreur d’entrée-sortie";
    case ENXIO: return "périphérique ou adresse introuvable";
    case E2BIG: return "liste d’arguments trop longue";
    case ENOEXEC: return "format de programme non reconnu";
    case EBADF: return "descripteur de fichier invalide";
    case EAGAIN: return "ressource momentanément indisponible";
    case ENOMEM: return "mémoire insuffisante";
    case EACCES: return "permission refusée";
    case EBUSY: return "périphérique ou ressource occupé";
    case EEXIST: return "le fichier existe déjà";
    case EXDEV: return "lien entre deux systèmes de fichiers impossible";
    case ENODEV: return "périphérique introuvable";
    case ENOTDIR: return "n’est pas un dossier";
    case EISDIR: return "est un dossier";
    case EINVAL: return "argument invalide";
    case ENFILE: return "trop de fichiers ouverts sur le système";
    case EMFILE: return "trop de fichiers ouverts";
    case ENOTTY: return "opération inadaptée à ce périphérique";
    case ETXTBSY: return "fichier exécutable occupé";
    case EFBIG: return "fichier trop gros";
    case ENOSPC: return "plus de place sur le disque";
    case ESPIPE: return "déplacement impossible dans ce fichier";
    case EROFS: return "système de fichiers en lecture seule";
    case EMLINK: return "trop de liens";
    case EPIPE: return "connexion fermée par le correspondant";
    case ENAMETOOLONG: return "nom de fichier trop long";
    case ENOTEMPTY: return "le dossier n’est pas vide";
    case ELOOP: return "trop de niveaux de liens symboliques";
    case EOVERFLOW: return "valeur trop grande pour son type";
    case ENOTSUP: return "opération non prise en charge";
    case EADDRINUSE: return "adresse déjà utilisée";
    case EADDRNOTAVAIL: return "adresse indisponible";
    case ENETDOWN: return "réseau hors service";
    case ENETUNREACH: return "réseau inaccessible";
    case ECONNABORTED: return "connexion abandonnée";
    case ECONNRESET: return "connexion réinitialisée par le correspondant";
    case ENOBUFS: return "plus de mémoire tampon disponible";
    case EISCONN: return "déjà connecté";
    case ENOTCONN: return "non connecté";
    case ETIMEDOUT: return "délai d’attente dépassé";
    case ECONNREFUSED: return "connexion refusée";
    case EHOSTDOWN: return "hôte hors service";
    case EHOSTUNREACH: return "hôte inaccessible";
    case EALREADY: return "opération déjà en cours";
    case EINPROGRESS: return "opération en cours";
    case EDQUOT: return "quota de disque dépassé";
    case ECANCELED: return "opération annulée";
    default: return nullptr;
  }
}

}  // namespace

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message pointer; the program runs in the C locale, so it is English.
  const char* english = strerror_r(err, buf, sizeof buf);
  if (const char* french = french_errno(err)) return fmt::format("{} ({})", french, english);
  return fmt::format("erreur système {} ({})", err, english);
}

std::string errno_text(const std::error_code& ec) {
  // Only in these two categories is the value an errno number; elsewhere the same number would
  // pick an unrelated wording.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return errno_text(ec.value());
  return ec.message();
}

std::string unreadable_wav_text(std::string_view reader_text) {
  if (reader_text.empty()) return "le fichier n’est pas un WAV lisible";
  return fmt::format("le fichier n’est pas un WAV lisible ({})", reader_text);
}

std::string unopened_wav_reason(const std::string& path, std::string_view reader_text) {
  std::error_code ec;
  // Folders are tested first because opening one read-only succeeds, and the probe below would
  // then blame the content.
  if (std::filesystem::is_directory(path, ec)) return errno_text(EISDIR);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_text(errno);
  ::close(fd);
  return unreadable_wav_text(reader_text);
}

// The limit is checked twice: once on the reported size, to refuse a large file before reading it,
// and again on each block, because pipes and devices report no useful size and a file can grow
// while it is read.
Result<std::string> read_whole(const std::filesystem::path& path, const ReadLimits& limits) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (limits.non_blocking ? O_NONBLOCK : 0));
  if (fd < 0) return fail(errno_text(errno));
  // Closes the descriptor on each failure after the open. The text is built before the call, so
  // close cannot change the errno it came from.
  auto give_up = [fd](std::string text) {
    ::close(fd);
    return fail(std::move(text));
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) return give_up(errno_text(errno));
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > limits.max_bytes)
    return give_up(std::string(limits.too_big));
  std::string out;
  out.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // With O_NONBLOCK, a pipe that has a writer but no data yet ends here with EAGAIN; it is not
      // retried.
      return give_up(errno_text(errno));
    }
    if (n == 0) break;
    // Comparing with the room left avoids an overflowing sum, and the subtraction cannot wrap
    // because out never exceeds max_bytes. With a limit of 100000 and 65536 bytes held, a block of
    // 34464 still fits and 34465 fails.
    if (static_cast<std::size_t>(n) > limits.max_bytes - out.size()) return give_up(std::string(limits.too_big));
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = read_whole(path);
  if (!bytes) return fail(fmt::format("{} : {}", path.string(), bytes.error()));
  return bytes;
}

namespace {

// The n of the temporary names this process hands out.
std::atomic<unsigned> g_temp_counter{0};

}  // namespace

std::filesystem::path temp_path_beside(const std::filesystem::path& path) {
  // The process id separates processes and the atomic increment separates threads, so two writers
  // of the same file get different names.
  auto name = fmt::format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(), g_temp_counter.fetch_add(1));
  return path.parent_path() / name;
}

namespace {

struct TempWriter {
  pid_t pid;
  std::string_view n;
};

// The writer's process id and n when `name` is ".{file}.{pid}-{n}.tmp".
std::optional<TempWriter> temp_writer(std::string_view name, std::string_view file) {
  const std::string prefix = fmt::format(".{}.", file);
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return std::nullopt;
  // The 4 is the length of ".tmp". For file "log", ".log.4321-7.tmp" has 15 bytes and a prefix of
  // 5, which leaves the 6 bytes "4321-7".
  const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  const auto dash = middle.find('-');
  // Both numbers must be present, and the id may have at most nine digits, so that stol cannot
  // throw and the value fits a 32-bit pid_t.
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size() || dash > 9) return std::nullopt;
  const auto digits = [](std::string_view d) { return d.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1))) return std::nullopt;
  const long pid = std::stol(std::string(middle.substr(0, dash)));
  if (pid <= 0) return std::nullopt;
  return TempWriter{static_cast<pid_t>(pid), middle.substr(dash + 1)};
}

// Whether this process handed out the temporary number `n`: the file was listed after its name was
// taken, so a number at or above the counter read now comes from an earlier run with the same id.
bool handed_out_here(std::string_view n) {
  const unsigned next = g_temp_counter.load();
  // A 32-bit counter prints at most ten digits, so a longer number is not ours; the test also
  // keeps stoull from overflowing.
  if (n.size() > 10) return false;
  return std::stoull(std::string(n)) < next;
}

}  // namespace

std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> removed;
  const std::string file = path.filename().string();
  // A bare file name has an empty parent path, which cannot be listed, so the current folder is
  // named explicitly.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto writer = temp_writer(name, file);
    if (!writer) continue;
    // This process is always alive, so kill would tell nothing about a file left under a reused
    // id; the counter decides instead.
    if (writer->pid == ::getpid()) {
      if (handed_out_here(writer->n)) continue;
    } else if (::kill(writer->pid, 0) == 0 || errno != ESRCH) {
      continue;  // gone means ESRCH; EPERM is a process of another user that still runs
    }
    std::error_code type_ec;
    // is_regular_file follows links, hence the separate symlink test. A failure to read the type
    // also leaves the file alone.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    std::error_code remove_ec;
    if (std::filesystem::remove(it->path(), remove_ec)) removed.push_back(it->path());
  }
  return removed;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    // A write may take fewer bytes than offered; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The order matters: the bytes are synced before the rename, so the name never points to content
// that has not reached the disk, and rename swaps the name in one step, so a reader sees either
// the old file or the new one.
Status replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto tmp = temp_path_beside(path);
  // O_EXCL refuses a name that already exists, so another file or a planted link is never written
  // through.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text(errno));
  // Takes the error number by value, because close and unlink may change errno.
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  };
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return written;
  }
  if (::fsync(fd) != 0) return abandon(errno);
  // abandon is not used from here on: the descriptor is released even when close fails, and a
  // second close could hit one that another thread has just opened.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  }
  return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  auto done = replace_file(path, bytes);
  if (!done) return fail(fmt::format("{} : {}", path.string(), done.error()));
  return {};
}

Result<std::filesystem::path> write_private_temp_file(std::string_view prefix, std::string_view suffix,
                                                      std::string_view bytes) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(errno_text(ec));
  // The six X must stand directly before the suffix, whose length mkostemps receives. It
  // overwrites them in place, so name then holds the real path used for unlink and for the result.
  std::string name = (dir / fmt::format("{}XXXXXX{}", prefix, suffix)).string();
  // mkstemps: O_CREAT | O_EXCL with mode 0600, a fresh random name on each collision.
  const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    ::unlink(name.c_str());
    return fail(written.error());
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    return fail(errno_text(err));
  }
  // On success the file stays, and removing it is up to the caller.
  return std::filesystem::path(name);
}

}  // namespace core
