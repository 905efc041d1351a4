#include "shell/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/file.hpp"

namespace quelmar {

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

LockOutcome lock_folder(const std::filesystem::path& folder) {
  LockOutcome out;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    out.text = fmt::format("Dossier de données {} : {}", folder.string(), core::errno_text(ec));
    return out;
  }
  const auto file = folder / kLockFileName;
  // Close-on-exec: a program started from here (a dialog, a browser) must not keep the lock.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    out.text = fmt::format("{} : {}", file.string(), core::errno_text(errno));
    return out;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      out.taken_elsewhere = true;
      out.text = fmt::format(
          "Quelmar est déjà ouvert sur le dossier de données {} : fermez l’autre fenêtre avant d’en ouvrir une "
          "nouvelle. Rien n’a été enregistré.",
          folder.string());
    } else {
      out.text = fmt::format("{} : {}", file.string(), core::errno_text(err));
    }
    return out;
  }
  out.lock = FolderLock(fd);
  return out;
}

}  // namespace quelmar
