// Whole-file reads and writes that never leave a half-written file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"

namespace core {

// The file's bytes, or "{path} : {reason}".
Result<std::string> read_file(const std::filesystem::path& path);

// What a whole-file read takes in: more than `max_bytes` (by the size the file reports, or by what it
// delivers) fails with `too_big`. `non_blocking` opens with O_NONBLOCK, so that a pipe or a device
// named from outside cannot hold the caller.
struct ReadLimits {
  std::size_t max_bytes = SIZE_MAX;
  std::string_view too_big;
  bool non_blocking = false;
};
// The one read loop: open, read to the end (interrupted reads resumed). The system's bare reason as
// the error text.
Result<std::string> read_whole(const std::filesystem::path& path, const ReadLimits& limits = {});

// Writes to a temporary name in the same folder, syncs, then renames over `path`.
// On failure the previous file (if any) is untouched and no temporary file remains.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same, with the system's bare reason as the error text.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

// A unique temporary path beside `path` (same folder, so a rename stays on one file system):
// ".{file name}.{process id}-{n}.tmp".
std::filesystem::path temp_path_beside(const std::filesystem::path& path);
// Removes the temporary files of that form beside `path` whose writer process no longer runs (a kill
// during a write leaves them). Files of a running process, other names and anything that is not a
// plain file are left alone; under this process's own id, only the numbers it has not handed out yet
// (an earlier run under the same id) go. Returns the files removed.
std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& path);

// A new file in the system's temporary folder ($TMPDIR, else /tmp) holding `bytes`, named
// prefix + six random characters + suffix. Created exclusively with mode 0600, so a file or link that
// another user planted there is never opened. On failure no file remains; the system's bare reason.
Result<std::filesystem::path> write_private_temp_file(std::string_view prefix, std::string_view suffix,
                                                      std::string_view bytes);

// The reason of a system error as every error text shows it: the French wording with the system's
// English one in brackets ("permission refusée (Permission denied)"), so that both can be searched;
// numbers without a French wording give "erreur système {n} ({English})".
// Every byte of `bytes` to the descriptor `fd`, interrupted writes resumed; the failed write's
// reason in French.
Status write_all(int fd, std::string_view bytes);

std::string errno_text(int err);
// The same for an error code of the standard library (its own message outside the system categories).
std::string errno_text(const std::error_code& ec);

// A WAV reader's refusal of a file's content, in French with the reader's own (English) detail:
// "le fichier n’est pas un WAV lisible ({reader_text})", without the brackets when it is empty.
std::string unreadable_wav_text(std::string_view reader_text);
// Why a WAV reader could not open the file at `path`: the file system's reason when it is a folder
// or cannot be opened for reading, else unreadable_wav_text.
std::string unopened_wav_reason(const std::string& path, std::string_view reader_text);

}  // namespace core
