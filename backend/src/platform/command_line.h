#pragma once
// A Windows command line: programs there receive one string and split it into arguments by the
// C runtime's rules, so each argument is quoted so that it comes back exactly as given. Pure.
#include <string>
#include <vector>

namespace orvane::backend {

// One argument as the C runtime reads it back: unchanged when it needs no quotes, else in double
// quotes with its quotes escaped and the backslashes before them (and before the closing quote)
// doubled.
std::string quoteWindowsArgument(const std::string& arg);

// The command line for a program path and its arguments. The program is quoted plainly, as
// Windows reads the first word (a file name holds no double quote).
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace orvane::backend
