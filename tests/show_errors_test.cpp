// marmot-show's refusals end to end: every way the program refuses, with its message and status,
// and its options read the way of the system's other programs.

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "show_cases.h"

namespace {

const std::string TryHelp = "\nTry 'marmot-show --help' for more information.\n";

TEST(ShowErrors, EachRefusalIsOneLineAndItsStatus) {
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 2 + 100));
  mkdir((directory / "folder").c_str(), 0755);
  struct Refusal {
    std::vector<std::string> Arguments;
    int ExitStatus;
    std::string Errors;
  };
  const Refusal refusals[] = {
      {{"missing.dat"}, 1, "marmot-show: missing.dat: No such file or directory\n"},
      {{"folder"}, 1, "marmot-show: folder: Is a directory\n"},
      {{"--layout=new", "data"},
       1,
       "marmot-show: data: 130 bytes after the last whole record of 322 bytes are not shown\n"},
      {{}, 2, "marmot-show: missing FILE" + TryHelp},
      {{"data", "data"}, 2, "marmot-show: only one FILE may be given" + TryHelp},
      {{"--colour", "data"}, 2, "marmot-show: unrecognized option '--colour'" + TryHelp},
      {{"-x", "data"}, 2, "marmot-show: invalid option '-x'" + TryHelp},
      {{"--format=xml", "data"}, 2, "marmot-show: invalid format 'xml': text, csv, json or vcard" + TryHelp},
      {{"--layout=newer", "data"}, 2, "marmot-show: invalid layout 'newer': old or new" + TryHelp},
      {{"--encoding=KLINGON", "data"}, 2, "marmot-show: unknown encoding 'KLINGON'" + TryHelp},
      {{"--encoding=", "data"}, 2, "marmot-show: option '--encoding' needs a character set" + TryHelp},
      {{"--records=3-2", "data"}, 2, "marmot-show: invalid record range '3-2'" + TryHelp},
      {{"--records=0", "data"}, 2, "marmot-show: invalid record range '0'" + TryHelp},
      {{"--records"}, 2, "marmot-show: option '--records' requires an argument" + TryHelp},
      {{"--l", "data"}, 2, "marmot-show: option '--l' is ambiguous" + TryHelp},
      {{"data", "--format"}, 2, "marmot-show: option '--format' requires an argument" + TryHelp},
      {{"--detect=x", "data"}, 2, "marmot-show: option '--detect' doesn't allow an argument" + TryHelp},
      {{"--help=x"}, 2, "marmot-show: option '--help' doesn't allow an argument" + TryHelp},
      // What the user typed is shown with its controls escaped: it cannot drive the terminal.
      {{"--\x1b[2J", "data"}, 2, "marmot-show: unrecognized option '--\\x1b[2J'" + TryHelp},
      {{"-"}, 2, "marmot-show: -: the layout of a stream cannot be told; give --layout=old or --layout=new\n"},
      {{"--bom", "--format=json", "data"},
       2,
       "marmot-show: option '--bom' goes with --format=csv or --format=text only" + TryHelp},
      {{"--bom", "--detect", "data"},
       2,
       "marmot-show: option '--bom' goes with --format=csv or --format=text only" + TryHelp},
      // A check shows no records, and reads OLD as old records and NEW as new ones.
      {{"--check", "--format=csv", "data"},
       2,
       "marmot-show: option '--format' cannot be used with '--check'" + TryHelp},
      {{"--raw", "--check", "data"}, 2, "marmot-show: option '--raw' cannot be used with '--check'" + TryHelp},
      {{"--check", "data", "--records=2"},
       2,
       "marmot-show: option '--records' cannot be used with '--check'" + TryHelp},
      {{"--check", "--skip-blank", "data"},
       2,
       "marmot-show: option '--skip-blank' cannot be used with '--check'" + TryHelp},
      {{"--check", "--detect", "data"}, 2, "marmot-show: option '--detect' cannot be used with '--check'" + TryHelp},
      {{"--check", "--lf", "data"}, 2, "marmot-show: option '--lf' cannot be used with '--check'" + TryHelp},
      {{"--check"}, 2, "marmot-show: missing FILE" + TryHelp},
      {{"--check", "data", "data", "data"}, 2, "marmot-show: '--check' takes one FILE, or OLD and NEW" + TryHelp},
      {{"--check", "--layout=old", "data", "data"},
       2,
       "marmot-show: option '--layout' cannot be used with '--check OLD NEW'" + TryHelp},
      {{"--check", "-", "-"}, 2, "marmot-show: OLD and NEW cannot both be the standard input" + TryHelp},
      {{"--check", "data", "missing.dat"}, 1, "marmot-show: missing.dat: No such file or directory\n"},
      {{"--check", "folder"}, 1, "marmot-show: folder: Is a directory\n"},
      {{"--check", "--bom", "data"}, 2, "marmot-show: option '--bom' cannot be used with '--check'" + TryHelp},
      // No directory is made before the options and the file are known to be right.
      {{"--vdir=cards", "--format=csv", "data"}, 2, "marmot-show: option '--vdir' writes vCards only" + TryHelp},
      {{"--vdir=", "data"}, 2, "marmot-show: option '--vdir' needs a directory" + TryHelp},
      {{"--vdir=cards", "--detect", "data"},
       2,
       "marmot-show: options '--vdir' and '--detect' cannot go together" + TryHelp},
      {{"--vdir=cards", "--layout=old", "--encoding=KLINGON", "data"},
       2,
       "marmot-show: unknown encoding 'KLINGON'" + TryHelp},
      {{"--vdir=cards", "missing.dat"}, 1, "marmot-show: missing.dat: No such file or directory\n"},
      {{"--vdir=none/cards", "--layout=old", "data"},
       1,
       "marmot-show: none/cards: a directory on its way does not exist\n"},
      {{"--vdir=data", "--layout=old", "data"}, 1, "marmot-show: data: not a directory\n"},
      {{"--check", "--vdir=cards", "data"}, 2, "marmot-show: option '--vdir' cannot be used with '--check'" + TryHelp},
      {{"--vdir=cards", "--bom", "data"},
       2,
       "marmot-show: option '--bom' goes with --format=csv or --format=text only" + TryHelp},
  };
  for (const Refusal& refusal : refusals) {
    ProgramResult run = runProgram(Show, refusal.Arguments, directory.Path);
    std::string words;
    for (const std::string& argument : refusal.Arguments) words += " " + argument;
    EXPECT_EQ(run.ExitStatus, refusal.ExitStatus) << words;
    EXPECT_EQ(run.Errors, refusal.Errors) << words;
  }
  EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"data", "folder"})) << "nothing written";
}

