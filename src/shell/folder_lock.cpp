#include "shell/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/file.hpp"

namespace quelmar {

namespace {

enum class Take { Held, TakenElsewhere, Failed };

struct Taken {
  Take how = Take::Failed;
  int fd = -1;
  int error = 0;  // errno of the failure
};

// `file` relative to the folder open as `at` (or AT_FDCWD). Close-on-exec: a program started from
// here (a dialog, a browser) must not keep the lock.
Taken take_lock(int at, const std::filesystem::path& file, mode_t mode) {
  const int fd = ::openat(at, file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return {Take::Failed, -1, errno};
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return {err == EWOULDBLOCK ? Take::TakenElsewhere : Take::Failed, -1, err};
  }
  return {Take::Held, fd, 0};
}

std::string refusal_text(const std::filesystem::path& folder) {
  return fmt::format(
      "Quelmar est déjà ouvert sur le dossier de données {} : fermez l’autre fenêtre avant d’en ouvrir une "
      "nouvelle. Rien n’a été enregistré.",
      folder.string());
}

std::string unwritable_text(const std::filesystem::path& folder, const std::filesystem::path& file, int err) {
  // A lock file of another user in a folder of ours refuses the same way: only the folder says.
  const bool read_only = err == EROFS || ((err == EACCES || err == EPERM) && ::access(folder.c_str(), W_OK) != 0);
  if (read_only)
    return fmt::format("Dossier de données {} en lecture seule ({}) : rien n’y sera enregistré.", folder.string(),
                       core::errno_text(err));
  return fmt::format("Verrou du dossier de données impossible : {} : {}", file.string(), core::errno_text(err));
}

struct RuntimeFolder {
  std::filesystem::path dir;
  int fd = -1;
};

// The runtime folder, open. The temp fallback is checked on its open descriptor, so nothing can
// put another folder in its place between the check and the lock file made in it: a real
// directory (not a link), owned by this user, that neither the group nor others may write.
std::optional<RuntimeFolder> open_runtime_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::filesystem::path dir(runtime);
    if (dir.is_absolute())
      if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
        return RuntimeFolder{dir, fd};
  }
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  const auto dir = temp / fmt::format("quelmar-{}", ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 022) != 0) {
    ::close(fd);  // someone else's, or open to others: not trusted
    return std::nullopt;
  }
  return RuntimeFolder{dir, fd};
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
}

std::optional<std::filesystem::path> runtime_lock_folder() {
  auto opened = open_runtime_folder();
  if (!opened) return std::nullopt;
  ::close(opened->fd);
  return std::move(opened->dir);
}

std::filesystem::path runtime_lock_file(const std::filesystem::path& runtime, const std::filesystem::path& folder) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(folder, ec);
  if (ec) absolute = folder;
  auto canonical = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) canonical = absolute.lexically_normal();
  return runtime / fmt::format("quelmar-{:016x}.lock", fnv1a(canonical.string()));
}

LockOutcome lock_folder(const std::filesystem::path& folder) {
  LockOutcome out;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto file = folder / kLockFileName;
  if (ec) {
    out.text = fmt::format("Dossier de données {} : {}", folder.string(), core::errno_text(ec));
  } else {
    const Taken own = take_lock(AT_FDCWD, file, 0644);
    if (own.how == Take::TakenElsewhere) {
      out.taken_elsewhere = true;
      out.text = refusal_text(folder);
      return out;
    }
    if (own.how == Take::Held)
      out.lock = FolderLock(own.fd);
    else
      out.text = unwritable_text(folder, file, own.error);
  }
  if (const auto runtime = open_runtime_folder()) {
    const Taken named = take_lock(runtime->fd, runtime_lock_file(runtime->dir, folder).filename(), 0600);
    ::close(runtime->fd);
    if (named.how == Take::TakenElsewhere) {
      out.lock = FolderLock();
      out.taken_elsewhere = true;
      out.text = refusal_text(folder);
      return out;
    }
    if (named.how == Take::Held) out.runtime_lock = FolderLock(named.fd);
  }
  if (!out.lock.held() && !out.runtime_lock.held())
    out.text += " Une deuxième fenêtre sur ce dossier ne serait pas arrêtée.";
  return out;
}

}  // namespace quelmar
