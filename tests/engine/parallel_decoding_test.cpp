// Decoding on worker threads (SetDecodeThreads): the same files, events and final progress
// as on one thread, for plain, solid and encrypted archives from the writer; damaged and
// zeroed data fail the same way; a cancel from the progress callback ends the run.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_test_support.h"
#include "fixtures/fixture_archive.h"

namespace kvx::test {
namespace {

struct ArchiveCase {
  const char* name;
  bool solid;
  bool encrypt;
  BlockMethod method;
};

const ArchiveCase kArchives[] = {
    {"Plain", false, false, BlockMethod::kFast},
    {"PlainEncryptedKvj1", false, true, BlockMethod::kClassic},
    {"Solid", true, false, BlockMethod::kFast},
    {"SolidEncrypted", true, true, BlockMethod::kFast},
};

constexpr uint32_t kSeed = 20240917;

struct Input {
  std::string name;
  Bytes data;
};

// Many blocks in one entry, entries smaller than a block (a solid block spans several),
// binary data stored as raw blocks, an empty entry between them.
std::vector<Input> Inputs() {
  return {{"a.txt", TextLikeBytes(kSeed, 3000)},
          {"big.txt", TextLikeBytes(kSeed + 1, 5 * 1048576 + 777)},
          {"random.bin", RandomBytes(kSeed + 2, 1048576 + 5)},
          {"empty", {}},
          {"b.txt", TextLikeBytes(kSeed + 3, 400000)},
          {"c.txt", TextLikeBytes(kSeed + 4, 900000)}};
}

// What one ExtractAll leaves: its result, its events, the extracted files and the last
// progress report (not compared: one thread also reports inside a block, before damage in it
// is found).
struct RunResult {
  int result = 0;
  std::vector<std::pair<EventCode, std::string>> events;
  std::vector<Bytes> files;
  uint64_t last_done = 0;
  uint64_t last_total = 0;

  bool operator==(const RunResult& other) const {
    return result == other.result && events == other.events && files == other.files;
  }
};

uint64_t g_last_done = 0;
uint64_t g_last_total = 0;

int RecordProgress(uint64_t done, uint64_t total, QovKVXArchive*) {
  g_last_done = done;
  g_last_total = total;
  return 1;
}

RunResult ExtractWithThreads(const std::string& archive, int threads,
                             const std::vector<Input>& inputs) {
  ArchiveOnDisk disk;
  QovKVXArchive engine;
  engine.SetDecodeThreads(threads);
  PrepareEngine(engine, archive, disk.output());
  EventLog log;
  log.Attach(engine);
  engine.SetProgressHandler(&RecordProgress);
  g_last_done = g_last_total = 0;
  RunResult run;
  run.result = engine.ExtractAll();
  for (auto event : log.events()) {
    // Output paths differ by scratch directory; keep the part after it.
    const size_t cut = event.second.find(disk.output());
    if (cut != std::string::npos) event.second.erase(0, cut + disk.output().size());
    run.events.push_back(event);
  }
  run.last_done = g_last_done;
  run.last_total = g_last_total;
  for (const Input& input : inputs) {
    run.files.push_back(FileExistsOnDisk(disk.Output(input.name)) ? ReadWholeFile(disk.Output(input.name))
                                                                  : Bytes{0xEE});
  }
  return run;
}

class ParallelDecodingTest : public testing::TestWithParam<ArchiveCase> {
 protected:
  void SetUp() override {
    const ArchiveCase& c = GetParam();
    FixtureArchive fixture;
    fixture.Solid(c.solid).EncryptEntries(c.encrypt).Method(c.method);
    for (const Input& input : inputs_) fixture.Add(input.name, input.data);
    fixture.Write(disk_.archive_path());
  }

  // Every thread count gives what one thread gives.
  void ExpectSameAsOneThread(const std::string& what) {
    const RunResult single = ExtractWithThreads(disk_.archive_path(), 1, inputs_);
    for (int threads : {2, 4}) {
      EXPECT_EQ(ExtractWithThreads(disk_.archive_path(), threads, inputs_), single)
          << what << ", " << threads << " threads, seed " << kSeed;
    }
  }

  std::vector<Input> inputs_ = Inputs();
  ArchiveOnDisk disk_;
};

TEST_P(ParallelDecodingTest, OutputIsByteIdentical) {
  for (int threads : {1, 2, 4}) {
    const RunResult run = ExtractWithThreads(disk_.archive_path(), threads, inputs_);
    EXPECT_EQ(run.result, 1) << threads << " threads";
    for (size_t i = 0; i < inputs_.size(); ++i) {
      EXPECT_EQ(run.files[i], inputs_[i].data)
          << inputs_[i].name << ", " << threads << " threads, seed " << kSeed;
    }
    EXPECT_EQ(run.last_done, run.last_total);
  }
  ExpectSameAsOneThread("intact archive");
}

TEST_P(ParallelDecodingTest, DamageFailsAsOnOneThread) {
  const Bytes intact = ReadWholeFile(disk_.archive_path());
  // A flipped byte early, in the middle and late in the data area.
  for (size_t at : {size_t{200}, intact.size() / 2, intact.size() * 7 / 8}) {
    Bytes damaged = intact;
    damaged[at] ^= 0x21;
    disk_.Write(damaged);
    ExpectSameAsOneThread("byte " + std::to_string(at) + " flipped");
  }
}

TEST_P(ParallelDecodingTest, ZeroedDataFailAsOnOneThread) {
  // Zeros read as blocks of unknown magic, then the following bytes as headers of garbage.
  Bytes damaged = ReadWholeFile(disk_.archive_path());
  std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(damaged.size() / 3),
            damaged.begin() + static_cast<std::ptrdiff_t>(damaged.size() / 3 + 4096), 0);
  disk_.Write(damaged);
  ExpectSameAsOneThread("zeroed run of bytes");
}

TEST_P(ParallelDecodingTest, CancelFromProgressEndsTheRun) {
  for (int threads : {2, 4}) {
    for (int cancel_at : {2, 5}) {
      ArchiveOnDisk out;
      static QovKVXArchive* engine = nullptr;
      static int calls = 0;
      static int cancel_call = 0;
      QovKVXArchive archive;
      engine = &archive;
      calls = 0;
      cancel_call = cancel_at;
      archive.SetDecodeThreads(threads);
      PrepareEngine(archive, disk_.archive_path(), out.output());
      EventLog log;
      log.Attach(archive);
      archive.SetProgressHandler([](uint64_t, uint64_t, QovKVXArchive*) {
        if (++calls == cancel_call) engine->Release();
        return 1;
      });
      EXPECT_EQ(archive.ExtractAll(), 0) << threads << " threads, cancel at " << cancel_at;
      EXPECT_EQ(archive.BuffersReady(), 0);
      EXPECT_EQ(calls, cancel_at) << "no report after the cancel";
      EXPECT_EQ(log.Count(event::kReadFailed), 1);
      EXPECT_FALSE(FileExistsOnDisk(out.Output("c.txt")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, ParallelDecodingTest, testing::ValuesIn(kArchives),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvx::test
