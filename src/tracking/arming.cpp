#include "tracking/arming.hpp"

namespace arming {

std::vector<ArmedPassAction> update(ArmingState&, station::Station&, bool, bool) { return {}; }

void summarise_last_armed_pass(ArmingState& arming, station::Station& profile) {
  if (!arming.put_aside) return;
  profile.satellite_id = arming.put_aside->satellite_id;
  profile.doppler_nominal = arming.put_aside->doppler_nominal;
  profile.doppler_auto = arming.put_aside->doppler_auto;
  profile.pass_record = arming.put_aside->pass_record;
  arming.put_aside.reset();
}

}  // namespace arming
