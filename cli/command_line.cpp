/*
 * Parses the kvx command line with CLI11 and runs exactly one command: list, extract, test or
 * pack, plus mount and unmount when built with KVX_HAVE_MOUNT. Each command fills its own options
 * struct and its own PasswordSources while parsing. The global -q, -v and --charset values are
 * copied into the chosen command's session only after parsing and the charset check succeed. Only
 * then is the password read, and it is wiped once the command returns. Pack is handled last, with
 * no test of its own: require_subcommand(1) makes sure one command was given, so pack is the only
 * one left.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

#include "cli/commands.h"
#include "cli/password_sources.h"
#include "cli/reporter.h"
#include "engine/password_keys.h"
#include "platform/charset.h"

namespace kvx::cli {

namespace {

// Shown as the application description in --help.
constexpr const char* kDescription =
    "kvx lists, tests, extracts and creates KVX archives (plain or inside self-extractors).\n"
    "Exit status: 0 all good, 1 some entry failed, 2 usage error, 3 the archive cannot be used,\n"
    "4 a password option gave none (mount: the password is missing or wrong), 5 (mount, unmount)\n"
    "the mount point failed.";

// Used as the footer of the list, extract and test commands (through AddSessionOptions) and of
// pack. Extract also appends kPatterns.
constexpr const char* kCommonOptions =
    "Before or after the command: -q (no progress bar, no summary line), -v (say which form\n"
    "of the password opened the archive), --charset NAME (charset of stored names).";
constexpr const char* kPatterns =
    "\nPatterns: * any characters, ? one, [a-z] one of a set; '/' and '\\' both separate\n"
    "directories; a directory selects what is inside it.";

// The ways to give a password, each excluding the others. `given` describes --password, the
// password itself in the command line; without it the command takes none there.
void AddPasswordOptions(CLI::App* command, PasswordSources* sources, const char* given = nullptr) {
  // The options are gathered so that each can exclude all the others. With given null, --password
  // is never added, which is how mount keeps its password off the command line. --password-fd
  // exists only outside Windows.
  std::vector<CLI::Option*> options;
  if (given != nullptr) {
    options.push_back(command->add_option("--password", sources->given,
                                          std::string(given) + " (seen by every user of the machine: "
                                                               "prefer the options below)")
                          ->type_name("PW"));
  }
  options.insert(options.end(), {
      command->add_option("--password-env", sources->environment,
                          "take the password from this environment variable")
          ->type_name("NAME"),
      command->add_option("--password-file", sources->file,
                          "read the password's first line from this file ('-': standard input)")
          ->type_name("FILE"),
#ifndef _WIN32
      command->add_option("--password-fd", sources->descriptor,
                          "read the password's first line from this open descriptor")
          ->type_name("FD"),
#endif
  });
  // Excludes each option from every other, in both directions; with four options that is 12 calls.
  // Giving any two of them then fails at parse time.
  for (CLI::Option* option : options) {
    for (CLI::Option* other : options) {
      if (other != option) option->excludes(other);
    }
  }
}

// Options every archive-reading command shares.
void AddSessionOptions(CLI::App* command, SessionOptions* session, PasswordSources* password) {
  // type_name("") leaves the type placeholder out of the help text.
  command->add_option("ARCHIVE", session->archive, "the archive file")->required()->type_name("");
  AddPasswordOptions(command, password, "password of an encrypted archive");
  command->footer(kCommonOptions);
}

// Blocks decoded at once by test and extract (about 10 MB a thread), encoded at once by pack
// (about 14 MB a thread); the default stops at four threads to stay under 64 MB.
constexpr int kMaxThreads = 16;
// DefaultThreads takes the smaller of the core count and this cap; for example, 8 cores give 4,
// and 2 cores give 2.
constexpr int kDefaultThreadsCap = 4;
constexpr char kDecodeThreads[] =
    "blocks decoded at once on worker threads (default: the cores, at most 4; about 10 MB each)";
constexpr char kEncodeThreads[] =
    "blocks encoded at once on worker threads (default: the cores, at most 4; about 14 MB each); "
    "the archive is the same for any number";

int DefaultThreads() {
  // hardware_concurrency may report 0 when the count is unknown, so anything below 1 becomes one
  // thread.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return cores < 1 ? 1 : std::min(cores, kDefaultThreadsCap);
}

void AddThreadsOption(CLI::App* command, int* threads, const char* description) {
  *threads = DefaultThreads();
  command->add_option("--threads", *threads, description)
      ->type_name("N")
      ->check(CLI::Range(1, kMaxThreads));
}

#ifdef KVX_HAVE_MOUNT
// The mount point is the last word of mount's ARCHIVE... (split off once parsed, since a
// positional after a list is never filled): its usage line names it.
class MountUsage : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    // Inserts " MOUNTPOINT" just before the trailing newlines of the default usage text; for
    // example, "... ARCHIVE...\n" becomes "... ARCHIVE... MOUNTPOINT\n".
    return usage.insert(usage.find_last_not_of('\n') + 1, " MOUNTPOINT");
  }
};
#endif

}  // namespace

Outcome RunCommandLine(int argc, char** argv) {
  CLI::App app(kDescription, "kvx");
  app.set_version_flag("--version", std::string("kvx ") + KVX_VERSION);
  // Wide enough that the longest usual option (--threads with its range) keeps two spaces
  // before its description, which the man page generator needs to tell the two apart.
  app.get_formatter()->column_width(32);
  // Exactly one command must be given, which the dispatch below relies on when it falls through to
  // pack.
  app.require_subcommand(1);
  // Lets -q, -v and --charset after the command go up to the main app, as kCommonOptions promises.
  app.fallthrough();
  bool quiet = false, verbose = false;
  std::string charset;
  app.add_flag("-q,--quiet", quiet, "no progress bar and no summary lines");
  app.add_flag("-v,--verbose", verbose, "say which form of the password opened the archive");
  // Empty means the default choice. A name that was given is checked once parsing ends.
  app.add_option("--charset", charset,
                 "charset of stored names (iconv name, e.g. CP932); default: UTF-8 when valid, "
                 "else CP932, else bytes escaped as %XX")
      ->type_name("NAME");

  ListOptions list;
  PasswordSources list_password;
  CLI::App* list_command = app.add_subcommand("list", "list the entries of an archive");
  AddSessionOptions(list_command, &list.session, &list_password);
  list_command->add_flag("--json", list.json, "print the directory as JSON");

  ExtractOptions extract;
  PasswordSources extract_password;
  CLI::App* extract_command = app.add_subcommand("extract", "extract entries into a directory");
  AddSessionOptions(extract_command, &extract.session, &extract_password);
  AddThreadsOption(extract_command, &extract.session.threads, kDecodeThreads);
  extract_command->add_option("NAME", extract.names,
                              "entries to extract: stored names or patterns; default all")
      ->type_name("");
  extract_command->add_option("-o,--output", extract.output_directory,
                              "directory to extract into (default: the current directory)")
      ->type_name("DIR");
  // The two flags exclude each other, so at most one is set when they are mapped to ExistingFiles
  // below.
  bool overwrite = false, skip_existing = false;
  CLI::Option* overwrite_flag =
      extract_command->add_flag("--overwrite", overwrite, "replace files that exist already");
  extract_command->add_flag("--skip-existing", skip_existing, "leave files that exist already")
      ->excludes(overwrite_flag);
  extract_command->add_flag("--flat", extract.flat, "drop the stored directories");
  CLI::Option* extract_salvage = extract_command->add_flag(
      "--salvage", extract.salvage,
      "recover what a damaged archive still holds: damaged entries written in full, lost "
      "ranges zero-filled; without a readable directory, each stream of blocks found by "
      "scanning as recovered-<archive offset>.bin");
  // needs() rejects --report unless --salvage is given too.
  extract_command->add_option("--report", extract.report,
                              "with --salvage: write what was recovered and lost as JSON")
      ->type_name("FILE")
      ->needs(extract_salvage);
  extract_command->footer(std::string(kCommonOptions) + kPatterns);

  TestOptions test;
  PasswordSources test_password;
  CLI::App* test_command = app.add_subcommand("test", "decode every entry and check its CRC");
  AddSessionOptions(test_command, &test.session, &test_password);
  AddThreadsOption(test_command, &test.session.threads, kDecodeThreads);
  CLI::Option* test_salvage = test_command->add_flag(
      "--salvage", test.salvage, "say what extract --salvage would recover; write nothing");
  test_command->add_option("--report", test.report, "with --salvage: the JSON report")
      ->type_name("FILE")
      ->needs(test_salvage);

  PackOptions pack;
  // Kept as text and mapped to PackLayout after parsing. IsMember limits it to the three names.
  std::string layout = "classic";
  CLI::App* pack_command = app.add_subcommand("pack", "create an archive from files and directories");
  pack_command->add_option("ARCHIVE", pack.archive, "the archive to create")->required()->type_name("");
  pack_command->add_option("INPUT", pack.inputs,
                           "files and directories to pack; a directory is stored under its "
                           "name with everything below it, '.' as its contents")
      ->required()
      ->type_name("");
  pack_command->footer(std::string(kCommonOptions) +
                       "\nBelow the inputs, symbolic links (unless --follow-links), loops and special files are\n"
                       "skipped with a message each; the rest is packed and the exit status is 1.");
  pack_command->add_flag("--solid", pack.solid, "one data stream for all entries");
  pack_command->add_option("--layout", layout, "directory layout: classic (default), located or extended")
      ->type_name("LAYOUT")
      ->check(CLI::IsMember({"classic", "located", "extended"}));
  pack_command->add_flag("--encrypt", pack.encrypt, "encrypt entry data and the directory");
  PasswordSources pack_password;
  AddPasswordOptions(pack_command, &pack_password,
                     "password for --encrypt (implies it; default: the format's key)");
  pack_command->add_flag("--overwrite", pack.overwrite, "replace the archive when it exists already");
  pack_command->add_flag("--follow-links", pack.follow_links,
                         "store what symbolic links below the inputs point to (default: skip them)");
  pack_command->add_option("--sfx", pack.sfx_stub, "put the archive behind this self-extractor stub")
      ->check(CLI::ExistingFile)
      ->type_name("STUB");
  pack_command->add_flag("--store", pack.store, "store entry data without compression");
  AddThreadsOption(pack_command, &pack.threads, kEncodeThreads);

#ifdef KVX_HAVE_MOUNT
  MountCommandOptions mount;
  CLI::App* mount_command = app.add_subcommand(
      "mount", "show the archive as a read-only folder at MOUNTPOINT (until kvx unmount)");
  // The mount point comes last, after one or more archives: split off once parsed.
  mount_command->add_option("ARCHIVE", mount.archives,
                            "the archive file, or several, or a folder: each archive (below the "
                            "folder, found by content) shown as a folder named after its file; "
                            "then the MOUNTPOINT, an existing, empty directory")
      ->required()
      ->type_name("");
  // Takes the main formatter's column width, so mount's help lines up with the other commands.
  auto mount_usage = std::make_shared<MountUsage>();
  mount_usage->column_width(app.get_formatter()->get_column_width());
  mount_command->formatter(mount_usage);
  mount_command->add_flag("-f,--foreground", mount.foreground,
                          "stay in the foreground; Ctrl-C unmounts");
  mount_command->add_flag("--debug", mount.debug, "log every file system request (implies -f)");
  // The mount runs for long: its password never stands in the command line.
  PasswordSources mount_password;
  AddPasswordOptions(mount_command, &mount_password);
  // Limited to 16 through 1 << 20 MiB at parse time.
  mount_command->add_option("--memory", mount.memory_mib,
                            "memory for decoders and cached blocks, in MiB (default 64)")
      ->type_name("MIB")
      ->check(CLI::Range(16, 1 << 20));
  AddThreadsOption(mount_command, &mount.session.threads, kDecodeThreads);
  mount_command->add_option("--uid", mount.uid, "owner shown for every file (default: you)")->type_name("N");
  mount_command->add_option("--gid", mount.gid, "group shown for every file (default: yours)")->type_name("N");
  // Kept as text and parsed as octal after parsing, so a bad value gets its own message.
  std::string umask_text = "022";
  mount_command->add_option("--umask", umask_text, "permission bits taken away (octal, default 022)")
      ->type_name("OCTAL");
  mount_command->footer(
      "In full: kvx mount [OPTIONS] ARCHIVE... MOUNTPOINT\n"
      "Without a password option, the password of an encrypted archive is asked for at the\n"
      "terminal. Everything is checked before the mount goes to the background.\n"
      "Several archives (or a folder of them): one password serves every archive that needs\n"
      "one (without a password option, asked once at the terminal); each archive is opened\n"
      "when its folder is first used, and one that cannot be fails only its own folder.");
  std::string unmount_point;
  CLI::App* unmount_command = app.add_subcommand("unmount", "end a kvx mount");
  unmount_command->add_option("MOUNTPOINT", unmount_point, "where the archive is mounted")
      ->required()
      ->type_name("");
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end parsing with exit code 0. app.exit prints them, and the run counts
    // as a success.
    if (e.get_exit_code() == 0) {  // --help, --version
      app.exit(e);
      return Outcome::kSuccess;
    }
    PrintToolMessage(std::string(e.what()) + " (see kvx --help)");
    return Outcome::kUsageError;
  }
  // Runs after parsing, so an unknown charset is reported once, as a usage error.
  if (!charset.empty() && !platform::CharsetKnown(charset)) {
    PrintToolMessage("unknown charset " + charset);
    return Outcome::kUsageError;
  }
  // The password is read once the command line holds no mistake; what was read is wiped
  // when the command is done.
  auto finish = [&](SessionOptions* session, const PasswordSources& sources) {
    session->charset = charset;
    session->quiet = quiet;
    session->verbose = verbose;
    std::string failure;
    if (TakePassword(sources, &session->password, &failure)) return true;
    PrintToolMessage(session->archive + ": " + failure);
    return false;
  };
  // Wipes the session's password after the command has returned its outcome.
  auto run = [](Outcome outcome, SessionOptions* session) {
    if (session->password) WipeSecret(&*session->password);
    return outcome;
  };
  // A subcommand tests true only when it was the one parsed.
  if (*list_command) {
    if (!finish(&list.session, list_password)) return Outcome::kPasswordRefused;
    return run(RunList(list), &list.session);
  }
  if (*extract_command) {
    extract.session.salvage = extract.salvage;
    // Neither flag gives kRefuse. Both together cannot pass parsing.
    extract.existing = overwrite ? ExistingFiles::kOverwrite
                       : skip_existing ? ExistingFiles::kSkip
                                       : ExistingFiles::kRefuse;
    if (!finish(&extract.session, extract_password)) return Outcome::kPasswordRefused;
    return run(RunExtract(extract), &extract.session);
  }
  if (*test_command) {
    test.session.salvage = test.salvage;
    if (!finish(&test.session, test_password)) return Outcome::kPasswordRefused;
    return run(RunTest(test), &test.session);
  }
#ifdef KVX_HAVE_MOUNT
  if (*mount_command) {
    try {
      size_t used = 0;
      // Base 8: "022" is 18. used must cover the whole text, so "022x" fails, and bits above 0777
      // fail too, such as "1000" (512). stoul's own throws land in the same catch.
      const unsigned long bits = std::stoul(umask_text, &used, 8);
      if (used != umask_text.size() || bits > 0777) throw std::invalid_argument(umask_text);
      mount.umask = static_cast<uint32_t>(bits);
    } catch (const std::exception&) {
      PrintToolMessage("--umask takes octal permission bits, such as 022 (see kvx --help)");
      return Outcome::kUsageError;
    }
    // The list holds the archives plus the mount point, so fewer than two words means the mount
    // point is missing.
    if (mount.archives.size() < 2) {
      PrintToolMessage("MOUNTPOINT is required (see kvx --help)");
      return Outcome::kUsageError;
    }
    // The last word becomes the mount point. The session is named after the first archive, which
    // also labels any password failure.
    mount.mountpoint = mount.archives.back();
    mount.archives.pop_back();
    mount.session.archive = mount.archives.front();
    if (!finish(&mount.session, mount_password)) return Outcome::kPasswordRefused;
    return run(RunMount(mount), &mount.session);
  }
  // Unmount reads no password and needs no session.
  if (*unmount_command) return RunUnmount(unmount_point);
#endif
  // Reached only for pack, since every other command has returned by this point.
  if (!PackAvailable()) {
    PrintToolMessage("pack is not available in this build (it was made without the archive writer)");
    return Outcome::kUsageError;
  }
  // Anything but "located" or "extended" maps to classic, the only other value IsMember allows.
  pack.layout = layout == "located"    ? PackLayout::kLocated
                : layout == "extended" ? PackLayout::kExtended
                                       : PackLayout::kClassic;
  pack.quiet = quiet;
  pack.charset = charset;
  std::optional<std::string> password;
  std::string failure;
  if (!TakePassword(pack_password, &password, &failure)) {
    PrintToolMessage(pack.archive + ": " + failure);
    return Outcome::kPasswordRefused;
  }
  if (password) {
    // Emptiness is recorded before the copy is wiped, so the check below still sees it.
    const bool empty = password->empty();
    pack.password = *password;
    WipeSecret(&*password);
    // An empty password would quietly leave the archive keyed with the format's default key.
    if (empty) {
      PrintToolMessage("the password must not be empty (leave it out for the format's default key)");
      return Outcome::kUsageError;
    }
    // A given password implies encryption, as the option's description says.
    pack.encrypt = true;
  }
  const Outcome packed = RunPack(pack);
  // The pack copy of the password is wiped once RunPack returns, whatever the outcome.
  WipeSecret(&pack.password);
  return packed;
}

}  // namespace kvx::cli
