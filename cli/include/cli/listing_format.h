// The two forms of `kvx list`: a table for people and a JSON document for scripts. Both are
// written entry by entry as the directory is walked, so the tool's memory does not grow with
// the number of entries.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace kvx::cli {

struct ListingHeader {
  std::string archive;
  bool solid = false;
  bool entries_encrypted = false;
  bool directory_encrypted = false;
};

struct ListedEntry {
  std::string stored_name;   // bytes as stored
  std::string display_name;  // decoded for display
  uint64_t size = 0;
  uint64_t packed_size = 0;
  uint32_t attributes = 0;
  uint64_t filetime = 0;
  uint32_t crc32 = 0;
};

class ListingWriter {
 public:
  virtual ~ListingWriter() = default;
  virtual void Begin(const ListingHeader& header) = 0;
  virtual void Entry(const ListedEntry& entry) = 0;
  virtual void End() = 0;
};

// {"solid": bool, "entries": [{"name", "name_hex", "size", "packed_size", "attributes",
// "filetime", "crc32"}]}, keys in that order, indented by two, followed by a newline.
std::unique_ptr<ListingWriter> MakeJsonListing(std::ostream& out);

// A header line, one row per entry and the totals.
std::unique_ptr<ListingWriter> MakeTableListing(std::ostream& out);

// "DRHSA" letters of the Windows attributes, '.' where a bit is clear.
std::string FormatAttributes(uint32_t attributes);

// A FILETIME as "YYYY-MM-DD HH:MM:SS" in UTC; "-" for 0.
std::string FormatFileTime(uint64_t filetime);

}  // namespace kvx::cli
