// `kvx list`: the directory as a table or as JSON on stdout, one entry at a time.
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/listing_format.h"
#include "engine/qov_kvx_archive.h"

namespace kvx::cli {

// Opens without extraction and streams each directory entry into the chosen writer; the header
// shows the archive path as given.
Outcome RunList(const ListOptions& options) {
  ArchiveSession session(options.session);
  if (!session.Open(/*for_extraction=*/false)) return Outcome::kArchiveUnusable;
  QovKVXArchive& archive = session.archive();
  std::unique_ptr<ListingWriter> listing = options.json ? MakeJsonListing(std::cout) : MakeTableListing(std::cout);
  ListingHeader header;
  header.archive = options.session.archive;
  header.solid = archive.IsSolid() != 0;
  header.entries_encrypted = archive.IsEncrypted() != 0;
  header.directory_encrypted = session.directory_encrypted();
  listing->Begin(header);
  ListedEntry entry;
  // One ListedEntry is reused; each pass overwrites every field, so nothing carries over. The
  // count is read once.
  for (int i = 0, count = archive.GetEntryCount(); i < count; ++i) {
    entry.stored_name = archive.GetEntryName(i);
    entry.display_name = session.names().Display(entry.stored_name);
    entry.size = archive.GetEntrySize(i);
    entry.packed_size = archive.GetEntryPackedSize(i);
    entry.attributes = archive.GetEntryAttributes(i);
    entry.filetime = archive.GetEntryTime(i).Ticks();
    entry.crc32 = archive.GetEntryCrc(i);
    listing->Entry(entry);
  }
  listing->End();
  // Stream write errors surface at flush; a failed flush turns an otherwise finished listing into
  // kEntryFailed.
  if (!std::cout.flush()) {
    session.reporter().ArchiveMessage("cannot write the listing to standard output");
    return Outcome::kEntryFailed;
  }
  return Outcome::kSuccess;
}

}  // namespace kvx::cli
