// Where the tool takes a password from, so that it need not stand in the command line, where
// every user of the machine can read it: an environment variable, the first line of a file or
// of standard input, or (POSIX) of an open descriptor. --password stays for scripts that
// accept the exposure. Without any of them the session asks at a terminal.
#pragma once

#include <optional>
#include <string>

namespace kvx::cli {

// The sources one command line names; at most one is set.
struct PasswordSources {
  std::optional<std::string> given;        // --password: the text itself
  std::optional<std::string> environment;  // --password-env: a variable's name
  std::optional<std::string> file;         // --password-file: a path, "-" standard input
  std::optional<int> descriptor;           // --password-fd (POSIX)

  PasswordSources() = default;
  PasswordSources(const PasswordSources&) = delete;
  PasswordSources& operator=(const PasswordSources&) = delete;
  ~PasswordSources();  // the given text overwritten
};

// How to give a password, for the messages that ask for one.
extern const char kPasswordHint[];

// Reads the password the sources name into *password (nothing when none is named). False,
// with *failure saying why, when a named source gives none: an unset variable, a file that
// cannot be read, a closed descriptor.
bool TakePassword(const PasswordSources& sources, std::optional<std::string>* password,
                  std::string* failure);

// The sources one at a time. A line ends at "\n" or "\r\n", or at the end of the input;
// nothing after the first line is read from a descriptor.
std::optional<std::string> PasswordFromEnvironment(const std::string& name);
std::optional<std::string> PasswordFromFile(const std::string& path);  // "-": standard input
#ifndef _WIN32
std::optional<std::string> PasswordFromDescriptor(int fd);
#endif

}  // namespace kvx::cli
