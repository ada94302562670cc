#pragma once
// Windows only: the text of a WinHTTP error code. WinHTTP's own codes have their texts in
// winhttp.dll, not in the system's table.
#include <string>

namespace orvane::backend {

std::string winHttpErrorText(unsigned long code);

}  // namespace orvane::backend