// A name is found as newfmt finds it: the exact spelling first, else one that differs in case.
TEST(ShowErrors, ANameIsFoundWhateverItsCase) {
  ScratchDirectory directory;
  writeFile(directory / "marmot.dat", everyByteValue(OldLength * 2));
  ProgramResult run = runProgram(Show, {"--detect", "MARMOT.DAT"}, directory.Path);
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_EQ(run.Output, "old 2\n");
}

// A file that the system gives no length though it has bytes, as those of /proc, is read front to
// back as a stream is: its layout must be given, and then it shows as the same bytes in a regular
// file show. Its own command line is such a file whose bytes the test knows; the layout option,
// given many times, makes it more than two records.
TEST(ShowErrors, AFileOfNoLengthWithBytesIsReadAsAStream) {
  ScratchDirectory directory;
  const std::string proc = "/proc/self/cmdline";
  ASSERT_EQ(std::filesystem::file_size(proc), 0u);
  for (const std::string shown : {"--format=csv", "--detect"}) {
    std::vector<std::string> arguments(40, "--layout=old");
    arguments.push_back(shown);
    std::string bytes = Show + '\0';
    for (const std::string& argument : arguments) bytes += argument + '\0';
    bytes += proc + '\0';
    ASSERT_GT(bytes.size(), OldLength * 2);
    writeFile(directory / "copy", bytes);

    arguments.push_back(proc);
    ProgramResult stream = runProgram(Show, arguments, directory.Path);
    arguments.back() = "copy";
    ProgramResult regular = runProgram(Show, arguments, directory.Path);
    EXPECT_EQ(stream.ExitStatus, 0) << shown << stream.Errors;
    EXPECT_EQ(stream.Output, regular.Output) << shown;
    EXPECT_NE(stream.Output, "") << shown;
  }

  ProgramResult told = runProgram(Show, {"--detect", proc}, directory.Path);
  EXPECT_EQ(told.ExitStatus, 2);
  EXPECT_EQ(told.Errors,
            "marmot-show: " + proc +
                ": the system gives no length for this file, so its layout cannot be told; give --layout=old or "
                "--layout=new\n");
}

