#include "cli/listing_format.h"

#include <cinttypes>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/stored_names.h"

namespace kvx::cli {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kDaysFrom1601To1970 = 134774;

// Civil date of a day count since 1970-01-01 (proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2);
}

}  // namespace

std::string FormatAttributes(uint32_t attributes) {
  static constexpr struct {
    uint32_t bit;
    char letter;
  } kLetters[] = {{0x10, 'D'}, {0x01, 'R'}, {0x02, 'H'}, {0x04, 'S'}, {0x20, 'A'}};
  std::string text;
  for (const auto& l : kLetters) text.push_back(attributes & l.bit ? l.letter : '.');
  return text;
}

std::string FormatFileTime(uint64_t filetime) {
  if (filetime == 0) return "-";
  uint64_t seconds = filetime / kTicksPerSecond;
  int64_t days = static_cast<int64_t>(seconds / 86400) - kDaysFrom1601To1970;
  uint64_t in_day = seconds % 86400;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  char text[40];
  std::snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02u %02u:%02u:%02u", year, month, day,
                static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                static_cast<unsigned>(in_day % 60));
  return text;
}

std::string FormatListingJson(const Listing& listing) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const ListedEntry& e : listing.entries) {
    entries.push_back({
        {"name", e.display_name},
        {"name_hex", HexBytes(e.stored_name)},
        {"size", e.size},
        {"packed_size", e.packed_size},
        {"attributes", e.attributes},
        {"filetime", e.filetime},
        {"crc32", e.crc32},
    });
  }
  nlohmann::ordered_json document = {{"solid", listing.solid}, {"entries", std::move(entries)}};
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string FormatListingTable(const Listing& listing) {
  std::string notes;
  if (listing.solid) notes += "solid";
  if (listing.entries_encrypted) notes += std::string(notes.empty() ? "" : ", ") + "encrypted data";
  if (listing.directory_encrypted) notes += std::string(notes.empty() ? "" : ", ") + "encrypted directory";
  std::string out = "Archive: " + listing.archive + (notes.empty() ? "" : "  (" + notes + ")") + "\n";
  out += "        Size       Packed Attr  Modified (UTC)      CRC-32    Name\n";
  out += "------------ ------------ ----- ------------------- --------  ----\n";
  uint64_t total_size = 0, total_packed = 0;
  int files = 0, directories = 0;
  char line[160];
  for (const ListedEntry& e : listing.entries) {
    std::snprintf(line, sizeof line, "%12" PRIu64 " %12" PRIu64 " %s %-19s %08" PRIx32 "  ", e.size,
                  e.packed_size, FormatAttributes(e.attributes).c_str(),
                  FormatFileTime(e.filetime).c_str(), e.crc32);
    out += line + e.display_name + "\n";
    total_size += e.size;
    total_packed += e.packed_size;
    (e.attributes & 0x10 ? directories : files) += 1;
  }
  out += "------------ ------------\n";
  std::snprintf(line, sizeof line, "%12" PRIu64 " %12" PRIu64 "  %d file%s, %d director%s\n",
                total_size, total_packed, files, files == 1 ? "" : "s", directories,
                directories == 1 ? "y" : "ies");
  out += line;
  return out;
}

}  // namespace kvx::cli
