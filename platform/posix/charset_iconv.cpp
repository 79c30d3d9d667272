// Linux backend of the name conversion: iconv between the chosen charset and UTF-8.
#include <iconv.h>

#include <cerrno>

#include "platform/charset.h"

namespace kvx::platform {

namespace {

constexpr const char* kDefaultCharset = "CP932";

const char* CharsetOrDefault(const std::string& charset) {
  return charset.empty() ? kDefaultCharset : charset.c_str();
}

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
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

// The whole text through one iconv conversion, or nothing when any byte does not convert.
std::optional<std::string> Convert(std::string_view bytes, const char* to, const char* from) {
  Converter converter(to, from);
  if (!converter.ok()) return std::nullopt;
  std::string in(bytes);
  std::string out(in.size() * 4 + 16, '\0');
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  // Between UTF-8 and a code page a character at most quadruples in size, so one call fits.
  if (iconv(converter.get(), &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
    return std::nullopt;
  }
  if (iconv(converter.get(), nullptr, nullptr, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
    return std::nullopt;
  }
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

std::optional<std::string> ConvertToUtf8(std::string_view bytes, const std::string& charset) {
  return Convert(bytes, "UTF-8", CharsetOrDefault(charset));
}

std::optional<std::string> ConvertFromUtf8(std::string_view text, const std::string& charset) {
  return Convert(text, CharsetOrDefault(charset), "UTF-8");
}

bool CharsetKnown(const std::string& charset) {
  return Converter("UTF-8", CharsetOrDefault(charset)).ok();
}

std::vector<std::string> DefaultCharsets() { return {"UTF-8", kDefaultCharset}; }

bool FileSystemTakesStoredBytes() { return false; }

bool FileNamesTakeAnyBytes() { return true; }

}  // namespace kvx::platform