// With the standard output closed, the data file does not get its descriptor: the records go
// nowhere rather than into a file, and the file keeps its bytes.
TEST(ShowErrors, AClosedStandardOutputIsNeverTheDataFile) {
  ScratchDirectory directory;
  const std::string data = everyByteValue(OldLength * 2);
  writeFile(directory / "data", data);
  ProgramResult run =
      runProgram(Show, {"--layout=old", "--format=csv", "data"}, directory.Path, {.Output = Stream::Closed});
  EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
  EXPECT_TRUE(readFile(directory / "data") == data);
}

// A name must lead to a regular file, which is opened without waiting for a writer; the standard
// input is what the caller made it.
TEST(ShowErrors, ANameThatLeadsToNoRegularFileEndsTheRunAtOnce) {
  ScratchDirectory directory;
  makeEntry(directory / "pipe", FifoEntry);
  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{"pipe"}, "marmot-show: pipe: not a regular file\n"},
      {{"--layout=old", "--detect", "pipe"}, "marmot-show: pipe: not a regular file\n"},
      {{"--layout=old", "/dev/zero"}, "marmot-show: /dev/zero: not a regular file\n"},
  };
  for (const auto& [arguments, errors] : refusals) {
    std::vector<std::string> guarded = HangGuard;
    guarded.push_back(Show);
    guarded.insert(guarded.end(), arguments.begin(), arguments.end());
    ProgramResult run = runProgram("/usr/bin/timeout", guarded, directory.Path);
    EXPECT_EQ(run.ExitStatus, 1) << arguments.back();
    EXPECT_EQ(run.Errors, errors);
  }
  ProgramResult standardInput = runProgram(Show, {"--layout=old", "--format=csv", "-"}, directory.Path);
  EXPECT_EQ(standardInput.ExitStatus, 0) << standardInput.Errors;
  EXPECT_TRUE(standardInput.Output.starts_with("last_name,")) << "the empty device, its header alone";
}

// Whether a process that strace started is in a read of the file at the position, as /proc shows
// its call and its handle.
bool readingFrom(const StartedProgram& strace, const std::string& path, std::size_t position) {
  for (pid_t child : childrenOf(strace.Process)) {
    std::string proc = "/proc/" + std::to_string(child);
    std::ifstream current(proc + "/syscall");
    long number = -1;
    std::string handle;
    if (!(current >> number >> handle) || number != SYS_read) continue;
    std::string fd = std::to_string(std::stol(handle, nullptr, 16));
    std::error_code ignored;
    if (std::filesystem::read_symlink(proc + "/fd/" + fd, ignored) != path) continue;
    std::ifstream info(proc + "/fdinfo/" + fd);
    std::string label;
    std::size_t at = 0;
    if (info >> label >> at && label == "pos:" && at == position) return true;
  }
  return false;
}

// The file loses its end while the run waits in its second read, after the first took the first
// 256 records (none of them shown, so that the run never waits for the test to read its output;
// cards, whose UIDs count the names before them, read every record before the first shown): the
// run does not pass the missing records off as the end of the file.
LABELLED_TEST(ShowErrors, AFileCutShortWhileItIsReadIsStatus1, "strace", "timing") {
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 500));
  StartedProgram run = startProgram(
      Strace,
      // The leak checker of a sanitizer build cannot run under a tracer.
      {"-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null", "-P", directory / "data", "-e",
       "inject=read:delay_enter=2000000:when=2", Show, "--layout=old", "--format=vcard", "--records=500", "data"},
      directory.Path);
  bool held = false;
  for (int tries = 0; tries < 2000 && !held; ++tries) {
    held = readingFrom(run, directory / "data", OldLength * 256);
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::filesystem::resize_file(directory / "data", 50000);
  held = held && readingFrom(run, directory / "data", OldLength * 256);

  ProgramResult result = finishProgram(run);

  ASSERT_TRUE(held) << "the run was not held in its read while the file was cut short";
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Errors,
            "marmot-show: data: the file ended after 50000 of its 88000 bytes; it was cut short while it was read\n");
}

