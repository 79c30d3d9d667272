// Archives locked by a password, through a host that answers: its password store, its input box
// (the Linux host's extension interface) and, in the linked plugin, a stand-in for the plugin's
// own dialog. An archive asks once, however many handles the host opens on it after; a wrong
// answer asks again up to three times, and Cancel leaves the results of a host that cannot
// answer. Archives without a password never ask.
#include <gtest/gtest.h>

#include <string>

#include "fixture_manifest.h"
#include "host_harness.h"
#include "platform/file_system.h"
#include "support/file_times.h"
#include "support/scratch_dir.h"

namespace kvx::test {
namespace {

// How the host answers the plugin's password questions.
enum class Source { kStoreWide, kStoreNarrow, kHostPrompt, kOwnPrompt };

std::string SourceName(const ::testing::TestParamInfo<Source>& info) {
  switch (info.param) {
    case Source::kStoreWide: return "StoreWide";
    case Source::kStoreNarrow: return "StoreNarrow";
    case Source::kHostPrompt: return "HostPrompt";
    case Source::kOwnPrompt: return "OwnPrompt";
  }
  return "";
}

bool IsPrompt(Source source) { return source == Source::kHostPrompt || source == Source::kOwnPrompt; }

// The archives of the fixture set whose key is a password: one with its directory enciphered,
// one with only entry data enciphered, and a solid one.
const char* const kPasswordArchives[] = {"encrypted_directory_password.kvx",
                                         "encrypted_entries_password.kvx",
                                         "encrypted_solid_password.kvx"};

class PasswordTest : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override {
    folder_ = FixturesDir();
    if (folder_.empty()) GTEST_SKIP() << "KVX_FIXTURES is not set";
    archives_ = LoadManifest(folder_);
    ASSERT_FALSE(archives_.empty()) << "no manifest.json in " << folder_;
    password_ = Archive(kPasswordArchives[0]).password;
    ASSERT_FALSE(password_.empty());
    // The plugin's own prompt can only be replaced in the linked copy.
    host_ = GetParam() == Source::kOwnPrompt ? std::make_unique<PluginHost>(LinkedExports())
                                             : std::make_unique<PluginHost>();
    ASSERT_TRUE(host_->loaded()) << host_->error();
  }

  // The host answers with these answers in turn (a store holds only the first).
  void Answer(const std::vector<std::optional<std::string>>& answers) {
    const Source source = GetParam();
    if (IsPrompt(source)) {
      if (!host_->OfferPrompt(answers)) GTEST_SKIP() << "no prompt to answer on this system";
      return;
    }
    host_->OfferStore(answers.empty() || !answers[0] ? "" : *answers[0],
                      source == Source::kStoreWide);
  }

  // How many times the host was asked for a password.
  size_t Questions() const {
    if (IsPrompt(GetParam())) return host_->questions().prompts.size();
    size_t loads = 0;
    for (int mode : host_->questions().store_modes) loads += mode != wcx::kCryptSavePassword;
    return loads;
  }

  const ManifestArchive& Archive(const std::string& file) const {
    const ManifestArchive* archive = Find(archives_, file);
    EXPECT_NE(archive, nullptr) << file;
    return *archive;
  }

  std::string folder_;
  std::vector<ManifestArchive> archives_;
  std::string password_;  // the fixture set's one password
  std::unique_ptr<PluginHost> host_;
};

// Every file of a run whose password was never found ends as it does today: the directory
// does not open (13), or each file with data is bad data (12).
void ExpectLocked(const HostSession& run, const ManifestArchive& archive) {
  if (archive.needs_password) {
    EXPECT_FALSE(run.opened);
    EXPECT_EQ(run.open_result, wcx::kBadArchive);
    return;
  }
  ASSERT_EQ(run.process_results.size(), archive.entries.size());
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    if (archive.entries[i].expected.empty() || archive.entries[i].size == 0) continue;
    EXPECT_EQ(run.process_results[i], wcx::kBadData) << archive.entries[i].name;
  }
}

