#include "platform/memory.h"

namespace orvane::backend {

void returnFreeMemory() {}

}  // namespace orvane::backend
