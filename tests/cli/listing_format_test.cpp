/*
 * Unit tests of the listing writers and the formatting helpers behind the list command and the
 * progress line. Written drives a writer through Begin once, Entry for each entry and End once,
 * and returns the text it wrote; the tests check the JSON document's keys, their order and exact
 * 64-bit values, the table's rows and totals, and the text of file times, attribute letters, byte
 * counts and the progress bar.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/listing_format.h"
#include "cli/progress_bar.h"

namespace kvx::cli {
namespace {

// The whole listing as one writer gives it.
std::string Written(std::unique_ptr<ListingWriter> (*make)(std::ostream&), const ListingHeader& header,
                    const std::vector<ListedEntry>& entries) {
  std::ostringstream out;
  std::unique_ptr<ListingWriter> writer = make(out);
  writer->Begin(header);
  for (const ListedEntry& e : entries) writer->Entry(e);
  writer->End();
  return out.str();
}

TEST(ListingFormatTest, JsonHasExactlyTheDocumentedKeysInOrderAndFull64BitValues) {
  ListingHeader header;
  header.solid = true;
  // A size above 2^32 and a packed size at the uint64 maximum lose digits if any step holds them
  // in 32 bits or a double.
  const ListedEntry entry{"dir\\\x93\xFA.txt", "dir/\xE6\x97\xA5.txt", 0x1'0000'0002ull,
                         0xFFFF'FFFF'FFFF'FFFFull, 0x21, 0x01D9'0000'1234'5678ull, 0xCBF43926u};
  const ListedEntry quoted{"q", "say \"hi\"\\", 1, 1, 0x20, 0, 0};
  // ordered_json keeps keys in document order, which the key-order checks below rely on.
  nlohmann::ordered_json doc =
      nlohmann::ordered_json::parse(Written(MakeJsonListing, header, {entry, quoted}));
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.begin().key(), "solid");
  EXPECT_EQ(doc["solid"], true);
  ASSERT_EQ(doc["entries"].size(), 2u);
  EXPECT_EQ(doc["entries"][1]["name"], "say \"hi\"\\");
  const auto& e = doc["entries"][0];
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "name_hex", "size", "packed_size",
                                            "attributes", "filetime", "crc32"}));
  EXPECT_EQ(e["name"], "dir/\xE6\x97\xA5.txt");
  // name_hex is the stored bytes in hex, backslash 5c included, while name is the display form
  // given as the entry's second field.
  EXPECT_EQ(e["name_hex"], "6469725c93fa2e747874");
  EXPECT_EQ(e["size"].get<uint64_t>(), 0x1'0000'0002ull);
  EXPECT_EQ(e["packed_size"].get<uint64_t>(), 0xFFFF'FFFF'FFFF'FFFFull);
  EXPECT_EQ(e["attributes"], 0x21);
  EXPECT_EQ(e["filetime"].get<uint64_t>(), 0x01D9'0000'1234'5678ull);
  EXPECT_EQ(e["crc32"].get<uint64_t>(), 0xCBF43926u);
}

TEST(ListingFormatTest, EmptyArchiveGivesAnEmptyEntryArray) {
  std::string text = Written(MakeJsonListing, {}, {});
  EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(R"({"solid": false, "entries": []})"));
  EXPECT_EQ(text.back(), '\n');
}

TEST(ListingFormatTest, FileTimesAndAttributes) {
  EXPECT_EQ(FormatFileTime(0), "-");
  EXPECT_EQ(FormatFileTime(116444736000000000ull), "1970-01-01 00:00:00");
  // 2000-02-29 12:34:56 UTC = Unix 951827696.
  EXPECT_EQ(FormatFileTime(116444736000000000ull + 951827696ull * 10000000 + 9999999),
            "2000-02-29 12:34:56");
  // Zero shows as '-', yet one tick, the first 100-ns interval of 1601, is a real time.
  EXPECT_EQ(FormatFileTime(1), "1601-01-01 00:00:00");
  EXPECT_EQ(FormatAttributes(0x10), "D....");
  // 0x27 sets archive, system, hidden and read-only; the columns read D, R, H, S, A.
  EXPECT_EQ(FormatAttributes(0x27), ".RHSA");
}

TEST(ListingFormatTest, TableTotals) {
  ListingHeader header;
  header.archive = "x.kvx";
  std::string table = Written(MakeTableListing, header,
                              {ListedEntry{"d", "d", 0, 0, 0x10, 0, 0},
                               ListedEntry{"d\\a", "d/a", 5000000000ull, 7, 0x20, 0, 0x1234}});
  EXPECT_NE(table.find("  5000000000            7 ....A -                   00001234  d/a\n"),
            std::string::npos)
      << table;
  // The totals line sums both sizes and counts the directory apart from the file.
  EXPECT_NE(table.find("  5000000000            7  1 file, 1 directory\n"), std::string::npos)
      << table;
}

TEST(ProgressLineTest, ShowsBytesPercentRateAndTimeLeft) {
  EXPECT_EQ(FormatByteCount(1023), "1023 B");
  EXPECT_EQ(FormatByteCount(1536), "1.5 KiB");
  EXPECT_EQ(FormatByteCount(3ull << 30), "3.0 GiB");
  std::string line = FormatProgressLine(25ull << 20, 100ull << 20, 5.0, 200);
  // A 24-cell bar: 25% fills 6 cells, and the 75 MiB left at 5.0 MiB/s take 15 seconds.
  EXPECT_EQ(line, "[######..................]  25% 25.0 MiB / 100.0 MiB  5.0 MiB/s  0:15 left");
  // No rate before there is time to measure it; never more than the terminal width.
  EXPECT_EQ(FormatProgressLine(0, 10, 0.0, 200), "[........................]   0% 0 B / 10 B");
  // A width of 20 yields 19 characters, one less than the width given.
  EXPECT_EQ(FormatProgressLine(50, 100, 1.0, 20).size(), 19u);
}

}  // namespace
}  // namespace kvx::cli
