// `kvx mount` and `kvx unmount`. Everything that can fail is settled in the foreground: the
// archive opens, the password checks out on an entry, the names are placed and the decoders
// get their memory; only then is the mount made and the process goes to the background.
#include <cstdio>

#include "cli/commands.h"
#include "cli/password_sources.h"
#include "engine/password_keys.h"
#include "engine/qov_kvx_archive.h"
#include "mount/archive_mount.h"

namespace kvx::cli {

namespace {

// Measured: a mount's memory while it serves, with nothing cached, is about 6 MiB plus 250
// bytes per entry (the tree of names and where each entry's data lie); the session that read
// the directory is gone by then, and what it freed is given back.
constexpr uint64_t kProcessBytes = 12u << 20;
constexpr uint64_t kBytesPerEntry = 300;

mount::MountEntry MountEntryOf(ArchiveSession& session, int i) {
  QovKVXArchive& archive = session.archive();
  mount::MountEntry entry;
  entry.index = i;
  entry.stored = archive.GetEntryName(i);
  // No components: the name is unsafe, and the tree refuses it with the tool's words.
  NameCodec::Forms forms = session.names().DisplayAndComponents(entry.stored);
  entry.display = std::move(forms.display);
  if (forms.components) entry.components = std::move(*forms.components);
  entry.record.EntryCrc = archive.GetEntryCrc(i);
  entry.record.EntryAttributes = archive.GetEntryAttributes(i);
  entry.record.EntryTime = archive.GetEntryTime(i);
  entry.record.EntryUnpackedSize = archive.GetEntrySize(i);
  entry.record.EntryPackedSize = archive.GetEntryPackedSize(i);
  return entry;
}

}  // namespace

Outcome RunMount(const MountCommandOptions& options) {
  Reporter reporter(options.session.archive);
  SessionOptions session_options = options.session;
  session_options.quiet = true;

  std::unique_ptr<RandomAccessReader> reader;
  std::unique_ptr<mount::MountTree> tree;
  {
    // The session's engine and its threads end here, before the process may fork.
    ArchiveSession session(session_options);
    const bool opened = session.Open(/*for_extraction=*/true);
    if (session_options.password) WipeSecret(&*session_options.password);
    if (!opened) {
      return session.password_refused() ? Outcome::kPasswordRefused : Outcome::kArchiveUnusable;
    }
    QovKVXArchive& archive = session.archive();
    // Entry data carry no check of their own: an entry that does not decode with the key
    // tells a wrong password, before anything is mounted.
    if (archive.IsEncrypted()) {
      const int probe = KeyProbeEntry(archive);
      if (probe >= 0 && !EntryDecodes(archive, probe)) {
        reporter.ArchiveMessage(options.session.password || session.directory_encrypted()
                                    ? "wrong password: the entries do not decode with it"
                                    : std::string("the entries are encrypted; ") + kPasswordHint);
        return Outcome::kPasswordRefused;
      }
    }
    const size_t count = static_cast<size_t>(archive.GetEntryCount());
    // The limit holds for the whole process: what it needs besides decoders and cached blocks
    // (its code, FUSE's buffers, the directory and the tree of names) is taken off first.
    const uint64_t limit = options.memory_mib << 20;
    const uint64_t elsewhere = kProcessBytes + kBytesPerEntry * count;
    RandomAccessOptions reading;
    reading.memory_limit = limit > elsewhere ? limit - elsewhere : 0;
    reading.decoders = options.session.threads;
    reader = RandomAccessReader::Create(archive.DataLayout(), reading);
    if (reader == nullptr) {
      reporter.ArchiveMessage("cannot read the archive's data (or no memory for a decoder)");
      return Outcome::kArchiveUnusable;
    }
    // Made one entry at a time from the session's directory.
    tree = std::make_unique<mount::MountTree>(
        count, [&session](size_t i) { return MountEntryOf(session, static_cast<int>(i)); });
  }
  for (const mount::Refusal& refusal : tree->refusals()) {
    reporter.EntryFailure(refusal.display, refusal.reason + "; not shown");
  }

  mount::MountOptions mount_options;
  mount_options.mountpoint = options.mountpoint;
  mount_options.label = options.session.archive;
  mount_options.foreground = options.foreground;
  mount_options.debug = options.debug;
  mount_options.uid = options.uid;
  mount_options.gid = options.gid;
  mount_options.umask = options.umask;
  const mount::MountResult result = mount::ServeArchive(
      std::move(reader), *tree, mount_options,
      [&reporter](const std::string& line) { reporter.ArchiveMessage(line); });
  return result == mount::MountResult::kMountFailed ? Outcome::kMountFailed : Outcome::kSuccess;
}

Outcome RunUnmount(const std::string& mountpoint) {
  Reporter reporter(mountpoint);
  return mount::Unmount(mountpoint, [&reporter](const std::string& line) { reporter.ArchiveMessage(line); })
             ? Outcome::kSuccess
             : Outcome::kMountFailed;
}

}  // namespace kvx::cli
