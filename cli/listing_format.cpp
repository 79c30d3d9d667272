/*
 * Formats the output of `kvx list` behind the ListingWriter interface: Begin once, Entry per
 * directory entry, End once, each writing straight to the stream. The JSON writer builds its text
 * by hand so entries go out without holding a whole document, and it tracks only whether a comma
 * is due. The table writer keeps running totals for its closing line and uses the shared
 * attribute-letter and FILETIME-to-UTC helpers.
 */
#include "cli/listing_format.h"

#include <cinttypes>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/name_codec.h"
#include "platform/file_system.h"

namespace kvx::cli {

namespace {

// FILETIME counts 100-nanosecond ticks from 1601-01-01; the day constant is the gap to 1970-01-01,
// used to rebase whole days.
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kDaysFrom1601To1970 = 134774;

// Civil date of a day count since 1970-01-01 (proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  // Shifts day 0 to 0000-03-01 so a leap day ends its year, then splits into 400-year eras of
  // 146097 days; the subtraction makes the division floor for negative counts. Worked: days 0
  // gives era 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1, month 1, year 369+1600+1 =
  // 1970.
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
  // Seconds are split into days and time of day before rebasing, so days shift as whole numbers;
  // sub-second ticks are dropped.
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

namespace {

class JsonListing : public ListingWriter {
 public:
  explicit JsonListing(std::ostream& out) : out_(out) {}

  void Begin(const ListingHeader& header) override {
    out_ << "{\n  \"solid\": " << (header.solid ? "true" : "false") << ",\n  \"entries\": [";
  }

  void Entry(const ListedEntry& e) override {
    // A comma goes before every entry but the first, so the array needs no lookahead.
    out_ << (first_ ? "\n" : ",\n");
    first_ = false;
    // Display names are valid UTF-8 already; replace guards against anything else.
    std::string name = nlohmann::json(e.display_name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out_ << "    {\n"
         << "      \"name\": " << name << ",\n"
         << "      \"name_hex\": \"" << HexBytes(e.stored_name) << "\",\n"
         << "      \"size\": " << e.size << ",\n"
         << "      \"packed_size\": " << e.packed_size << ",\n"
         << "      \"attributes\": " << e.attributes << ",\n"
         << "      \"filetime\": " << e.filetime << ",\n"
         << "      \"crc32\": " << e.crc32 << "\n"
         << "    }";
  }

  // With no entries the array closes right after its bracket, giving "entries": [].
  void End() override { out_ << (first_ ? "]\n}\n" : "\n  ]\n}\n"); }

 private:
  std::ostream& out_;
  bool first_ = true;
};

class TableListing : public ListingWriter {
 public:
  explicit TableListing(std::ostream& out) : out_(out) {}

  void Begin(const ListingHeader& header) override {
    std::string notes;
    if (header.solid) notes += "solid";
    // Notes are joined with ", " only after a first one; solid with encrypted data gives "(solid,
    // encrypted data)".
    if (header.entries_encrypted) notes += std::string(notes.empty() ? "" : ", ") + "encrypted data";
    if (header.directory_encrypted) notes += std::string(notes.empty() ? "" : ", ") + "encrypted directory";
    out_ << "Archive: " << header.archive << (notes.empty() ? "" : "  (" + notes + ")") << "\n"
         << "        Size       Packed Attr  Modified (UTC)      CRC-32    Name\n"
         << "------------ ------------ ----- ------------------- --------  ----\n";
  }

  void Entry(const ListedEntry& e) override {
    char line[160];
    // Field widths line up with the header rule: two 12-column sizes, five attribute letters, the
    // time padded to 19 (also "-"), and eight hex digits. The name is streamed after the buffer,
    // so a long name is never cut at 160 bytes.
    std::snprintf(line, sizeof line, "%12" PRIu64 " %12" PRIu64 " %s %-19s %08" PRIx32 "  ", e.size,
                  e.packed_size, FormatAttributes(e.attributes).c_str(),
                  FormatFileTime(e.filetime).c_str(), e.crc32);
    out_ << line << e.display_name << "\n";
    total_size_ += e.size;
    total_packed_ += e.packed_size;
    (e.attributes & platform::kAttributeDirectory ? directories_ : files_) += 1;
  }

  void End() override {
    char line[160];
    // Plurals follow the counts: 1 file, 0 files; 1 directory, 2 directories.
    std::snprintf(line, sizeof line, "%12" PRIu64 " %12" PRIu64 "  %d file%s, %d director%s\n",
                  total_size_, total_packed_, files_, files_ == 1 ? "" : "s", directories_,
                  directories_ == 1 ? "y" : "ies");
    out_ << "------------ ------------\n" << line;
  }

 private:
  std::ostream& out_;
  uint64_t total_size_ = 0, total_packed_ = 0;
  int files_ = 0, directories_ = 0;
};

}  // namespace

std::unique_ptr<ListingWriter> MakeJsonListing(std::ostream& out) { return std::make_unique<JsonListing>(out); }

std::unique_ptr<ListingWriter> MakeTableListing(std::ostream& out) { return std::make_unique<TableListing>(out); }

}  // namespace kvx::cli
