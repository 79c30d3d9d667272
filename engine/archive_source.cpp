/*
 * Provides archive sources that read a file named by a narrow or a UTF-16 string. FileSource wraps
 * the name in FileSourceOf. Its OpenStream opens a new FileStream on each call and returns null
 * with the system error when opening fails. FileStream forwards reads, seeks and size queries to a
 * QovFileStream.
 */
#include "engine/archive_source.h"

#include <type_traits>

#include "io/qov_file_stream.h"
#include "platform/file_system.h"

namespace kvx {

namespace {

class FileStream : public SourceStream {
 public:
  template <typename Name>
  bool Open(const Name& path) {
    // OpenRead takes either name type and reports success as non-zero.
    return file_.OpenRead(path) != 0;
  }
  uint32_t Read(void* buffer, uint32_t count) override { return file_.Read(buffer, count); }
  int Seek(uint64_t position) override { return file_.Seek(position); }
  uint64_t Tell() override { return file_.Tell(); }
  uint64_t GetSize() override { return file_.GetSize(); }

 private:
  QovFileStream file_;
};

template <typename Name>
class FileSourceOf : public ArchiveSource {
 public:
  explicit FileSourceOf(Name path) : path_(std::move(path)) {}

  std::unique_ptr<SourceStream> OpenStream(int* system_error) override {
    auto stream = std::make_unique<FileStream>();
    if (stream->Open(path_)) return stream;
    *system_error = platform::LastError();
    return nullptr;
  }
  std::string Path() const override {
    // Only narrow names are returned as the path; a UTF-16 source reports an empty string.
    if constexpr (std::is_same_v<Name, std::string>) {
      return path_;
    } else {
      return {};
    }
  }

 private:
  Name path_;
};

}  // namespace

std::shared_ptr<ArchiveSource> FileSource(const std::string& path) {
  return std::make_shared<FileSourceOf<std::string>>(path);
}

std::shared_ptr<ArchiveSource> FileSource(const std::u16string& path) {
  return std::make_shared<FileSourceOf<std::u16string>>(path);
}

}  // namespace kvx
