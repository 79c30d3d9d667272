// `kvx list`: the directory as a table or as JSON on stdout.
#include <cstdio>

#include "cli/commands.h"
#include "cli/listing_format.h"
#include "engine/qov_kvx_archive.h"

namespace kvx::cli {

Outcome RunList(const ListOptions& options) {
  ArchiveSession session(options.session);
  if (!session.Open(/*for_extraction=*/false)) return Outcome::kArchiveUnusable;
  EngineHandle& handle = session.handle();
  Listing listing;
  listing.archive = options.session.archive;
  listing.solid = handle.IsSolid() != 0;
  listing.entries_encrypted = handle.engine()->IsEncrypted() != 0;
  listing.directory_encrypted = session.directory_encrypted();
  for (int i = 0, count = handle.GetEntryCount(); i < count; ++i) {
    ListedEntry entry;
    entry.stored_name = handle.GetEntryName(i);
    entry.display_name = session.names().Display(entry.stored_name);
    entry.size = handle.GetEntrySize(i);
    entry.packed_size = handle.GetEntryPackedSize(i);
    entry.attributes = handle.GetEntryAttributes(i);
    entry.filetime = handle.GetEntryTime(i).Ticks();
    entry.crc32 = handle.GetEntryCrc(i);
    listing.entries.push_back(std::move(entry));
  }
  std::string text = options.json ? FormatListingJson(listing) : FormatListingTable(listing);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return Outcome::kSuccess;
}

}  // namespace kvx::cli
