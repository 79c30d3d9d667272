// Selection of entries by the NAME arguments of `kvx extract`: stored names or shell-style
// patterns (* any run of characters, separators included; ? one character; [abc], [a-z],
// [!x] one character of a set), compared with the displayed name. '/' and '\' are the same
// separator on both sides. A pattern that matches a directory selects everything under it.
#pragma once

#include <string>
#include <string_view>

namespace kvx::cli {

bool MatchesPattern(std::string_view pattern, std::string_view name);

// True when the pattern matches the name or one of its leading directories.
bool SelectsName(std::string_view pattern, std::string_view name);

}  // namespace kvx::cli