TEST_P(PasswordTest, EveryArchiveExtractsWhenTheHostAnswersAndOnlyLockedOnesAsk) {
  for (const ManifestArchive& archive : archives_) {
    SCOPED_TRACE(archive.file);
    Answer({password_});
    if (IsSkipped()) return;
    ScratchDir out;
    const HostSession run = ExtractEverything(*host_, folder_, archive, out.path());
    ASSERT_TRUE(run.opened) << run.open_result;
    ExpectExtractedAsWritten(run, folder_, archive, out.path());
    // Asked once for the whole handle when the key is a password, never otherwise.
    EXPECT_EQ(Questions(), archive.password.empty() ? 0u : 1u);
    EXPECT_TRUE(host_->questions().every_prompt_masked);
  }
}

TEST_P(PasswordTest, WrongAnswerAsksAgainUpToThreeTimes) {
  if (!IsPrompt(GetParam())) GTEST_SKIP() << "a store answers once";
  for (const char* file : kPasswordArchives) {
    SCOPED_TRACE(file);
    const ManifestArchive& archive = Archive(file);
    struct Case {
      std::vector<std::optional<std::string>> answers;
      bool opens;
      size_t questions;
    };
    const Case cases[] = {
        {{"wrong", password_}, true, 2},
        {{"wrong", "also wrong", "still wrong", password_}, false, 3},
    };
    for (const Case& c : cases) {
      host_->Reload();  // the password that opened it in the case before is gone
      Answer(c.answers);
      if (IsSkipped()) return;
      ScratchDir out;
      const HostSession run = ExtractEverything(*host_, folder_, archive, out.path());
      EXPECT_EQ(Questions(), c.questions);
      ASSERT_GE(host_->questions().prompts.size(), 2u);
      EXPECT_EQ(host_->questions().prompts[1].rfind("Wrong password.", 0), 0u)
          << host_->questions().prompts[1];
      if (c.opens) {
        ExpectExtractedAsWritten(run, folder_, archive, out.path());
      } else {
        ExpectLocked(run, archive);
      }
    }
  }
}

TEST_P(PasswordTest, CancelGivesTheResultsOfAHostThatCannotAnswer) {
  for (const char* file : kPasswordArchives) {
    SCOPED_TRACE(file);
    const ManifestArchive& archive = Archive(file);
    Answer({std::nullopt});  // a store without the archive's password
    if (IsSkipped()) return;
    ScratchDir out;
    const HostSession run = ExtractEverything(*host_, folder_, archive, out.path());
    ExpectLocked(run, archive);
    EXPECT_EQ(Questions(), 1u);  // once per handle, however many files failed
  }
}

// The host's way with an archive: a listing, then a copy, each on a handle of its own, then
// another copy. The password that opened the first handle opens the others.
TEST_P(PasswordTest, LaterHandlesOnTheSameArchiveAskNoMore) {
  for (const char* file : kPasswordArchives) {
    SCOPED_TRACE(file);
    const ManifestArchive& archive = Archive(file);
    Answer({password_});
    if (IsSkipped()) return;
    ASSERT_TRUE(host_->List(folder_ + kSeparator + file).opened);
    for (int copy = 0; copy < 2; ++copy) {
      ScratchDir out;
      const HostSession run = ExtractEverything(*host_, folder_, archive, out.path());
      ASSERT_TRUE(run.opened) << run.open_result;
      ExpectExtractedAsWritten(run, folder_, archive, out.path());
    }
    EXPECT_EQ(Questions(), 1u);
  }
}

