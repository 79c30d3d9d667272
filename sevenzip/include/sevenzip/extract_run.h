// One Extract call of 7-Zip: the requested entries in archive order in one walk (a solid
// stream in one pass), each item told to 7-Zip as it asks (GetStream, PrepareOperation, the
// bytes, SetOperationResult), progress in bytes, and a stop as soon as 7-Zip answers
// anything but S_OK. Damage ends only the items it touches.
#pragma once

#include <vector>

#include "engine/qov_kvx_archive.h"
#include "sevenzip/com_values.h"
#include "sevenzip/stream_source.h"

namespace kvx::sevenzip {

class ExtractRun : private EntrySink, private ProgressListener {
 public:
  // key_unconfirmed: the archive's data are enciphered and no key decodes them; items whose
  // data fail then report a wrong password.
  ExtractRun(QovKVXArchive& archive, const StreamSource& source, bool test, bool key_unconfirmed,
             IArchiveExtractCallback* callback);
  ~ExtractRun();

  // `indices` ascending, each once. S_OK once every item was told its result; otherwise the
  // answer that stopped the run (E_ABORT when the user cancelled).
  HRESULT Run(const std::vector<int>& indices);

 private:
  class OutStream;

  EntryStart Begin(int index, const DirectoryEntry& entry) override;
  bool End(int index, const Status& outcome) override;
  bool OnProgress(const ProgressReport& report) override;
  // Tells 7-Zip an item's result without handing it any bytes: a name refused, or an item
  // the walk could not reach. Its file is never created.
  bool ReportUnreached(int index, int32_t result);
  bool Check(HRESULT result);  // false, keeping the answer, when 7-Zip said stop

  QovKVXArchive& archive_;
  const StreamSource& source_;
  const bool test_;
  const bool key_unconfirmed_;
  IArchiveExtractCallback* callback_;
  std::unique_ptr<OutStream> out_;
  HRESULT stopped_with_ = S_OK;
  uint64_t total_reported_ = ~uint64_t{0};
};

}  // namespace kvx::sevenzip
