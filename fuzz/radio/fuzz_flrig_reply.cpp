// Whatever FLRig's server sends back never crashes the reply reader: the body goes through the
// checks of a call, then through both number readers. Only the link's own texts come out, and a
// frequency that comes out is within the range the operations hand on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "radio/rig_flrig.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto checked = rig::flrig_check_reply(body);
  if (!checked) {
    const std::string& e = checked.error();
    check(e == "Réponse FLRig trop longue" || e == "FLRig a retourné une erreur XML-RPC" ||
          e == "données reçues non valides en UTF-8" || e.starts_with("XML FLRig mal formé : ") ||
          e == "XML FLRig refusé : déclaration de type de document");
    return 0;
  }
  check(size <= rig::kFlrigMaxBody);

  const auto hz = rig::flrig_parse_frequency(body);
  if (hz) {
    check(*hz >= rig::kMinFrequencyHz && *hz <= rig::kMaxFrequencyHz);
  } else {
    const std::string& e = hz.error();
    check(e == "Réponse FLRig sans valeur" || e == "Fréquence FLRig invalide" ||
          e == "Fréquence attendue entre 10 kHz et 10 GHz");
  }

  const auto db = rig::flrig_parse_smeter(body);
  if (!db) check(db.error() == "S-mètre FLRig invalide");
  return 0;
}
