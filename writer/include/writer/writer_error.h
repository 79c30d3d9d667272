// What the writer throws inside; ArchiveWriter::Finish turns it into its result and message.
#pragma once

#include <stdexcept>
#include <string>

namespace kvx {

class WriterError : public std::runtime_error {
 public:
  explicit WriterError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace kvx