// The archive written again under its name, one second later, is another file to the plugin:
// the password that opened the first one is not tried on it.
TEST_P(PasswordTest, ArchiveWrittenAgainAsksAgain) {
  const ManifestArchive& archive = Archive(kPasswordArchives[0]);
  ScratchDir copy;
  const std::string path = copy.Join(archive.file);
  const std::vector<uint8_t> bytes = ReadWholeFile(folder_ + kSeparator + archive.file);
  WriteWholeFile(path, bytes);
  const struct {
    bool written_again;
    size_t asks;
  } handles[] = {{false, 1}, {false, 0}, {true, 1}, {false, 0}};
  for (const auto& handle : handles) {
    if (handle.written_again) {
      const uint64_t written_at = LastWriteTimeOf(path);
      WriteWholeFile(path, bytes);
      const platform::FileHandle file = platform::OpenFile(path, platform::kOpenWrite);
      ASSERT_TRUE(platform::SetLastWriteTime(file, written_at + 10000000));
      platform::CloseFile(file);
    }
    Answer({password_});
    if (IsSkipped()) return;
    ScratchDir out;
    const HostSession run = ExtractEverything(*host_, copy.path(), archive, out.path());
    ASSERT_TRUE(run.opened) << run.open_result;
    ExpectExtractedAsWritten(run, folder_, archive, out.path());
    EXPECT_EQ(Questions(), handle.asks);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, PasswordTest,
                         ::testing::Values(Source::kStoreWide, Source::kStoreNarrow,
                                           Source::kHostPrompt, Source::kOwnPrompt),
                         SourceName);

class PasswordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = FixturesDir();
    if (folder_.empty()) GTEST_SKIP() << "KVX_FIXTURES is not set";
    archives_ = LoadManifest(folder_);
    ASSERT_TRUE(host_.loaded()) << host_.error();
    const ManifestArchive* archive = Find(archives_, "encrypted_entries_password.kvx");
    ASSERT_NE(archive, nullptr);
    password_ = archive->password;
  }

  HostSession Extract(const std::string& file) {
    const ManifestArchive* archive = Find(archives_, file);
    EXPECT_NE(archive, nullptr);
    return ExtractEverything(host_, folder_, *archive, out_.path());
  }

  PluginHost host_;
  std::string folder_;
  std::vector<ManifestArchive> archives_;
  std::string password_;
  ScratchDir out_;
};

// A store whose user set no master password holds nothing and is left alone: loading or
// saving would make the host ask for a master password. With one it is read without asking,
// under the archive's name as the host gave it.
TEST_F(PasswordStoreTest, LoadsWithoutAskingOnlyWhenAMasterPasswordIsSet) {
  for (const int flags : {0, wcx::kCryptMasterPasswordSet}) {
    SCOPED_TRACE(flags);
    host_.Reload();
    host_.OfferStore(password_, true, flags);
    const bool prompted = host_.OfferPrompt({password_});
    const HostSession run = Extract("encrypted_directory_password.kvx");
    EXPECT_EQ(run.opened, flags != 0 || prompted);
    if (flags == 0) {
      EXPECT_TRUE(host_.questions().store_modes.empty());
      continue;
    }
    ASSERT_EQ(host_.questions().store_modes.size(), 1u);
    EXPECT_EQ(host_.questions().store_modes[0], wcx::kCryptLoadPasswordNoUi);
    EXPECT_EQ(host_.questions().store_names[0],
              folder_ + kSeparator + "encrypted_directory_password.kvx");
    EXPECT_TRUE(host_.questions().prompts.empty());  // the store had it
    EXPECT_TRUE(host_.questions().saved.empty());    // and keeps it
  }
}

// A store without the password, or with a wrong one, leads to the prompt; what the user typed
// and what worked is offered to the store.
TEST_F(PasswordStoreTest, TypedPasswordThatWorkedIsOfferedToTheStore) {
  for (const std::string stored : {"", "not it"}) {
    SCOPED_TRACE(stored);
    host_.Reload();
    host_.OfferStore(stored);
    if (!host_.OfferPrompt({"wrong", password_})) {
      GTEST_SKIP() << "no prompt to answer on this system";
    }
    const HostSession run = Extract("encrypted_entries_password.kvx");
    EXPECT_EQ(run.process_results[0], wcx::kSuccess);
    EXPECT_EQ(host_.questions().prompts.size(), 2u);
    EXPECT_EQ(host_.questions().saved, std::vector<std::string>{password_});
    EXPECT_EQ(host_.questions().store_modes.back(), wcx::kCryptSavePassword);
  }
}

}  // namespace
}  // namespace kvx::test
