// Per-user protected storage of credentials: the Secret Service (libsecret) when one answers,
// otherwise a store in memory that lasts for the run. Values never appear in an error text.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace secret_store {

// Entries are named by a key path such as "telegram_token" or "callbook.qrz_password".
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The kept value, or nothing when no entry has that key.
  virtual core::Result<std::optional<std::string>> lookup(std::string_view key) = 0;
  virtual core::Status store(std::string_view key, std::string_view value) = 0;
  // Removing an entry that does not exist succeeds.
  virtual core::Status remove(std::string_view key) = 0;
  // False for a store that forgets everything at the end of the run.
  virtual bool persistent() const = 0;
};

// Kept in memory only: unit tests, and the fallback when no Secret Service answers.
class MemoryStore final : public SecretStore {
 public:
  core::Result<std::optional<std::string>> lookup(std::string_view key) override;
  core::Status store(std::string_view key, std::string_view value) override;
  core::Status remove(std::string_view key) override;
  bool persistent() const override { return false; }

  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

// Entries of the Secret Service, attributes application = "quelmar" and key = the key path,
// in the default collection. Remembers what it read and wrote, so unchanged values cost no call.
class SecretServiceStore final : public SecretStore {
 public:
  core::Result<std::optional<std::string>> lookup(std::string_view key) override;
  core::Status store(std::string_view key, std::string_view value) override;
  core::Status remove(std::string_view key) override;
  bool persistent() const override { return true; }

 private:
  std::map<std::string, std::optional<std::string>, std::less<>> known_;
};

// Attribute values under which the entries are kept (for `secret-tool lookup application quelmar key …`).
inline constexpr std::string_view kApplication = "quelmar";

// The line shown once when credentials cannot be kept beyond the run.
inline constexpr std::string_view kMemoryOnlyNotice =
    "Trousseau indisponible : les identifiants sont gardés pour cette session seulement";

struct Opened {
  std::unique_ptr<SecretStore> store;
  // Empty when the Secret Service answered; else kMemoryOnlyNotice and the reason in brackets.
  std::string notice;
};

// Asks the Secret Service once; falls back to a MemoryStore when it does not answer.
Opened open();

}  // namespace secret_store
