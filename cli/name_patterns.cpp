#include "cli/name_patterns.h"

#include <cstdint>
#include <vector>

namespace kvx::cli {

namespace {

// Code points of UTF-8 text; a byte that starts no valid sequence stands for itself, so
// escaped or foreign names still match byte for byte.
std::vector<uint32_t> CodePoints(std::string_view text) {
  std::vector<uint32_t> points;
  for (size_t i = 0; i < text.size();) {
    uint8_t lead = static_cast<uint8_t>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                  : (lead & 0xF8) == 0xF0   ? 4
                                                            : 0;
    bool valid = length > 0 && i + length <= text.size();
    uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : lead & (0x7Fu >> length);
    for (size_t k = 1; valid && k < length; ++k) {
      uint8_t next = static_cast<uint8_t>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3Fu);
    }
    if (!valid) {
      points.push_back(0x110000u + lead);  // outside Unicode, cannot collide with a character
      ++i;
    } else {
      points.push_back(code == '\\' ? '/' : code);
      i += length;
    }
  }
  return points;
}

// Matches one bracket set at pattern[p] (just after '['). Sets *next to the index after ']';
// a '[' without a closing ']' is an ordinary character (*next = 0).
bool MatchesSet(const std::vector<uint32_t>& pattern, size_t p, uint32_t c, size_t* next) {
  bool negate = p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^');
  if (negate) ++p;
  bool found = false;
  for (size_t k = p; k < pattern.size(); ++k) {
    if (pattern[k] == ']' && k > p) {
      *next = k + 1;
      return found != negate;
    }
    if (k + 2 < pattern.size() && pattern[k + 1] == '-' && pattern[k + 2] != ']') {
      found |= pattern[k] <= c && c <= pattern[k + 2];
      k += 2;
    } else {
      found |= pattern[k] == c;
    }
  }
  *next = 0;
  return false;
}

bool Matches(const std::vector<uint32_t>& pattern, const std::vector<uint32_t>& name) {
  size_t p = 0, n = 0;
  // Where the last '*' was and which name position it is tried against next: one backtrack
  // point is enough for '*' patterns, so matching stays linear in practice.
  size_t star_p = SIZE_MAX, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      uint32_t c = pattern[p];
      if (c == '*') {
        star_p = p++;
        star_n = n;
        continue;
      }
      if (c == '?') {
        ++p, ++n;
        continue;
      }
      if (c == '[') {
        size_t next = 0;
        bool in_set = MatchesSet(pattern, p + 1, name[n], &next);
        if (next != 0) {
          if (in_set) {
            p = next, ++n;
            continue;
          }
        } else if (name[n] == '[') {
          ++p, ++n;
          continue;
        }
      } else if (c == name[n]) {
        ++p, ++n;
        continue;
      }
    }
    if (star_p == SIZE_MAX) return false;
    p = star_p + 1;
    n = ++star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  return Matches(CodePoints(pattern), CodePoints(name));
}

bool SelectsName(std::string_view pattern, std::string_view name) {
  std::vector<uint32_t> p = CodePoints(pattern);
  std::vector<uint32_t> n = CodePoints(name);
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (Matches(p, n)) return true;
  for (size_t i = 0; i < n.size(); ++i) {
    if (n[i] == '/' && Matches(p, std::vector<uint32_t>(n.begin(), n.begin() + i))) return true;
  }
  return false;
}

}  // namespace kvx::cli
