// How the tool shows stored names, turns them into output paths, and makes them for `pack`. A stored name is a
// relative path in a Windows ANSI code page with backslash separators; the tool shows it as
// UTF-8 and, on Linux, creates files under its UTF-8 name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::cli {

class NameCodec {
 public:
  // An empty charset applies the default rule (platform::DefaultCharsets); a named one is
  // tried alone. Bytes that convert under neither are escaped as %XX.
  explicit NameCodec(std::string charset = {});

  // UTF-8 text with the platform's path separator, for listings, messages and JSON.
  std::string Display(std::string_view stored) const;

  // The components of the relative output path, or nothing when the name would leave the
  // output directory or names none: an absolute path, a drive or stream colon, or a "." or
  // ".." component. Both '\' and '/' separate; empty components are dropped. A name that
  // decodes under no charset keeps its stored bytes on Linux, control characters escaped; where
  // names are text (the Windows tool) it is written as Display shows it, see WrittenEscaped.
  std::optional<std::vector<std::string>> OutputComponents(std::string_view stored) const;

  // Display and OutputComponents of one name, converted from its charset once.
  struct Forms {
    std::string display;
    std::optional<std::vector<std::string>> components;
  };
  Forms DisplayAndComponents(std::string_view stored) const;

  // True when OutputComponents gives the escaped form of a name no charset decodes, since the
  // file system takes only text: the user is told, as no file bears the stored name.
  bool WrittenEscaped(std::string_view stored) const;

  // The stored form of a relative path given as its components (UTF-8 text; on Linux the
  // bytes the file system names them with): backslash-separated, in the charset when the name
  // reads back unchanged under it, else as UTF-8 bytes. By default the charset is the code
  // page names are stored in (CP932 on Linux, the ANSI code page on Windows); a name the
  // ANSI code page cannot hold is stored as the Linux tool stores it.
  std::string StoredForm(const std::vector<std::string>& components) const;

 private:
  // The named charset alone, else the default rule (platform::DefaultCharsets).
  std::vector<std::string> Charsets() const;
  // UTF-8 under the first charset that takes every byte, control characters escaped.
  std::optional<std::string> Decoded(std::string_view stored) const;
  // Display (Decoded, else every byte that is not UTF-8 escaped) and OutputComponents, given
  // what Decoded returns for the name.
  static std::string DisplayOf(std::string_view stored, const std::optional<std::string>& decoded);
  static std::optional<std::vector<std::string>> ComponentsOf(std::string_view stored,
                                                              const std::optional<std::string>& decoded);
  std::string charset_;
};

// The platform's path separator as shown to the user and used in output paths.
char PathSeparator();

// Lowercase hex of every byte.
std::string HexBytes(std::string_view bytes);

// Keeps ASCII and valid UTF-8 sequences; every other byte, '%' and control characters
// become %XX.
std::string EscapeBytes(std::string_view bytes);

}  // namespace kvx::cli
