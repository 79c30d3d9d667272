// The password that opened an archive opens the host's later handles on it without a question,
// through writer-made archives in a scratch folder: while the file stays the same, for 15
// minutes after its last use, and never after the plugin was unloaded. A file replaced under
// the same name asks again, and a remembered password that no longer opens falls back to
// asking. Each handle is answered by the host's prompt, which counts its questions.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "host_harness.h"
#include "plugin/remembered_passwords.h"
#include "plugin_archives.h"
#include "support/scratch_dir.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSeed = 20261213;

// Which copy of the plugin the host drives: the module it loads (answered by the host's input
// box), or the one linked into the tests (its own prompt replaced; its clock can be set).
enum class Copy { kLoaded, kLinked };

// How the archive is locked: its directory, or only its entries' data (asked for at the first
// extraction), or one keystream over all entries.
enum class Lock { kDirectory, kEntries, kSolid };

ArchiveOptions LockedOptions(Lock lock, const std::string& password) {
  ArchiveOptions options;
  options.password = password;
  options.encrypt_directory = lock == Lock::kDirectory;
  options.encrypt_entries = lock != Lock::kDirectory;
  options.solid = lock == Lock::kSolid;
  return options;
}

std::vector<EntrySpec> Entries(uint32_t seed, size_t files) {
  std::vector<EntrySpec> entries;
  for (size_t i = 0; i < files; ++i) {
    entries.push_back({"file" + std::to_string(i) + ".txt",
                       TextLikeBytes(seed + static_cast<uint32_t>(i), 3000 + 1000 * i)});
  }
  return entries;
}

struct Written {
  std::string path;
  std::vector<EntrySpec> entries;
};

class RememberedPasswordTest : public ::testing::Test {
 protected:
  void Start(Copy copy) {
    host_ = copy == Copy::kLinked ? std::make_unique<PluginHost>(LinkedExports())
                                  : std::make_unique<PluginHost>();
    ASSERT_TRUE(host_->loaded()) << host_->error();
  }

  Written Write(const std::string& name, Lock lock, const std::string& password,
                size_t files = 2) {
    Written written{scratch_.Join(name), Entries(kSeed, files)};
    WriteArchive(written.path, LockedOptions(lock, password), written.entries);
    return written;
  }

  // One handle that extracts everything, with `password` as the prompt's only answer; every
  // file must come out as written. Returns how many times the handle asked.
  size_t ExtractAsking(const Written& archive, const std::string& password) {
    if (!host_->OfferPrompt({password})) ADD_FAILURE() << "no prompt to answer";
    ExtractChecked(archive);
    return host_->questions().prompts.size();
  }

  // Extracts with whatever prompt the host has.
  void ExtractChecked(const Written& archive) {
    ScratchDir out;
    const HostSession run = host_->Run(archive.path, [&](const HostRow& row) {
      return HostRequest{wcx::kExtract, out.Join(row.name)};
    });
    EXPECT_TRUE(run.opened) << archive.path << ": open result " << run.open_result;
    EXPECT_EQ(run.process_results, std::vector<int>(archive.entries.size(), wcx::kSuccess))
        << archive.path;
    for (const EntrySpec& entry : archive.entries) {
      EXPECT_TRUE(ReadWholeFile(out.Join(entry.name)) == entry.bytes)
          << archive.path << ": " << entry.name << ", seed " << kSeed;
    }
  }

  ScratchDir scratch_;
  std::unique_ptr<PluginHost> host_;
};

// What happens between the handle that asked and the next one, and whether that one asks.
enum class Between { kNothing, kFileTouched, kFileGrown, kRekeyedSameSizeAndTime, kPluginReloaded };

struct BetweenCase {
  const char* label;
  Between between;
  size_t second_handle_asks;
};

const BetweenCase kBetween[] = {
    {"nothing", Between::kNothing, 0},
    {"the same archive written again with a later time", Between::kFileTouched, 1},
    {"another archive of another size under the same name", Between::kFileGrown, 1},
    {"another password, size and time as before", Between::kRekeyedSameSizeAndTime, 1},
    {"the host unloaded and loaded the plugin", Between::kPluginReloaded, 1},
};

class BetweenHandlesTest : public RememberedPasswordTest,
                           public ::testing::WithParamInterface<std::tuple<Copy, Lock>> {};

