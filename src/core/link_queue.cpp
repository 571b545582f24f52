/*
 * Appends a link-state number to works.cmdRing for the link thread; a full ring logs and drops it.
 */
#include "core/link_queue.h"

#include "core/works.h"
#include "platform/log.h"

bool IncPNTIn_CMDLinear(int32_t state, Works& works) {
  if (works.cmdRing.push(state)) return true;
  platform::LogError("amplifier command queue full, command %d dropped", state);
  platform::Trace("amplifier command queue full, command %d dropped\n", state);
  return false;
}
