// Running the built programs in a scratch directory, in a session of their own, and looking at
// the files they leave.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "test_labels.h"

inline constexpr uid_t NobodyId = 65534;

// Only root may run a program as another user or give a file to one; the cases that need it
// skip themselves with this reason otherwise.
bool runningAsRoot();
// A copy of the program that the unprivileged user can run, made once: the build tree may lie
// where that user cannot reach it, under a private home or a 0700 directory. A run as nobody
// starts it in place of the program; a program that starts another one gets it as an argument.
const std::string& reachableProgram(const std::string& program);
inline constexpr const char* NeedsRoot = "needs root, to run the program as the unprivileged user nobody";
// Skips a case that does its work only as root, which its label "root" declares, with the reason.
#define SKIP_UNLESS_ROOT(reason)                    \
  do {                                              \
    ASSERT_TRUE(usesLabel("root"));                 \
    if (!runningAsRoot()) GTEST_SKIP() << (reason); \
  } while (false)

// Skips a case when the program of the ecosystem that it runs (khard, vdirsyncer, radicale, curl)
// is not installed, naming it; the case declares the label "ecosystem", installed or not.
std::string notInstalled(const std::string& program);
#define SKIP_WITHOUT_ECOSYSTEM_PROGRAM(program)                      \
  do {                                                               \
    ASSERT_TRUE(usesLabel("ecosystem"));                             \
    if (!fileExists(program)) GTEST_SKIP() << notInstalled(program); \
  } while (false)

// The switches of the system under /proc/sys/fs (protected_symlinks, protected_hardlinks) hold
// for every process of the machine, the suites of other builds included. A test that changes one
// holds this lock alone; a test program whose cases depend on them holds it shared while it runs,
// so that no switch changes under them. The lock is a flock on a file in /tmp.
class SystemSwitchesLock {
 public:
  enum class Use { DependsOnThem, ChangesThem };
  explicit SystemSwitchesLock(Use use);
  ~SystemSwitchesLock();
  SystemSwitchesLock(const SystemSwitchesLock&) = delete;
  SystemSwitchesLock& operator=(const SystemSwitchesLock&) = delete;
  std::string Problem;  // why the lock is not held; empty when it is

 private:
  int Descriptor = -1;
};

struct ScratchDirectory {
  std::string Path;
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  std::string operator/(const std::string& name) const { return Path + "/" + name; }
};

// Where the program's standard output or standard error leads.
enum class Stream {
  Collected,   // a pipe that the test reads
  Closed,      // no descriptor 2 at all, as after 2>&-
  BrokenPipe,  // a pipe whose reader is gone, as in 2>&1 | head at its end
};

struct RunOptions {
  bool AsNobody = false;    // run as an unprivileged user, for whom permissions count (root only)
  long FileSizeLimit = -1;  // bytes a file may grow to, as on a full disk; -1 for no limit
  Stream Errors = Stream::Collected;
  Stream Output = Stream::Collected;
  std::vector<gid_t> Groups = {};  // the unprivileged user's supplementary groups; none when empty
};

// A build with AddressSanitizer maps its shadow memory at the start, which a limit of the address
// space refuses, and holds far more memory than the program itself: the cases of memory limits
// skip there, and those of peak memory leave the peak unchecked.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool AddressSanitized = true;
#else
inline constexpr bool AddressSanitized = false;
#endif
inline constexpr const char* NoMemoryLimits =
    "AddressSanitizer maps its shadow memory, which a limit of memory refuses";

struct ProgramResult {
  int ExitStatus = -1;  // 128 + the signal when a signal ended it
  std::string Output;   // standard output
  std::string Errors;   // standard error: the screen of a process without a terminal
  // The most memory that the program held at once: its largest resident set.
  long PeakMemoryKiB = 0;
};

// A program started and not yet waited for.
struct StartedProgram {
  int Process = -1;
  int OutputPipe = -1;
  int ErrorPipe = -1;
};

StartedProgram startProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& directory, RunOptions options = {});
// Collects what the program wrote and waits for its end.
ProgramResult finishProgram(StartedProgram started);

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, RunOptions options = {});

// What stands under a name, in the form the tables of expected disk states use: the bytes of a
// regular file, linkTo(target) for a symbolic link, FifoEntry, SocketEntry or DirectoryEntry;
// nothing when the name is absent. A link is not followed and a FIFO never opened.
std::optional<std::string> entryAt(const std::string& path);
std::string linkTo(const std::string& target);
inline const std::string FifoEntry = "(FIFO)";
inline const std::string DirectoryEntry = "(directory)";
inline const std::string SocketEntry = "(socket)";  // made by binding a local socket to the name

// Makes the entry that entryAt would describe so, with its parent directories.
void makeEntry(const std::string& path, const std::string& described);

// The fatal error report as a program without a terminal writes it: on a line of its own.
std::string errorReport(int number, int location);

// What "--version" of the program prints, to the byte.
std::string versionAnswer(const std::string& program);
// The lines of "--help" that do not fit 80 columns: the terminal's last column stays free.
std::vector<std::string> linesPastColumn79(const std::string& text);

// CRC-32 of ISO 3309 and ITU-T V.42.
std::uint32_t crc32(std::string_view bytes);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> directoryEntries(const std::string& path);

// The descriptor of this process that has the file of the path open; -1 when none has.
int descriptorOf(const std::string& path);

// The processes that a process started: those of strace are the traced run and, as strace
// starts, the short ones with which it tries out the system's tracing.
std::vector<pid_t> childrenOf(pid_t parent);