TEST_P(BetweenHandlesTest, SecondHandleAsksOnlyWhenTheArchiveOrThePluginChanged) {
  const auto [copy, lock] = GetParam();
  Start(copy);
  int n = 0;
  for (const BetweenCase& c : kBetween) {
    SCOPED_TRACE(c.label);
    const std::string name = "locked" + std::to_string(n++) + ".kvx";
    Written archive = Write(name, lock, "first pass");
    ASSERT_EQ(ExtractAsking(archive, "first pass"), 1u);

    std::string password = "first pass";
    const fs::file_time_type written_at = fs::last_write_time(archive.path);
    switch (c.between) {
      case Between::kNothing:
        break;
      case Between::kFileTouched:
        archive = Write(name, lock, password);
        fs::last_write_time(archive.path, written_at + std::chrono::seconds(2));
        break;
      case Between::kFileGrown:
        archive = Write(name, lock, password, 3);
        break;
      case Between::kRekeyedSameSizeAndTime: {
        const uintmax_t size = fs::file_size(archive.path);
        password = "other pass";
        archive = Write(name, lock, password);
        ASSERT_EQ(fs::file_size(archive.path), size);
        fs::last_write_time(archive.path, written_at);
        break;
      }
      case Between::kPluginReloaded:
        host_->Reload();
        break;
    }
    EXPECT_EQ(ExtractAsking(archive, password), c.second_handle_asks);
    // Nobody told the user an answer was wrong: the remembered password was not theirs.
    for (const std::string& prompt : host_->questions().prompts) {
      EXPECT_EQ(prompt.rfind("Password for ", 0), 0u) << prompt;
    }
    // Whatever opened the second handle opens the third.
    EXPECT_EQ(ExtractAsking(archive, password), 0u);
  }
}

std::string BetweenName(const ::testing::TestParamInfo<std::tuple<Copy, Lock>>& info) {
  const auto [copy, lock] = info.param;
  const char* const locks[] = {"Directory", "Entries", "Solid"};
  return std::string(copy == Copy::kLoaded ? "Loaded" : "Linked") +
         locks[static_cast<int>(lock)];
}

INSTANTIATE_TEST_SUITE_P(CopiesAndLocks, BetweenHandlesTest,
                         ::testing::Combine(::testing::Values(Copy::kLoaded, Copy::kLinked),
                                            ::testing::Values(Lock::kDirectory, Lock::kEntries,
                                                              Lock::kSolid)),
                         BetweenName);

// The linked plugin reads this clock in place of the system's.
std::chrono::system_clock::time_point fake_now;
std::chrono::system_clock::time_point FakeNow() { return fake_now; }

class ExpiryTest : public RememberedPasswordTest, public ::testing::WithParamInterface<Lock> {
 protected:
  void SetUp() override {
    fake_now = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    plugin::ReplaceRememberedKeyClock(&FakeNow);
  }
  void TearDown() override { plugin::ReplaceRememberedKeyClock(nullptr); }
};

// Each handle counts as a use: a password used every 14 minutes stays, one left alone for
// longer than 15 is asked for again, and so is one whose last use the clock was set back past.
TEST_P(ExpiryTest, PasswordLastsFifteenMinutesAfterItsLastUse) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  Start(Copy::kLinked);
  const Written archive = Write("timed.kvx", GetParam(), "on the clock");
  struct Step {
    std::chrono::system_clock::duration later;
    size_t asks;
  };
  const Step steps[] = {
      {seconds(0), 1},
      {minutes(14) + seconds(59), 0},
      {minutes(14) + seconds(59), 0},
      {minutes(15), 0},
      {minutes(15) + seconds(1), 1},
      {seconds(-1), 1},
      {seconds(0), 0},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(n++);
    fake_now += step.later;
    EXPECT_EQ(ExtractAsking(archive, "on the clock"), step.asks);
  }
}

INSTANTIATE_TEST_SUITE_P(Locks, ExpiryTest,
                         ::testing::Values(Lock::kDirectory, Lock::kEntries, Lock::kSolid));

class TwoArchivesTest : public RememberedPasswordTest, public ::testing::WithParamInterface<Copy> {};

// Each archive keeps its own password, also when the host works on both from two threads.
TEST_P(TwoArchivesTest, EachArchiveKeepsItsOwnPassword) {
  Start(GetParam());
  const Written first = Write("first.kvx", Lock::kDirectory, "alpha one");
  const Written second = Write("second.kvx", Lock::kEntries, "beta two");
  EXPECT_EQ(ExtractAsking(first, "alpha one"), 1u);
  EXPECT_EQ(ExtractAsking(second, "beta two"), 1u);
  // From now on no prompt answers: a question would fail the extraction.
  ASSERT_TRUE(host_->OfferPrompt({}));
  auto work = [this](const Written& archive) {
    for (int handle = 0; handle < 8; ++handle) ExtractChecked(archive);
  };
  std::thread other(work, std::cref(second));
  work(first);
  other.join();
  EXPECT_TRUE(host_->questions().prompts.empty());
}

INSTANTIATE_TEST_SUITE_P(Copies, TwoArchivesTest, ::testing::Values(Copy::kLoaded, Copy::kLinked),
                         [](const ::testing::TestParamInfo<Copy>& info) {
                           return info.param == Copy::kLoaded ? "Loaded" : "Linked";
                         });

}  // namespace
}  // namespace kvx::test
