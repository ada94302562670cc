#include "platform/memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace orvane::backend {

void returnFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace orvane::backend
