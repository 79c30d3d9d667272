// The page's worker drives the engine through these few C functions: open the archive (with
// a password when the user gave one), list its directory as columns, and walk entries, each
// entry's bytes and outcome handed to the worker's JavaScript as they come.
#include <emscripten.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/failure_text.h"
#include "engine/password_keys.h"
#include "engine/qov_kvx_archive.h"
#include "engine/salvage_report.h"
#include "engine/sfx_locator.h"

// The worker's handlers (worker.js installs them on the module as Module.kvx).
EM_JS(void, kvx_js_entry_data, (int index, const uint8_t* bytes, uint32_t count), {
  Module.kvx.data(index, HEAPU8.subarray(bytes, bytes + count));
});
EM_JS(void, kvx_js_entry_end, (int index, int ok, const char* reason), {
  Module.kvx.end(index, ok !== 0, UTF8ToString(reason));
});
// With recovery: each lost range of an entry, then the entry's verdict.
EM_JS(void, kvx_js_lost_range, (int index, double from, double to, const char* cause), {
  Module.kvx.lost(index, from, to, UTF8ToString(cause));
});
EM_JS(void, kvx_js_salvaged, (int index, const char* status), {
  Module.kvx.salvaged(index, UTF8ToString(status));
});
EM_JS(void, kvx_js_progress, (double done, double total), { Module.kvx.progress(done, total); });
// The directory as columns, each copied out of the module's memory into a buffer of its own.
EM_JS(void, kvx_js_listing, (int count, const uint8_t* names, uint32_t names_size,
                             const uint32_t* name_ends, const double* sizes,
                             const double* packed_sizes, const uint32_t* attributes,
                             const uint64_t* times, const uint32_t* crcs), {
  const column = (Type, pointer, length) =>
    new Type(HEAPU8.slice(pointer, pointer + length * Type.BYTES_PER_ELEMENT).buffer);
  Module.kvx.listing({
    names: HEAPU8.slice(names, names + names_size),
    nameEnds: column(Uint32Array, name_ends, count),
    sizes: column(Float64Array, sizes, count),
    packedSizes: column(Float64Array, packed_sizes, count),
    attributes: column(Uint32Array, attributes, count),
    times: column(BigUint64Array, times, count),
    crcs: column(Uint32Array, crcs, count),
  });
});

namespace {

using kvx::DirectoryFailure;

// What kvx_open answers; worker.js has the same numbers.
enum OpenResult : int {
  kOpened = 0,
  kNeedsPassword = 1,
  kWrongPassword = 2,
  kNotAnArchive = 3,
  kUnreadable = 4,
  kDamaged = 5,
};

// Bytes decoded so far go to the page's progress.
class PageProgress : public kvx::ProgressListener {
  bool OnProgress(const kvx::ProgressReport& report) override {
    kvx_js_progress(static_cast<double>(report.done), static_cast<double>(report.total));
    return true;
  }
};

struct Session {
  kvx::QovKVXArchive archive;
  PageProgress progress;
  std::string message;  // why the last open failed
};

Session* session = nullptr;

// Tries each form of the password (none: the format's default key) until the directory
// opens and, for encrypted entries, the first entry decodes. With `recover` a directory
// failing its CRC is used as it reads: each entry has its own CRC.
int OpenWithKeys(Session& s, const std::string& path, const std::optional<std::string>& password,
                 bool recover) {
  std::vector<kvx::KeyCandidate> keys = kvx::PasswordKeyOrder(password, "");
  if (password) keys.pop_back();  // a typed password never falls back to the default key
  kvx::OpenOptions options;
  options.password = keys.front().password;  // the key search does not read it again
  options.accept_damaged_directory = recover;
  kvx::Status status = s.archive.Open(path, options);
  kvx::WipeSecret(&options.password);
  bool unlocked = false;
  bool locked = false;  // no form of the password fits
  if (status.ok() || status.directory == DirectoryFailure::kWrongKey) {
    const kvx::KeySearch search = kvx::FindKey(s.archive, keys, /*probe_entries=*/true);
    unlocked = search.unlocked != nullptr;
    locked = search.entry_failed || search.status.directory == DirectoryFailure::kWrongKey;
    status = search.status;
  }
  kvx::WipeSecrets(&keys);
  if (unlocked) return kOpened;
  if (locked) return password ? kWrongPassword : kNeedsPassword;
  s.message = kvx::StatusText(status);
  if (kvx::IsNotAnArchive(status.directory)) return kNotAnArchive;
  if (kvx::IsUnreadable(status.directory)) return kUnreadable;
  return kDamaged;
}

// Hands an entry's bytes on as they are decoded.
class ForwardStream : public kvx::QovStream {
 public:
  void Start(int index) { index_ = index, position_ = 0; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* buffer, uint32_t count) override {
    if (count != 0) kvx_js_entry_data(index_, static_cast<const uint8_t*>(buffer), count);
    position_ += count;
    return count;
  }
  int Seek(uint64_t position) override { return position == position_ ? 1 : 0; }
  uint64_t Tell() override { return position_; }

