// The scenario KeybdR810 plays when no option is given.
#pragma once

#include <string_view>

namespace scenario {

std::string_view builtinScenario();
constexpr const char* BUILTIN_NAME = "built-in";

}  // namespace scenario
