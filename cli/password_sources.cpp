#include "cli/password_sources.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "engine/password_keys.h"

namespace kvx::cli {

namespace {

// Room for any password typed by hand, on the heap: the line is never moved to a larger
// buffer, and moving the string hands its buffer on rather than copying it.
constexpr size_t kLineRoom = 1024;

// The line without its "\r" before the "\n" that ended it.
std::optional<std::string> Ended(std::string* line) {
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return std::move(*line);
}

std::optional<std::string> FirstLine(std::FILE* in) {
  // Unbuffered: no copy of the password stays behind in the stream's buffer, and nothing
  // after the line is taken from the input.
  std::setvbuf(in, nullptr, _IONBF, 0);
  std::string line;
  line.reserve(kLineRoom);
  for (int c; (c = std::getc(in)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
  if (std::ferror(in)) {
    WipeSecret(&line);
    return std::nullopt;
  }
  return Ended(&line);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

#ifdef _WIN32
const char kPasswordHint[] = "give it with --password-file, --password-env or at a terminal";
#else
const char kPasswordHint[] =
    "give it with --password-file, --password-env, --password-fd or at a terminal";
#endif

PasswordSources::~PasswordSources() {
  if (given) WipeSecret(&*given);
}

std::optional<std::string> PasswordFromEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  std::string line;
  line.reserve(kLineRoom);
  line.assign(value, std::strcspn(value, "\n"));
  return Ended(&line);
}

std::optional<std::string> PasswordFromFile(const std::string& path) {
  if (path == "-") return FirstLine(stdin);
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) return std::nullopt;
  return FirstLine(file.get());
}

#ifndef _WIN32
std::optional<std::string> PasswordFromDescriptor(int fd) {
  std::string line;
  line.reserve(kLineRoom);
  for (;;) {
    char c;
    const ssize_t got = read(fd, &c, 1);  // one byte at a time: nothing after the line is taken
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      WipeSecret(&line);
      return std::nullopt;
    }
    if (got == 0 || c == '\n') break;
    line.push_back(c);
  }
  return Ended(&line);
}
#endif

bool TakePassword(const PasswordSources& sources, std::optional<std::string>* password,
                  std::string* failure) {
  if (sources.given) {
    *password = sources.given;
  } else if (sources.environment) {
    *password = PasswordFromEnvironment(*sources.environment);
    if (!*password) *failure = "the environment variable " + *sources.environment + " is not set";
  } else if (sources.file) {
    *password = PasswordFromFile(*sources.file);
    if (!*password) {
      *failure = *sources.file == "-" ? std::string("cannot read a password from standard input")
                                      : "cannot read a password from " + *sources.file;
    }
#ifndef _WIN32
  } else if (sources.descriptor) {
    *password = PasswordFromDescriptor(*sources.descriptor);
    if (!*password) *failure = "cannot read a password from descriptor " + std::to_string(*sources.descriptor);
#endif
  } else {
    return true;
  }
  return password->has_value();
}

}  // namespace kvx::cli
