// Linux backend of the name conversion: iconv from the chosen charset to UTF-8.
#include <iconv.h>

#include <cerrno>

#include "cli/charset.h"

namespace kvx::cli {

namespace {

constexpr const char* kDefaultCharset = "CP932";

class Converter {
 public:
  explicit Converter(const std::string& charset)
      : cd_(iconv_open("UTF-8", charset.empty() ? kDefaultCharset : charset.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::optional<std::string> ConvertToUtf8(std::string_view bytes, const std::string& charset) {
  Converter converter(charset);
  if (!converter.ok()) return std::nullopt;
  std::string in(bytes);
  std::string out(in.size() * 4 + 16, '\0');
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  // Every byte of a code page widens to at most four UTF-8 bytes, so one call fits.
  if (iconv(converter.get(), &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
    return std::nullopt;
  }
  if (iconv(converter.get(), nullptr, nullptr, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
    return std::nullopt;
  }
  out.resize(out.size() - out_left);
  return out;
}

bool CharsetKnown(const std::string& charset) { return Converter(charset).ok(); }

std::vector<std::string> DefaultCharsets() { return {"UTF-8", kDefaultCharset}; }

bool FileSystemTakesStoredBytes() { return false; }

}  // namespace kvx::cli
