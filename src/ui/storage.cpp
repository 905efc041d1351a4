/*
 * Keeps string entries in memory and saves them as whole-file snapshots on a background thread.
 * The constructor loads the file or sets it aside, then starts the writer. Setters touch only the
 * map; flush() serializes it on the calling thread and queues the text under a ticket, which
 * result_of() later looks up. The writer's mutex guards the queue and the results but not the map,
 * so calls that use the entries need a single thread or outside locking.
 */
#include "ui/storage.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/paths.hpp"

namespace ui {

// State shared with the writer thread. The mutex covers everything that changes after start-up;
// `file` is set before the thread starts and only read afterwards, which lets write() run without
// the lock.
struct Storage::Writer {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::pair<std::uint64_t, std::string>> queue;
  std::map<std::uint64_t, core::Status> results;
  std::uint64_t next_ticket = 1;
  std::uint64_t done_up_to = 0;
  bool busy = false;
  bool stop = false;
  std::filesystem::path file;
  std::thread thread;

  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      // The predicate is tested before sleeping, so a flush() or stop that came during a write is
      // not missed.
      wake.wait(lock, [&] { return stop || !queue.empty(); });
      if (queue.empty()) break;  // stop requested and nothing left
      // Only the newest snapshot needs writing; it answers for every ticket before it.
      auto [ticket, text] = std::move(queue.back());
      queue.clear();
      // Set before the lock is released: the queue is already empty here, and without this flag
      // wait_idle() would return in the middle of the write.
      busy = true;
      lock.unlock();
      core::Status status = write(text);
      lock.lock();
      // With tickets 3, 4 and 5 queued and done_up_to at 2, only the text of 5 is written, and all
      // three tickets get its status.
      for (std::uint64_t t = done_up_to + 1; t <= ticket; ++t) results[t] = status;
      done_up_to = ticket;
      busy = false;
      idle.notify_all();
    }
    idle.notify_all();
  }

  core::Status write(const std::string& text) const {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return core::fail(fmt::format("{} : {}", file.parent_path().string(), core::errno_text(ec)));
    return core::write_file_atomic(file, text);
  }
};

namespace {

void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += '"';
}

// Cursor over the text being parsed. `pos` is a byte offset, which the error messages report; the
// text is only viewed and must outlive the reader.
struct Reader {
  std::string_view text;
  std::size_t pos = 0;

  // Skips white space and // comments. A comment stops at its newline, which the next turn
  // consumes as a blank.
  void blanks() {
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos;
      } else if (text.substr(pos, 2) == "//") {
        while (pos < text.size() && text[pos] != '\n') ++pos;
      } else {
        break;
      }
    }
  }
  // Expects `pos` on the opening quote and leaves it just past the closing one. On failure the
  // partial text is dropped.
  core::Result<std::string> string() {
    if (pos >= text.size() || text[pos] != '"') return core::fail(fmt::format("texte attendu à l’octet {}", pos));
    ++pos;
    std::string out;
    while (pos < text.size()) {
      const char c = text[pos++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos >= text.size()) break;
      const char e = text[pos++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        // Appends a real zero byte; std::string holds it like any other character.
        case '0': out += '\0'; break;
        case 'u': {
          if (pos >= text.size() || text[pos] != '{') return core::fail("échappement \\u invalide");
          const auto close = text.find('}', pos);
          if (close == std::string_view::npos) return core::fail("échappement \\u invalide");
          const std::string hex(text.substr(pos + 1, close - pos - 1));
          if (hex.empty() || hex.size() > 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return core::fail("échappement \\u invalide");
          core::append_utf8(out, static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
          pos = close + 1;
          break;
        }
        default: return core::fail(fmt::format("échappement inconnu à l’octet {}", pos - 1));
      }
    }
    return core::fail("texte non terminé");
  }
};

}  // namespace

std::string Storage::serialize(const std::map<std::string, std::string, std::less<>>& entries) {
  std::string out = "{\n";
  for (const auto& [k, v] : entries) {
    out += "    ";
    append_escaped(out, k);
    out += ": ";
    append_escaped(out, v);
    out += ",\n";
  }
  out += "}\n";
  return out;
}

