// A byte stream on an operating-system file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/qov_stream.h"
#include "platform/file_system.h"

namespace kvx {

class QovFileStream : public QovStream {
 public:
  enum Mode : int {
    ModeRead = platform::kOpenRead,
    ModeWrite = platform::kOpenWrite,
    ModeReadWrite = platform::kOpenReadWrite,
    ModeCreateWrite = platform::kOpenCreateWrite,
    ModeCreateReadWrite = platform::kOpenCreateReadWrite,
  };

  QovFileStream() = default;
  ~QovFileStream() override;
  QovFileStream(const QovFileStream&) = delete;
  QovFileStream& operator=(const QovFileStream&) = delete;

  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  int Seek(uint64_t position) override;
  uint64_t Tell() override;  // all bits set on failure

  virtual int OpenRead(const std::string& name) { return Open(name, ModeRead); }
  virtual int Open(const std::string& name, int mode);
  // The same for a UTF-16 name, through the system's wide calls (on Windows past MAX_PATH).
  int OpenRead(const std::u16string& name) { return Open(name, ModeRead); }
  int Open(const std::u16string& name, int mode);
  virtual int Close();
  virtual platform::FileHandle GetHandle() const { return handle_; }
  virtual uint64_t GetSize();
  virtual void Release();

 private:
  template <typename Path>
  int OpenPath(const Path& name, int mode);
  uint64_t QuerySize();

  platform::FileHandle handle_ = platform::kInvalidFile;
  uint64_t size_ = 0;
  int mode_ = ModeRead;
  // Handles replaced by a second Open without Close; Close releases them too.
  std::vector<platform::FileHandle> superseded_;
};

}  // namespace kvx
