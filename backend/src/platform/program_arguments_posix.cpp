#include "platform/program_arguments.h"

namespace orvane::backend {

std::vector<std::string> programArguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace orvane::backend
