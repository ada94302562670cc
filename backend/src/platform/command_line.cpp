/*
 * Builds the one string a Windows program is started with: the program path first, then the
 * arguments in order, a space before each.
 */
#include "platform/command_line.h"

namespace orvane::backend {

std::string quoteWindowsArgument(const std::string& arg) {
  // An empty argument goes on, to come out as "" and keep its place.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there they are doubled, and the quote escaped.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& arg : args) line += " " + quoteWindowsArgument(arg);
  return line;
}

}  // namespace orvane::backend
