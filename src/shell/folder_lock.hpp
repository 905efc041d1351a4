// One running program per data folder: an exclusive flock on a lock file in the folder and on a
// second one named after the folder in the per-user runtime folder, held for the life of the
// process. The second keeps the rule for a folder where no file can be written (read-only). The
// system releases both when the process ends, however it ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace quelmar {

inline constexpr const char* kLockFileName = ".quelmar.lock";

struct LockOutcome;

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  bool held() const { return fd_ >= 0; }

 private:
  friend LockOutcome lock_folder(const std::filesystem::path& folder);
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct LockOutcome {
  FolderLock lock;               // the lock file in the folder, held when the folder is ours
  FolderLock runtime_lock;       // the one named after the folder in the runtime folder
  bool taken_elsewhere = false;  // another process holds one of them: do not start
  // French text: the refusal when taken elsewhere; else, when the folder's own lock is not held, why
  // (the folder cannot be written, …), for the window's status and journal. Empty when all is well.
  std::string text;
};

// $XDG_RUNTIME_DIR when it is an absolute folder; else <temp>/quelmar-<uid>, made private to the
// user (mode 0700) and used only when it is a real folder of this user that no one else may write.
std::optional<std::filesystem::path> runtime_lock_folder();

// The runtime lock's file for `folder`: "quelmar-<16 hex digits of the folder's absolute path>.lock".
std::filesystem::path runtime_lock_file(const std::filesystem::path& runtime, const std::filesystem::path& folder);

// Creates the folder when missing and takes both locks without waiting. When another process holds
// one, `taken_elsewhere` is set and `text` says so; any other failure leaves that lock not held (the
// program then runs rather than not at all), with `text` telling why when it is the folder's own.
LockOutcome lock_folder(const std::filesystem::path& folder);

}  // namespace quelmar
