/*
 * Builds the rig state over one set of operations: the default constructor takes the real ones,
 * and make_rig_channel freezes them behind a pointer to const.
 */
#include "radio/rig_state.hpp"

#include <utility>

#include "radio/rig_workers.hpp"

namespace rig_state {

RigChannel make_rig_channel(RigOperations ops) {
  auto [sender, receiver] = core::make_channel<RigReport>();
  return RigChannel{std::move(sender), std::move(receiver), std::make_shared<const RigOperations>(std::move(ops))};
}

RigState::RigState() : RigState(rig_workers::real_rig_operations()) {}

RigState::RigState(RigOperations ops) : results(make_rig_channel(std::move(ops))) {}

}  // namespace rig_state
