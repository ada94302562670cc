#pragma once
// The program's own arguments in UTF-8. Windows hands main() its arguments in the ANSI code page,
// which loses a path such as C:\Users\Müller\…; there they are read again as UTF-16.
#include <string>
#include <vector>

namespace orvane::backend {

// argv[0] first, as main() received them.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace orvane::backend
