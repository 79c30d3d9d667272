// The two forms of `kvx list`: a table for people and a JSON document for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvx::cli {

struct ListedEntry {
  std::string stored_name;   // bytes as stored
  std::string display_name;  // decoded for display
  uint64_t size = 0;
  uint64_t packed_size = 0;
  uint32_t attributes = 0;
  uint64_t filetime = 0;
  uint32_t crc32 = 0;
};

struct Listing {
  std::string archive;
  bool solid = false;
  bool entries_encrypted = false;
  bool directory_encrypted = false;
  std::vector<ListedEntry> entries;
};

// {"solid": bool, "entries": [{"name", "name_hex", "size", "packed_size", "attributes",
// "filetime", "crc32"}]}, keys in that order, followed by a newline.
std::string FormatListingJson(const Listing& listing);

std::string FormatListingTable(const Listing& listing);

// "DRHSA" letters of the Windows attributes, '.' where a bit is clear.
std::string FormatAttributes(uint32_t attributes);

// A FILETIME as "YYYY-MM-DD HH:MM:SS" in UTC; "-" for 0.
std::string FormatFileTime(uint64_t filetime);

}  // namespace kvx::cli
