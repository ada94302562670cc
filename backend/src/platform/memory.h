#pragma once
// Memory the C library holds freed.

namespace orvane::backend {

// Hands the pages of freed memory back to the system (glibc's malloc_trim). After a decoding the
// heap holds the freed tensors' pages otherwise, and the next decoding's differently sized ones
// land beside them. Windows' heap gives large blocks back by itself: nothing to do there.
void returnFreeMemory();

}  // namespace orvane::backend