// A look at a name or a listing of its directory that fails is told as itself, never taken for a
// missing name or a directory without a name in another case: marmot-show's FILE, and
// marmot-import's FILE and DATA (whose case check lists the directory first), and the open of
// marmot-import's vdir, never taken for a file; with status 1 and no DATA made.
LABELLED_TEST(ShowErrors, AFailedLookOrListingIsToldAsItself, "strace") {
  if (!fileExists(Strace)) GTEST_SKIP() << "strace is not installed; tools/install-deps installs it";
  struct Case {
    std::string Title;
    std::vector<std::string> Command;
    std::string Path;  // "." for the directory
    std::string Call;
    std::string Errors;
  };
  const std::string Import = MARMOT_IMPORT_PATH;
  const Case cases[] = {
      {"marmot-show's listing",
       {Show, "--layout=old", "DATA"},
       ".",
       "getdents64",
       "marmot-show: DATA: Input/output error\n"},
      {"marmot-show's look",
       {Show, "--layout=old", "data"},
       "data",
       "newfstatat",
       "marmot-show: data: Input/output error\n"},
      {"marmot-import's listing for DATA",
       {Import, "-o", "out.dat", "CARD.VCF"},
       ".",
       "getdents64",
       "marmot-import: out.dat: Input/output error\n"},
      {"marmot-import's look",
       {Import, "-o", "out.dat", "card.vcf"},
       "card.vcf",
       "newfstatat",
       "marmot-import: card.vcf: Input/output error\n"},
      {"marmot-import's open of a vdir",
       {Import, "-o", "out.dat", "cards"},
       "cards",
       "openat",
       "marmot-import: cards: Input/output error\n"},
  };
  for (const Case& failing : cases) {
    SCOPED_TRACE(failing.Title);
    ScratchDirectory directory;
    writeFile(directory / "data", everyByteValue(OldLength * 2));
    const std::string card = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann\r\nN:Ann;;;;\r\nEND:VCARD\r\n";
    writeFile(directory / "card.vcf", card);
    makeEntry(directory / "cards/card.vcf", card);
    std::string path = failing.Path == "." ? directory.Path : directory / failing.Path;
    std::vector<std::string> arguments{"-f", "-qq",
                                       "-E", "ASAN_OPTIONS=detect_leaks=0",
                                       "-o", "/dev/null",
                                       "-P", failing.Path,
                                       "-P", path,
                                       "-e", "trace=" + failing.Call,
                                       "-e", "inject=" + failing.Call + ":error=EIO:when=1"};
    arguments.insert(arguments.end(), failing.Command.begin(), failing.Command.end());
    ProgramResult run = runProgram(Strace, arguments, directory.Path);
    EXPECT_EQ(run.ExitStatus, 1);
    // strace may say first how it took the relative path.
    EXPECT_TRUE(run.Errors == failing.Errors || run.Errors.ends_with("\n" + failing.Errors)) << run.Errors;
    EXPECT_EQ(directoryEntries(directory.Path), (std::vector<std::string>{"card.vcf", "cards", "data"}));
  }
}

// What cannot be written to the standard output is an error, for the answers to --help and
// --version as for the records.
TEST(ShowErrors, AFullStandardOutputIsStatus1) {
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 2));
  const std::vector<std::string> cases[] = {{"--help"}, {"--version"}, {"-h"}, {"--detect", "data"}, {"data"}};
  for (const std::vector<std::string>& arguments : cases) {
    std::vector<std::string> command{"-c", "exec \"$0\" \"$@\" >/dev/full", Show};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProgramResult run = runProgram("/bin/sh", command, directory.Path);
    EXPECT_EQ(run.ExitStatus, 1) << arguments[0];
    EXPECT_EQ(run.Errors, "marmot-show: standard output: No space left on device\n") << arguments[0];
  }
}

// Memory that runs out is status 1 and a line in words, not an abort: the address space is
// limited to 32 MiB, below what the UIDs' counts of 300,000 contacts of other names take.
TEST(ShowErrors, MemoryThatRunsOutIsStatus1) {
  if (AddressSanitized) GTEST_SKIP() << NoMemoryLimits;
  ScratchDirectory directory;
  std::string records;
  for (int r = 0; r < 300000; ++r) {
    std::string record = "Name" + std::to_string(r);
    record.resize(OldLength, ' ');
    records += record;
  }
  writeFile(directory / "many.dat", records);
  std::vector<std::string> command{
      "-c", "ulimit -v 32768; exec \"$0\" \"$@\" >/dev/null", Show, "--layout=old", "--format=vcard", "many.dat"};
  ProgramResult run = runProgram("/bin/sh", command, directory.Path);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "marmot-show: out of memory\n");
}

