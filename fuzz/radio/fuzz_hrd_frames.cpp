// Whatever a Ham Radio Deluxe server sends never crashes the frame reader: the input is the
// server's byte stream, read reply after reply as the link reads them, until it runs out. A reply
// is bounded by its header, and only the link's own texts come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "radio/rig_hrd.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  const auto read_exact = [&](char* buffer, std::size_t want) -> core::Status {
    if (size - at < want) return core::fail("connexion fermée par le serveur");
    std::memcpy(buffer, data + at, want);
    at += want;
    return {};
  };
  while (at < size) {
    const std::size_t before = at;
    const auto reply = rig::hrd_read_reply(read_exact);
    if (!reply) {
      const std::string& e = reply.error();
      check(e == "Réponse HRD inattendue : vérifier le port de HRD Rig Control (7809)" ||
            e == "HRD : connexion fermée par le serveur");
      break;
    }
    check(at > before && at - before <= 65'536);
    check(core::is_valid_utf8(*reply));
    // Each unit gives at most three bytes of UTF-8 (a pair of them four).
    check(reply->size() <= (at - before - rig::kHrdHeaderBytes) / 2 * 3);
    (void)rig::hrd_parse_smeter(*reply);
    (void)rig::hrd_find_tx_button(*reply);
  }
  return 0;
}
