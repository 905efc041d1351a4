// One running program per data folder: an exclusive flock on a lock file in the folder, held for the
// life of the process. The system releases it when the process ends, however it ends.
#pragma once

#include <filesystem>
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
  FolderLock lock;               // held when the folder is ours
  bool taken_elsewhere = false;  // another process holds it: do not start
  std::string text;              // French text for the terminal when not held
};

// Creates the folder when missing and takes its lock without waiting. When another process holds
// it, `taken_elsewhere` is set and `text` says so; any other failure leaves the lock not held with
// its reason in `text` (the program then runs unguarded rather than not at all).
LockOutcome lock_folder(const std::filesystem::path& folder);

}  // namespace quelmar