// A standard input that is a file read in part by the caller starts where the caller left it:
// the records behind that point, counted and told apart as a file of them would be.
TEST(ShowErrors, AStandardInputReadInPartStartsWhereItWasLeft) {
  ScratchDirectory directory;
  std::string data = everyByteValue(OldLength * 5);
  writeFile(directory / "data", data);
  writeFile(directory / "rest", data.substr(OldLength));
  const std::vector<std::string> cases[] = {
      {"--detect", "-"}, {"--format=json", "-"}, {"--format=json", "--layout=old", "-"}};
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    std::vector<std::string> command{"-c", "{ dd bs=176 count=1 of=/dev/null status=none; exec \"$0\" \"$@\"; } <data",
                                     Show};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProgramResult run = runProgram("/bin/sh", command, directory.Path);
    std::vector<std::string> asFile(arguments.begin(), arguments.end() - 1);
    asFile.push_back("rest");
    ProgramResult expected = runProgram(Show, asFile, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0) << run.Errors;
    EXPECT_EQ(run.Output, expected.Output);
    EXPECT_EQ(run.Errors, "");
  }
}

// The options as getopt_long takes them: abbreviated, with the value in the next word, after the
// file, and "--" before a file whose name begins with a dash.
TEST(ShowOptions, AreReadTheWayOfTheSystemsOtherPrograms) {
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 3));
  writeFile(directory / "-x", everyByteValue(OldLength * 3));
  ProgramResult expected = runProgram(Show, {"--format=csv", "--layout=old", "data"}, directory.Path);
  ASSERT_EQ(expected.ExitStatus, 0);
  const std::vector<std::string> spellings[] = {
      {"--form=csv", "--lay=old", "data"},          {"--format", "csv", "--layout", "old", "data"},
      {"data", "--format=csv", "--layout=old"},     {"--format=csv", "data", "--layout", "old"},
      {"--format=csv", "--layout=old", "--", "-x"},
  };
  for (const std::vector<std::string>& arguments : spellings) {
    std::string words;
    for (const std::string& argument : arguments) words += " " + argument;
    ProgramResult run = runProgram(Show, arguments, directory.Path);
    EXPECT_EQ(run.ExitStatus, 0) << words << "\n" << run.Errors;
    EXPECT_TRUE(run.Output == expected.Output) << words;
  }
  ProgramResult help = runProgram(Show, {"--help"}, directory.Path);
  ProgramResult shortHelp = runProgram(Show, {"-h"}, directory.Path);
  EXPECT_EQ(shortHelp.ExitStatus, 0);
  EXPECT_EQ(shortHelp.Output, help.Output);
  writeFile(directory / "names", oldRecord({{0, "Ames"}}) + oldRecord({{0, "Bo"}}));
  EXPECT_EQ(runProgram(Show, {"--lf", "--format=csv", "names"}, directory.Path).Output.find('\r'), std::string::npos)
      << "--lf, the exact name of one option and the start of another";
}

TEST(ShowErrors, AClosedPipeEndsTheRunQuietly) {
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 32766));
  ProgramResult quiet = runProgram(Show, {"--format=csv", "data"}, directory.Path, {.Output = Stream::BrokenPipe});
  EXPECT_EQ(quiet.ExitStatus, 128 + SIGPIPE);
  EXPECT_EQ(quiet.Errors, "");
}

LABELLED_TEST(ShowErrors, AFileThatMayNotBeReadIsStatus1, "root") {
  SKIP_UNLESS_ROOT(NeedsRoot);
  ScratchDirectory directory;
  writeFile(directory / "data", everyByteValue(OldLength * 2));
  chmod((directory / "data").c_str(), 0600);
  ProgramResult run = runProgram(Show, {"data"}, directory.Path, {.AsNobody = true});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Errors, "marmot-show: data: Permission denied\n");
  ProgramResult check = runProgram(Show, {"--check", "data"}, directory.Path, {.AsNobody = true});
  EXPECT_EQ(check.ExitStatus, 1);
  EXPECT_EQ(check.Output, "");
  EXPECT_EQ(check.Errors, "marmot-show: data: Permission denied\n");
}

TEST(ShowErrors, HelpAndVersion) {
  ScratchDirectory directory;
  ProgramResult help = runProgram(Show, {"--help"}, directory.Path);
  EXPECT_EQ(help.ExitStatus, 0);
  EXPECT_TRUE(help.Output.starts_with("Usage: marmot-show [OPTION]... FILE\n"));
  EXPECT_EQ(linesPastColumn79(help.Output), std::vector<std::string>{});
  ProgramResult version = runProgram(Show, {"--version"}, directory.Path);
  EXPECT_EQ(version.Output, versionAnswer("marmot-show"));
}

}  // namespace
