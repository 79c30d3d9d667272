// `kvx mount` and `kvx unmount`. Everything that can fail is settled in the foreground: the
// archive opens, the password checks out on an entry, the names are placed and the decoders
// get their memory; only then is the mount made and the process goes to the background.
// A mount of many archives settles only the archives' names up front; each archive is
// opened the same way when its folder is first used, and what fails is reported then.
#include <algorithm>
#include <filesystem>

#include "cli/commands.h"
#include "cli/password_sources.h"
#include "engine/password_keys.h"
#include "engine/qov_kvx_archive.h"
#include "mount/archive_folder.h"
#include "mount/archive_mount.h"
#include "platform/terminal.h"

namespace kvx::cli {

namespace {

// Measured: a mount's memory while it serves, with nothing cached, is about 6 MiB plus 250
// bytes per entry (the tree of names and where each entry's data lie); the session that read
// the directory is gone by then, and what it freed is given back.
constexpr uint64_t kProcessBytes = 12u << 20;
constexpr uint64_t kBytesPerEntry = 300;
// A mount of many archives keeps as many open as the limit gives this much each (at least
// one): two decoders and a few cached blocks.
constexpr uint64_t kBytesPerOpenArchive = 24u << 20;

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

struct Opening {
  std::unique_ptr<mount::OpenedArchive> archive;  // null when it cannot be served
  Outcome failure = Outcome::kSuccess;            // why not
};

// Opens the session's archive, checks the password on an entry, makes its reader with what
// `limit` leaves after the tree of names, and places the names (saying which are refused,
// unless said before). Failures are reported under the archive's name.
Opening OpenForMount(SessionOptions session_options, uint64_t limit, bool tell_refusals, Reporter& reporter) {
  const bool password_given = session_options.password.has_value();
  Opening opening;
  auto ready = std::make_unique<mount::OpenedArchive>();
  {
    // The session's engine and its threads end here, before the process may fork.
    ArchiveSession session(session_options);
    const bool opened = session.Open(/*for_extraction=*/true);
    if (session_options.password) WipeSecret(&*session_options.password);
    if (!opened) {
      opening.failure = session.password_refused() ? Outcome::kPasswordRefused : Outcome::kArchiveUnusable;
      return opening;
    }
    QovKVXArchive& archive = session.archive();
    // Entry data carry no check of their own: an entry that does not decode with the key
    // tells a wrong password, before anything is served.
    if (archive.IsEncrypted()) {
      const int probe = KeyProbeEntry(archive);
      if (probe >= 0 && !EntryDecodes(archive, probe)) {
        reporter.ArchiveMessage(password_given || session.directory_encrypted()
                                    ? "wrong password: the entries do not decode with it"
                                    : std::string("the entries are encrypted; ") + kPasswordHint);
        opening.failure = Outcome::kPasswordRefused;
        return opening;
      }
    }
    const size_t count = static_cast<size_t>(archive.GetEntryCount());
    const uint64_t names = kBytesPerEntry * count;
    RandomAccessOptions reading;
    reading.memory_limit = limit > names ? limit - names : 0;
    reading.decoders = session_options.threads;
    ready->reader = RandomAccessReader::Create(archive.DataLayout(), reading);
    if (ready->reader == nullptr) {
      reporter.ArchiveMessage("cannot read the archive's data (or no memory for a decoder)");
      opening.failure = Outcome::kArchiveUnusable;
      return opening;
    }
    // Made one entry at a time from the session's directory.
    ready->tree = std::make_unique<mount::MountTree>(
        count, [&session](size_t i) { return MountEntryOf(session, static_cast<int>(i)); });
  }
  for (const mount::Refusal& refusal : ready->tree->refusals()) {
    if (tell_refusals) reporter.EntryFailure(refusal.display, refusal.reason + "; not shown");
  }
  opening.archive = std::move(ready);
  return opening;
}

mount::MountOptions MountOptionsOf(const MountCommandOptions& options, const std::string& label) {
  mount::MountOptions mount_options;
  mount_options.mountpoint = options.mountpoint;
  mount_options.label = label;
  mount_options.foreground = options.foreground;
  mount_options.debug = options.debug;
  mount_options.uid = options.uid;
  mount_options.gid = options.gid;
  mount_options.umask = options.umask;
  return mount_options;
}

Outcome MountOne(const MountCommandOptions& options) {
  Reporter reporter(options.session.archive);
  SessionOptions session_options = options.session;
  session_options.quiet = true;
  // The limit holds for the whole process: what it needs besides decoders and cached blocks
  // (its code, FUSE's buffers, the directory and the tree of names) is taken off first.
  const uint64_t limit = options.memory_mib << 20;
  Opening opening =
      OpenForMount(session_options, limit > kProcessBytes ? limit - kProcessBytes : 0, /*tell_refusals=*/true, reporter);
  if (opening.archive == nullptr) return opening.failure;
  const mount::MountResult result = mount::ServeArchive(
      std::move(opening.archive), MountOptionsOf(options, options.session.archive),
      [&reporter](const std::string& line) { reporter.ArchiveMessage(line); });
  return result == mount::MountResult::kMountFailed ? Outcome::kMountFailed : Outcome::kSuccess;
}

// Archive files given side by side, or every archive below one folder. One password serves
// them all: the one a password option names, else one asked once at the terminal, now.
Outcome MountMany(const MountCommandOptions& options) {
  namespace fs = std::filesystem;
  const bool below_folder = options.archives.size() == 1;
  const std::string label = below_folder ? options.archives[0] : options.archives[0] + " ...";
  Reporter reporter(label);
  if (!below_folder) {
    for (const std::string& path : options.archives) {
      std::error_code error;
      if (fs::is_directory(path, error)) {
        reporter.ArchiveMessage(path + " is a folder: give one folder, or archive files only");
        return Outcome::kUsageError;
      }
    }
  }
  const mount::ArchiveFolder folder = below_folder ? mount::ArchivesBelow(options.archives[0])
                                                   : mount::ArchivesSideBySide(options.archives);
  if (folder.paths.empty()) {
    reporter.ArchiveMessage("no archives below it");
    return Outcome::kArchiveUnusable;
  }
  SessionOptions session_options = options.session;
  session_options.quiet = true;
  if (!session_options.password && platform::IsTerminal(platform::StandardStream::kInput)) {
    std::optional<std::string> typed = platform::ReadSecretLine("Password for encrypted archives (Enter: none): ");
    if (typed && !typed->empty()) session_options.password = std::move(typed);
  }
  const uint64_t limit = options.memory_mib << 20;
  const uint64_t names = kBytesPerEntry * folder.paths.size();
  const uint64_t shared = limit > kProcessBytes + names ? limit - kProcessBytes - names : 0;
  const size_t open_at_once = std::max<size_t>(1, shared / kBytesPerOpenArchive);
  // An archive opened again after the shelf closed it does not repeat its refused names.
  std::vector<char> told(folder.paths.size(), 0);  // one byte each: opened on several threads
  mount::ArchiveShelf shelf(folder.paths.size(), open_at_once, [&](size_t index) {
    SessionOptions one = session_options;
    one.archive = folder.paths[index];
    Reporter archive_reporter(one.archive);
    Opening opening = OpenForMount(std::move(one), shared / open_at_once, !told[index], archive_reporter);
    told[index] = 1;
    return std::move(opening.archive);
  });
  const mount::MountResult result =
      mount::ServeArchives(*folder.tree, shelf, MountOptionsOf(options, label),
                           [&reporter](const std::string& line) { reporter.ArchiveMessage(line); });
  if (session_options.password) WipeSecret(&*session_options.password);
  return result == mount::MountResult::kMountFailed ? Outcome::kMountFailed : Outcome::kSuccess;
}

}  // namespace

Outcome RunMount(const MountCommandOptions& options) {
  std::error_code error;
  if (options.archives.size() > 1 || std::filesystem::is_directory(options.session.archive, error)) {
    return MountMany(options);
  }
  return MountOne(options);
}

Outcome RunUnmount(const std::string& mountpoint) {
  Reporter reporter(mountpoint);
  return mount::Unmount(mountpoint, [&reporter](const std::string& line) { reporter.ArchiveMessage(line); })
             ? Outcome::kSuccess
             : Outcome::kMountFailed;
}

}  // namespace kvx::cli
