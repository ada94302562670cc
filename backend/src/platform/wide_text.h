#pragma once
// UTF-8 and the UTF-16 of Windows' wide-character calls. Windows only.
#include <string>
#include <string_view>

namespace orvane::backend {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The text of a Windows error code, in UTF-8, without its line end.
std::string windowsErrorText(unsigned long code);

}  // namespace orvane::backend
