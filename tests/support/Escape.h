#pragma once

#include <string>
#include <string_view>

namespace zarn::testing {

// Shows control bytes as escapes (\r, \n, \t, \xNN) so failing byte comparisons read well.
std::string escape(std::string_view bytes);

}  // namespace zarn::testing
