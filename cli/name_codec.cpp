#include "cli/name_codec.h"

#include <cstdint>

#include "io/engine_paths.h"
#include "io/entry_landing.h"
#include "platform/charset.h"
#include "platform/host_text.h"

namespace kvx::cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kEscapeDigits[] = "0123456789ABCDEF";

bool IsControl(uint8_t c) { return c < 0x20 || c == 0x7F; }

void AppendEscaped(std::string* out, uint8_t c) {
  out->push_back('%');
  out->push_back(kEscapeDigits[c >> 4]);
  out->push_back(kEscapeDigits[c & 15]);
}

// Control characters would break the one-line-per-name output and are not valid in Windows
// names; they are escaped whatever the charset.
std::string EscapeControls(std::string text) {
  std::string out;
  for (char c : text) {
    if (IsControl(static_cast<uint8_t>(c))) {
      AppendEscaped(&out, static_cast<uint8_t>(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// UTF-8 under the first of the charsets that takes every byte, control characters escaped.
std::optional<std::string> DecodedUnder(std::string_view stored,
                                        const std::vector<std::string>& charsets) {
  for (const std::string& charset : charsets) {
    if (std::optional<std::string> text = platform::ConvertToUtf8(stored, charset)) {
      return EscapeControls(*text);
    }
  }
  return std::nullopt;
}

// How the Linux tool reads names by default. The Windows tool stores a name its ANSI code page
// cannot hold for that reader: CP932 then also reads right on Japanese Windows hosts, and both
// tools write the same bytes for the same name.
const std::vector<std::string> kLinuxReadingRule = {"UTF-8", "CP932"};

}  // namespace

NameCodec::NameCodec(std::string charset) : charset_(std::move(charset)) {}

std::vector<std::string> NameCodec::Charsets() const {
  return charset_.empty() ? platform::DefaultCharsets() : std::vector{charset_};
}

std::optional<std::string> NameCodec::Decoded(std::string_view stored) const {
  return DecodedUnder(stored, Charsets());
}

std::string NameCodec::Display(std::string_view stored) const {
  return DisplayOf(stored, Decoded(stored));
}

std::string NameCodec::DisplayOf(std::string_view stored, const std::optional<std::string>& decoded) {
  std::string text = decoded ? *decoded : EscapeBytes(stored);
  for (char& c : text) {
    if (IsSeparator(c)) c = PathSeparator();
  }
  return text;
}

std::optional<std::vector<std::string>> NameCodec::OutputComponents(
    std::string_view stored) const {
  return platform::FileSystemTakesStoredBytes() ? ComponentsOf(stored, std::nullopt)
                                                : ComponentsOf(stored, Decoded(stored));
}

NameCodec::Forms NameCodec::DisplayAndComponents(std::string_view stored) const {
  const std::optional<std::string> decoded = Decoded(stored);
  return Forms{DisplayOf(stored, decoded), ComponentsOf(stored, decoded)};
}

std::optional<std::vector<std::string>> NameCodec::ComponentsOf(
    std::string_view stored, const std::optional<std::string>& decoded) {
  // The engine's refusal first, so the tool refuses what the plugin refuses; then the same
  // rules once more on the decoded components.
  if (!IsSafeRelativeName(std::string(stored))) return std::nullopt;
  // Stored bytes where the file system takes them. Elsewhere the decoded name; a name no
  // charset decodes keeps its stored bytes on Linux (any bytes but '/' and NUL), so it comes
  // back as it went in with only control characters escaped, and its %XX form on Windows.
  std::string on_disk(stored);
  bool stored_bytes = true;
  if (!platform::FileSystemTakesStoredBytes()) {
    stored_bytes = !decoded && platform::FileNamesTakeAnyBytes();
    on_disk = decoded ? *decoded : stored_bytes ? EscapeControls(on_disk) : EscapeBytes(on_disk);
  }
  std::vector<std::string> parts = SplitPath(on_disk, "\\/", /*double_byte_aware=*/stored_bytes);
  std::vector<std::string> components;
  for (std::string& part : parts) {
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.find(':') != std::string::npos) return std::nullopt;
    components.push_back(std::move(part));
  }
  if (components.empty()) return std::nullopt;
  return components;
}

bool NameCodec::WrittenEscaped(std::string_view stored) const {
  return !platform::FileSystemTakesStoredBytes() && !platform::FileNamesTakeAnyBytes() &&
         !Decoded(stored);
}

std::string NameCodec::StoredForm(const std::vector<std::string>& components) const {
  std::string joined;
  for (const std::string& component : components) {
    joined += (joined.empty() ? "" : "\\") + component;
  }
  // A rule stores the name in its last charset when those bytes read back as the name under
  // the rule: the named charset alone, else this system's rule (its last charset is the code
  // page names are stored in), then on Windows the Linux tool's. UTF-8 bytes when no rule
  // holds the name, since they decode as themselves.
  std::vector<std::vector<std::string>> rules = {Charsets()};
  if (charset_.empty() && platform::FileSystemTakesStoredBytes()) rules.push_back(kLinuxReadingRule);
  for (const std::vector<std::string>& rule : rules) {
    std::optional<std::string> stored = platform::ConvertFromUtf8(joined, rule.back());
    if (stored && DecodedUnder(*stored, rule) == joined) return *stored;
  }
  return joined;
}

char PathSeparator() { return platform::FileSystemTakesStoredBytes() ? '\\' : '/'; }

std::string HexBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    uint8_t b = static_cast<uint8_t>(c);
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 15]);
  }
  return out;
}

std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    uint8_t c = static_cast<uint8_t>(bytes[i]);
    size_t length = platform::Utf8SequenceAt(bytes, i);
    if (length == 0 || c == '%' || IsControl(c)) {
      AppendEscaped(&out, c);
      ++i;
    } else {
      out += bytes.substr(i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace kvx::cli