 private:
  int index_ = -1;
  uint64_t position_ = 0;
};

// Every requested entry is decoded and checked; with `deliver` its bytes go to JavaScript.
class WorkerSink : public kvx::EntrySink {
 public:
  explicit WorkerSink(bool deliver) : deliver_(deliver) {}
  kvx::EntryStart Begin(int index, const kvx::DirectoryEntry&) override {
    stream_.Start(index);
    return kvx::EntryStart::Decode(deliver_ ? &stream_ : nullptr);
  }
  bool End(int index, const kvx::Status& outcome) override {
    kvx_js_entry_end(index, outcome.ok() ? 1 : 0,
                     outcome.ok() ? "" : kvx::StatusText(outcome).c_str());
    return true;
  }

 private:
  bool deliver_;
  ForwardStream stream_;
};

}  // namespace

extern "C" {

// Opens the archive at `path` (the mounted File). `password` is null when the user gave none;
// with `recover` a directory failing its CRC is used.
EMSCRIPTEN_KEEPALIVE int kvx_open(const char* path, const char* password, int recover) {
  delete session;
  session = new Session;
  std::optional<std::string> given;
  if (password != nullptr) given = password;
  const int result = OpenWithKeys(*session, path, given, recover != 0);
  if (given) kvx::WipeSecret(&*given);
  return result;
}

EMSCRIPTEN_KEEPALIVE const char* kvx_message() { return session ? session->message.c_str() : ""; }

// Hands the directory to JavaScript as columns (names as one run of bytes with each name's
// end, sizes, packed sizes, attributes, 100 ns times, CRCs). Answers the number of entries;
// bit 0 of *flags is set for a solid archive, bit 1 for encrypted entries, bit 2 for a
// directory used although it failed its CRC.
EMSCRIPTEN_KEEPALIVE int kvx_listing(int* flags) {
  if (session == nullptr) return 0;
  kvx::QovKVXArchive& archive = session->archive;
  const int count = archive.GetEntryCount();
  std::string names;
  std::vector<uint32_t> name_ends, attributes, crcs;
  std::vector<double> sizes, packed_sizes;
  std::vector<uint64_t> times;
  for (int i = 0; i < count; ++i) {
    names += archive.GetEntryName(i);
    name_ends.push_back(static_cast<uint32_t>(names.size()));
    sizes.push_back(static_cast<double>(archive.GetEntrySize(i)));
    packed_sizes.push_back(static_cast<double>(archive.GetEntryPackedSize(i)));
    attributes.push_back(archive.GetEntryAttributes(i));
    times.push_back(archive.GetEntryTime(i).Ticks());
    crcs.push_back(archive.GetEntryCrc(i));
  }
  kvx_js_listing(count, reinterpret_cast<const uint8_t*>(names.data()),
                 static_cast<uint32_t>(names.size()), name_ends.data(), sizes.data(),
                 packed_sizes.data(), attributes.data(), times.data(), crcs.data());
  *flags = (archive.IsSolid() ? 1 : 0) | (archive.IsEncrypted() ? 2 : 0) |
           (archive.DirectoryDamaged() ? 4 : 0);
  return count;
}

// Decodes the `count` entries of `indices`, in that order; with `deliver` their bytes go to
// JavaScript, without they are only checked. With `recover` damaged entries are recovered
// as far as their blocks allow, lost bytes zero-filled, and what each lost is reported after
// the walk. 1 when the walk went through to the end.
EMSCRIPTEN_KEEPALIVE int kvx_extract(const int* indices, int count, int deliver, int recover) {
  if (session == nullptr) return 0;
  WorkerSink sink(deliver != 0);
  const std::vector<int> wanted(indices, indices + count);
  if (recover == 0) return session->archive.ExtractEntries(wanted, sink, &session->progress).ok() ? 1 : 0;
  kvx::SalvageReport report;
  const bool completed =
      session->archive.SalvageEntries(wanted, sink, &report, &session->progress).ok();
  for (const kvx::SalvagedEntry& entry : report.entries) {
    for (const kvx::LostRange& range : entry.lost) {
      std::string cause = kvx::LossCauseText(range.cause);
      if (range.reason != kvx::BlockError::kNone) cause += std::string(": ") + kvx::BlockErrorText(range.reason);
      kvx_js_lost_range(entry.index, static_cast<double>(range.from), static_cast<double>(range.to), cause.c_str());
    }
    kvx_js_salvaged(entry.index, kvx::SalvageStatusText(entry.status));
  }
  return completed ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void kvx_close() {
  delete session;
  session = nullptr;
}

}  // extern "C"
