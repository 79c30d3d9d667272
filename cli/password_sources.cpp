#include "cli/password_sources.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kvx::cli {

namespace {

std::string FirstLine(std::string text) {
  const size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> PasswordFromDescriptor(int fd) {
  std::string text;
  char c;
  for (;;) {
    const ssize_t got = read(fd, &c, 1);  // one byte at a time: nothing after the line is taken
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0 || c == '\n') break;
    text.push_back(c);
  }
  return FirstLine(std::move(text));
}

std::optional<std::string> PasswordFromEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return FirstLine(value);
}

}  // namespace kvx::cli