core::Result<std::map<std::string, std::string, std::less<>>> Storage::parse(std::string_view text) {
  Reader r{text};
  std::map<std::string, std::string, std::less<>> out;
  r.blanks();
  if (r.pos >= text.size() || text[r.pos] != '{') return core::fail("« { » attendu au début");
  ++r.pos;
  while (true) {
    r.blanks();
    if (r.pos < text.size() && text[r.pos] == '}') {
      ++r.pos;
      break;
    }
    auto key = r.string();
    if (!key) return core::fail(key.error());
    r.blanks();
    if (r.pos >= text.size() || text[r.pos] != ':') return core::fail(fmt::format("« : » attendu à l’octet {}", r.pos));
    ++r.pos;
    r.blanks();
    auto value = r.string();
    if (!value) return core::fail(value.error());
    // A repeated key is accepted, and its last value wins.
    out[std::move(*key)] = std::move(*value);
    r.blanks();
    if (r.pos < text.size() && text[r.pos] == ',') {
      ++r.pos;
      // Going back to the top lets a closing brace follow the comma, as in the text serialize()
      // produces.
      continue;
    }
    r.blanks();
    if (r.pos < text.size() && text[r.pos] == '}') {
      ++r.pos;
      break;
    }
    return core::fail(fmt::format("« , » ou « }} » attendu à l’octet {}", r.pos));
  }
  r.blanks();
  // Only blanks and comments may follow the closing brace; anything else fails the whole parse.
  if (r.pos != text.size()) return core::fail(fmt::format("texte en trop à l’octet {}", r.pos));
  return out;
}

Storage::Storage(std::filesystem::path file) : file_(std::move(file)), writer_(std::make_unique<Writer>()) {
  std::error_code ec;
  // A kill during a write leaves its temporary file (as large as the store) behind.
  core::remove_stale_temp_files(file_);
  if (std::filesystem::exists(file_, ec)) {
    auto text = core::read_file(file_);
    std::string unreadable;  // why the file's content cannot be used
    if (!text) {
      // Not a file (a folder, say): left where it is, the writes will say why. A file that cannot be
      // opened still holds a profile, which the next rename would replace: it goes aside as well.
      if (std::filesystem::is_regular_file(file_, ec))
        unreadable = text.error();
      else
        load_note_ = text.error();
    } else if (auto parsed = parse(*text)) {
      entries_ = std::move(*parsed);
    } else {
      unreadable = parsed.error();
    }
    if (!unreadable.empty()) {
      // Keep the unreadable file for the user instead of overwriting it at the next save.
      const auto aside =
          file_.string() + ".illisible-" + core::format_time(core::to_local(core::now()), "%Y%m%d-%H%M%S");
      // The error-code overload does not throw: a failed rename ends up in load_note_, and
      // construction goes on with an empty store.
      std::filesystem::rename(file_, aside, ec);
      load_note_ = ec ? fmt::format("{} illisible ({}) ; mise à l’écart impossible : {}", file_.string(), unreadable,
                                    core::errno_text(ec))
                      : fmt::format("{} illisible ({}) ; copie gardée : {}", file_.string(), unreadable, aside);
    }
  }
  writer_->file = file_;
  // The thread holds a plain pointer to the Writer. That works because the Writer has its own heap
  // allocation and the destructor joins the thread before freeing it.
  writer_->thread = std::thread([w = writer_.get()] { w->run(); });
}

// Stopping does not discard work: run() leaves its loop only when the queue is empty. Changes made
// since the last flush() are not saved here.
Storage::~Storage() {
  {
    std::lock_guard lock(writer_->mutex);
    writer_->stop = true;
  }
  writer_->wake.notify_all();
  writer_->thread.join();
}

std::optional<std::string> Storage::get_string(std::string_view key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// Changes memory only; the file follows at the next flush().
void Storage::set_string(std::string_view key, std::string value) { entries_[std::string(key)] = std::move(value); }

void Storage::remove(std::string_view key) {
  if (const auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
}

std::uint64_t Storage::flush() {
  // Serialized before the lock is taken, so the writer is not held up and never reads entries_.
  std::string text = serialize(entries_);
  std::uint64_t ticket;
  {
    std::lock_guard lock(writer_->mutex);
    ticket = writer_->next_ticket++;
    writer_->queue.emplace_back(ticket, std::move(text));
  }
  writer_->wake.notify_one();
  return ticket;
}

std::optional<core::Status> Storage::result_of(std::uint64_t ticket) const {
  std::lock_guard lock(writer_->mutex);
  const auto it = writer_->results.find(ticket);
  // A ticket that was never issued looks the same as a pending one.
  if (it == writer_->results.end()) return std::nullopt;
  return it->second;
}

void Storage::wait_idle() {
  std::unique_lock lock(writer_->mutex);
  // Both conditions are needed: the queue is emptied before its last snapshot has been written.
  writer_->idle.wait(lock, [&] { return writer_->queue.empty() && !writer_->busy; });
}

std::filesystem::path default_storage_file(const std::optional<std::filesystem::path>& portable_folder) {
  if (portable_folder) return *portable_folder / "ui-state.ron";
  return paths::roaming_app_data() / "quelmar" / "ui-state.ron";
}

}  // namespace ui
