// Where `kvx mount` takes a password from, so that it never stands in the command line (where
// every user sees it): an open file descriptor or an environment variable. The first line
// counts; its line end is dropped.
#pragma once

#include <optional>
#include <string>

namespace kvx::cli {

// Nothing when the descriptor cannot be read.
std::optional<std::string> PasswordFromDescriptor(int fd);
// Nothing when the variable is not set.
std::optional<std::string> PasswordFromEnvironment(const std::string& name);

}  // namespace kvx::cli
