// The registry tree and its calls.
#include "platform/sim/registry.h"

#include "platform/api/registry.h"
#include "platform/sim/handheld.h"

namespace sim {

Registry::Registry(Handheld& owner) : hh(owner) {}
Registry::~Registry() = default;

}  // namespace sim
