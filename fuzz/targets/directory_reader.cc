// Reads the input's directory twice: as the plugin does (no event handler, so every question
// ends the read) and with a handler answering 0, which takes every "go on" path. A directory
// that loads without answers needs none, so the second read must load the same directory;
// reading again on the same engine must not depend on what the first read left behind.
#include <optional>

#include "engine/qov_kvx_archive.h"
#include "targets/directory_snapshot.h"
#include "targets/fuzz_support.h"
#include "targets/fuzz_targets.h"

namespace kvx::fuzz {
namespace {

int AnswerZero(EventCode, const std::string&, QovKVXArchive*) { return 0; }

std::optional<DirectorySnapshot> ReadOnce(QovKVXArchive& engine) {
  const int loaded = engine.Open();
  KVX_FUZZ_CHECK(loaded == engine.IsDirectoryLoaded());
  if (!loaded) return std::nullopt;
  return TakeSnapshot(engine);
}

}  // namespace

int FuzzDirectoryReader(const uint8_t* data, size_t size) {
  const std::string path = WriteScratchFile("directory_input.kvx", data, size);

  QovKVXArchive plain;
  plain.SetArchivePath(path);
  const std::optional<DirectorySnapshot> without_answers = ReadOnce(plain);

  // With work buffers from the start, as an extraction has them, a compressed directory is
  // decoded in them; the plain read above takes its own and releases them.
  QovKVXArchive answering;
  KVX_FUZZ_CHECK(answering.AllocateBuffers());
  answering.SetArchivePath(path);
  answering.SetEventHandler(AnswerZero, nullptr);
  const std::optional<DirectorySnapshot> with_answers = ReadOnce(answering);
  if (without_answers) KVX_FUZZ_CHECK(with_answers == without_answers);
  KVX_FUZZ_CHECK(ReadOnce(answering) == with_answers);
  return 0;
}

}  // namespace kvx::fuzz
