#include "targets/host_driver.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "platform/host_text.h"
#include "plugin/module_state.h"
#include "plugin/wcx_api.h"
#include "targets/fuzz_support.h"
#include "targets/fuzz_targets.h"

namespace kvx::fuzz {
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char kHostSeparator = '\\';
#else
constexpr char kHostSeparator = '/';
#endif

// What each decoding request costs against the run's extraction budget besides its bytes: a
// script of many requests on tiny entries must end well within the fuzzer's time limit too.
constexpr uint64_t kRequestCharge = uint64_t{64} << 10;

bool IsHostCode(int result) {
  return result == wcx::kSuccess || (result >= wcx::kEndArchive && result <= 24);
}

// The host's progress procedure, shared by every handle it is given to: it answers a stop at
// one report, or at that one and every later one, and counts what one request reported.
struct ProgressScript {
  int reports = 0;  // since the script was set
  int stop_at = 0;  // 0: never
  bool keep_stopping = false;
  bool stopped = false;      // a stop was answered during the running request
  uint64_t entry_bytes = 0;  // the positive sizes reported during it
};
ProgressScript progress;

int KVX_WCX_CALL ReportProgress(char* /*file_name*/, int size) {
  // Bytes written, or the percentage of data passed over as -1..-100; nothing else.
  KVX_FUZZ_CHECK(size > 0 || (size < 0 && size >= -100));
  if (size > 0) progress.entry_bytes += static_cast<uint64_t>(size);
  ++progress.reports;
  const bool stop = progress.stop_at != 0 &&
                    (progress.reports == progress.stop_at ||
                     (progress.keep_stopping && progress.reports > progress.stop_at));
  if (stop) progress.stopped = true;
  return stop ? 0 : 1;
}

int KVX_WCX_CALL ReportProgressW(WcxChar* /*file_name*/, int size) {
  return ReportProgress(nullptr, size);
}

// The process's open file descriptors, or -1 where they cannot be counted.
int OpenFileCount() {
#ifdef __linux__
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator it("/proc/self/fd", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
#else
  return -1;
#endif
}

// A name the plugin's field may have cut: CopyHostName backs off up to three continuation
// bytes, CopyHostNameWide one surrogate half.
constexpr size_t kCutMargin = 4;

template <typename Char>
size_t FieldLength(const Char* field, size_t capacity) {
  size_t length = 0;
  while (length < capacity && field[length] != Char(0)) ++length;
  KVX_FUZZ_CHECK(length < capacity);  // always terminated inside the field
  return length;
}

// OpenArchive or OpenArchiveW with the host's record; the handle, and the record's result.
template <typename OpenData, typename Char>
void* OpenAs(void*(KVX_WCX_CALL* open)(OpenData*), std::basic_string<Char> name,
             bool for_extraction, int* result) {
  OpenData data{};
  data.ArcName = name.data();
  data.OpenMode = for_extraction ? 1 : 0;
  data.OpenResult = -1;
  void* handle = open(&data);
  *result = data.OpenResult;
  return handle;
}

// The sizes of the Ex records in 64 bits.
template <typename HeaderEx>
RowFields FieldsOfEx(const HeaderEx& header) {
  return {uint64_t{header.UnpSizeHigh} << 32 | header.UnpSize,
          uint64_t{header.PackSizeHigh} << 32 | header.PackSize, header.FileCRC, header.FileTime,
          header.FileAttr};
}

bool IsDirectoryAttribute(int attributes) {
#ifdef _WIN32
  return (attributes & 0x10) != 0;
#else
  return (attributes & 0170000) == 0040000;
#endif
}

}  // namespace

PluginHostDriver::PluginHostDriver(const std::string& archive, const std::string& destination)
    : archive_(archive), destination_(destination) {
  // Progress procedures given with no open handle outlive a run in the module: every run
  // starts from none.
  SetProcessDataProc(nullptr, nullptr);
  progress = ProgressScript();
  open_files_before_ = OpenFileCount();
}

PluginHostDriver::~PluginHostDriver() {
  for (Slot& slot : slots_) {
    if (slot.handle != nullptr) CloseArchive(slot.handle);
  }
}

void PluginHostDriver::TakeReference() {
  int result;
  void* handle = OpenAs(OpenArchiveW, platform::NarrowToUtf16(archive_), false, &result);
  open_result_ = result;
  KVX_FUZZ_CHECK(IsHostCode(open_result_));
  KVX_FUZZ_CHECK((handle != nullptr) == (open_result_ == wcx::kSuccess));
  if (handle == nullptr) return;
  auto header = std::make_unique<tHeaderDataExW>();
  uint64_t reach = 0;  // saturating above the budget
  while ((result = ReadHeaderExW(handle, header.get())) == wcx::kSuccess) {
    ReferenceRow row;
    row.fields = FieldsOfEx(*header);
    const uint64_t size = row.fields.size;
    reach = std::min(kExtractionBudget + 1, reach + std::min(size, kExtractionBudget + 1));
    row.reach = reach;
    reference_.push_back(row);
  }
  KVX_FUZZ_CHECK(result == wcx::kEndArchive);
  KVX_FUZZ_CHECK(CloseArchive(handle) == wcx::kSuccess);
}

void PluginHostDriver::Open(int index, bool wide, bool for_extraction) {
  Slot& slot = slots_[index];
  if (slot.handle != nullptr) Close(index);
  int result;
  slot.handle = wide ? OpenAs(OpenArchiveW, platform::NarrowToUtf16(archive_), for_extraction, &result)
                     : OpenAs(OpenArchive, archive_, for_extraction, &result);
  KVX_FUZZ_CHECK(result == open_result_);
  KVX_FUZZ_CHECK((slot.handle != nullptr) == (result == wcx::kSuccess));
  slot.rows_read = 0;
  slot.row = HeldRow();
}

void PluginHostDriver::CheckRow(Slot& slot, const RowFields& row, bool low_halves_only) {
  KVX_FUZZ_CHECK(static_cast<size_t>(slot.rows_read) < reference_.size());
  RowFields expected = reference_[static_cast<size_t>(slot.rows_read)].fields;
  if (low_halves_only) {
    expected.size &= 0xFFFFFFFFu;
    expected.packed_size &= 0xFFFFFFFFu;
  }
  KVX_FUZZ_CHECK(row == expected);
  slot.row.index = slot.rows_read++;
  slot.row.directory = IsDirectoryAttribute(row.attributes);
}

int PluginHostDriver::ReadHeader(int index, int record) {
  Slot& slot = slots_[index];
  if (slot.handle == nullptr) return wcx::kEndArchive;
  int result;
  if (record == 0) {
    tHeaderData header{};
    result = ::ReadHeader(slot.handle, &header);
    if (result == wcx::kSuccess) {
      CheckRow(slot,
               {static_cast<uint32_t>(header.UnpSize), static_cast<uint32_t>(header.PackSize),
                header.FileCRC, header.FileTime, header.FileAttr},
               true);
      slot.row.name.assign(header.FileName, FieldLength(header.FileName, sizeof header.FileName));
      slot.row.whole_name = slot.row.name.size() + kCutMargin < sizeof header.FileName;
    }
  } else if (record == 1) {
    auto header = std::make_unique<tHeaderDataEx>();
    result = ReadHeaderEx(slot.handle, header.get());
    if (result == wcx::kSuccess) {
      CheckRow(slot, FieldsOfEx(*header), false);
      slot.row.name.assign(header->FileName, FieldLength(header->FileName, wcx::kNameFieldEx));
      slot.row.whole_name = slot.row.name.size() + kCutMargin < wcx::kNameFieldEx;
    }
  } else {
    auto header = std::make_unique<tHeaderDataExW>();
    result = ReadHeaderExW(slot.handle, header.get());
    if (result == wcx::kSuccess) {
      CheckRow(slot, FieldsOfEx(*header), false);
      slot.row.wide_name.assign(header->FileName, FieldLength(header->FileName, wcx::kNameFieldEx));
      slot.row.whole_name = slot.row.wide_name.size() + kCutMargin < wcx::kNameFieldEx &&
                            platform::Utf16ToNarrowExact(slot.row.wide_name, &slot.row.name);
    }
  }
  if (result == wcx::kSuccess) {
    if (record != 2) slot.row.wide_name = platform::NarrowToUtf16(slot.row.name);
  } else {
    // The listing ends exactly after the reference's last row.
    KVX_FUZZ_CHECK(result == wcx::kEndArchive);
    KVX_FUZZ_CHECK(static_cast<size_t>(slot.rows_read) == reference_.size());
  }
  return result;
}

void PluginHostDriver::Process(int index, int operation, bool wide, int destination_form) {
  Slot& slot = slots_[index];
  if (operation != wcx::kSkip && slot.handle != nullptr && slot.row.index >= 0) {
    const uint64_t charge = kRequestCharge + reference_[static_cast<size_t>(slot.row.index)].reach;
    if (charge > decode_budget_) {
      operation = wcx::kSkip;
    } else {
      decode_budget_ -= charge;
    }
  }
  // The host names the entry by the name it was listed under, in its destination folder.
  std::string folder = destination_;
  std::string name = slot.row.name;
  std::u16string wide_folder = platform::NarrowToUtf16(destination_);
  std::u16string wide_name = slot.row.wide_name;
  std::string full_name = folder + kHostSeparator + name;
  std::u16string wide_full_name = wide_folder + char16_t(kHostSeparator) + wide_name;
  const bool named = destination_form == host_script::kFullName ||
                     destination_form == host_script::kFolderAndName;
  progress.stopped = false;
  progress.entry_bytes = 0;
  int result;
  if (wide) {
    WcxChar* path = destination_form == host_script::kFolderAndName ? wide_folder.data() : nullptr;
    WcxChar* dest = !named ? nullptr
                    : destination_form == host_script::kFullName ? wide_full_name.data()
                                                                 : wide_name.data();
    result = ProcessFileW(slot.handle, operation, path, dest);
  } else {
    char* path = destination_form == host_script::kFolderAndName ? folder.data() : nullptr;
    char* dest = !named ? nullptr
                 : destination_form == host_script::kFullName ? full_name.data()
                                                              : name.data();
    result = ProcessFile(slot.handle, operation, path, dest);
  }
  KVX_FUZZ_CHECK(IsHostCode(result));
  if (operation == wcx::kSkip || slot.handle == nullptr || slot.row.index < 0) {
    // Nothing to do, or nothing current to do it to.
    KVX_FUZZ_CHECK(result == (operation == wcx::kSkip ? wcx::kSuccess : wcx::kNoFiles));
    KVX_FUZZ_CHECK(!progress.stopped && progress.entry_bytes == 0);
    return;
  }
  KVX_FUZZ_CHECK(progress.entry_bytes <= reference_[static_cast<size_t>(slot.row.index)].fields.size);
  if (progress.stopped) KVX_FUZZ_CHECK(result != wcx::kSuccess);
  if (operation == wcx::kExtract && !named) KVX_FUZZ_CHECK(result == wcx::kCreateError);
  if (operation == wcx::kExtract && result == wcx::kSuccess) CheckPlaced(slot);
}

// An entry extracted with success lies at the name the host gave, as listed. Checked where
// the host's 8-bit names are UTF-8, which std::filesystem takes as they are; Windows hosts
// name files in the ANSI code page.
void PluginHostDriver::CheckPlaced([[maybe_unused]] const Slot& slot) const {
#ifndef _WIN32
  if (!slot.row.whole_name) return;
  const fs::path placed = destination_ + kHostSeparator + slot.row.name;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(placed, error);
  KVX_FUZZ_CHECK(!error);
  if (slot.row.directory) {
    KVX_FUZZ_CHECK(fs::is_directory(status));
  } else {
    KVX_FUZZ_CHECK(fs::is_regular_file(status));
    KVX_FUZZ_CHECK(fs::file_size(placed) == reference_[static_cast<size_t>(slot.row.index)].fields.size);
  }
#endif
}

void PluginHostDriver::SetProgress(int index, int target, bool wide, int stop_at,
                                   bool keep_stopping) {
  void* handle = target == host_script::kForSlot     ? slots_[index].handle
                 : target == host_script::kForNull   ? nullptr
                 : target == host_script::kForMinusOne ? reinterpret_cast<void*>(intptr_t{-1})
                                                     : ClosedHandle(2);
  const bool none = stop_at == host_script::kNoProcedure;
  progress.reports = 0;
  progress.stop_at = none ? 0 : stop_at;
  progress.keep_stopping = keep_stopping;
  if (wide) {
    SetProcessDataProcW(handle, none ? nullptr : &ReportProgressW);
  } else {
    SetProcessDataProc(handle, none ? nullptr : &ReportProgress);
  }
}

void PluginHostDriver::Close(int index) {
  Slot& slot = slots_[index];
  KVX_FUZZ_CHECK(CloseArchive(slot.handle) == wcx::kSuccess);
  if (slot.handle != nullptr) closed_.push_back(slot.handle);
  slot = Slot();
}

// A closed handle's value, unless an open slot has come to hold the same address.
void* PluginHostDriver::ClosedHandle(int which) const {
  if (which == 0) return nullptr;
  if (which == 1) return reinterpret_cast<void*>(intptr_t{-1});
  for (auto it = closed_.rbegin(); it != closed_.rend(); ++it) {
    if (*it != slots_[0].handle && *it != slots_[1].handle) return *it;
  }
  return nullptr;
}

void PluginHostDriver::CallClosedHandle(int call, int which) {
  void* handle = ClosedHandle(which);
  char name[] = "x";
  if (call == 0) {
    auto header = std::make_unique<tHeaderDataExW>();
    KVX_FUZZ_CHECK(ReadHeaderExW(handle, header.get()) == wcx::kEndArchive);
  } else if (call == 1) {
    KVX_FUZZ_CHECK(ProcessFile(handle, wcx::kTest, nullptr, name) == wcx::kNoFiles);
  } else if (call == 2) {
    KVX_FUZZ_CHECK(ProcessFile(handle, wcx::kSkip, nullptr, name) == wcx::kSuccess);
  } else {
    KVX_FUZZ_CHECK(CloseArchive(handle) == wcx::kSuccess);
  }
}

void PluginHostDriver::CanHandle(bool wide) {
  int answer;
  if (wide) {
    std::u16string name = platform::NarrowToUtf16(archive_);
    answer = CanYouHandleThisFileW(name.data());
  } else {
    std::string name = archive_;
    answer = CanYouHandleThisFile(name.data());
  }
  // Detection by content agrees with what opening finds; a directory locked by a password,
  // which no source answers here, is recognised yet does not open (13, like a damaged one).
  KVX_FUZZ_CHECK(open_result_ == wcx::kSuccess ? answer == 1
                                               : answer == 0 || open_result_ == wcx::kBadArchive);
}

void PluginHostDriver::HostLoop(int index, int record, bool wide, int operations) {
  if (slots_[index].handle == nullptr) return;
  for (int row = 0; ReadHeader(index, record) == wcx::kSuccess; ++row) {
    const int operation = operations < 3 ? operations : row % 3;
    Process(index, operation, wide, host_script::kFullName);
  }
}

void PluginHostDriver::CloseAll() {
  for (int i = 0; i < kSlots; ++i) Close(i);
  KVX_FUZZ_CHECK(plugin::LiveSessionCount() == 0);
  KVX_FUZZ_CHECK(OpenFileCount() == open_files_before_);
}

}  // namespace kvx::fuzz
