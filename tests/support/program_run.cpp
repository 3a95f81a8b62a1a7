#include "program_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

ScratchDirectory::ScratchDirectory() {
  char pattern[] = "/tmp/marmot-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  Path = pattern;
  // The unprivileged user writes here too, through its group: a directory that anyone may write
  // and that is not sticky is no place for newfmt's "oldfile.dat".
  if (geteuid() == 0 && chown(Path.c_str(), -1, NobodyId) != 0) throw std::runtime_error("chown failed");
  chmod(Path.c_str(), 0770);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::permissions(Path, std::filesystem::perms::all, ignored);
  std::filesystem::remove_all(Path, ignored);
}

bool runningAsRoot() { return geteuid() == 0; }

SystemSwitchesLock::SystemSwitchesLock(Use use) {
  const char* path = "/tmp/marmot-tests-system-switches.lock";
  // Made by the first user to come and read by the others: a shared or a sole lock needs only a
  // handle that reads.
  Descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (Descriptor < 0) {
    Descriptor = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (Descriptor >= 0) fchmod(Descriptor, 0644);
  }
  if (Descriptor < 0) {
    Problem = std::string("cannot open ") + path;
    return;
  }
  // Waits for the other holders for at most ten minutes, less than a test's time limit.
  int kind = use == Use::ChangesThem ? LOCK_EX : LOCK_SH;
  for (int tries = 0; tries < 6000; ++tries) {
    if (flock(Descriptor, kind | LOCK_NB) == 0) return;
    usleep(100000);
  }
  close(Descriptor);
  Descriptor = -1;
  Problem = std::string("other tests held ") + path + " for ten minutes";
}

SystemSwitchesLock::~SystemSwitchesLock() {
  if (Descriptor >= 0) close(Descriptor);
}

const std::string& reachableProgram(const std::string& program) {
  struct Copies {
    std::string Directory;
    std::map<std::string, std::string> Paths;
    ~Copies() {
      std::error_code ignored;
      if (!Directory.empty()) std::filesystem::remove_all(Directory, ignored);
    }
  };
  static Copies copies;
  if (copies.Directory.empty()) {
    char pattern[] = "/tmp/marmot-programs-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    copies.Directory = pattern;
    chmod(copies.Directory.c_str(), 0755);
  }
  auto [copy, added] = copies.Paths.try_emplace(program, copies.Directory + "/" + std::to_string(copies.Paths.size()) +
                                                             "-" + std::filesystem::path(program).filename().string());
  if (added) {
    std::filesystem::copy_file(program, copy->second);
    chmod(copy->second.c_str(), 0755);
  }
  return copy->second;
}

namespace {

// The sessions of the programs started and not yet finished. A case that ends without finishing
// one (an assertion that failed, a wait given up) leaves nothing behind: at its end the whole
// session is killed, a traced program and its tracer together, and the output says so.
std::map<pid_t, StartedProgram>& unfinished() {
  static std::map<pid_t, StartedProgram> sessions;
  return sessions;
}

struct LeftBehindKiller : testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& test) override {
    for (auto [session, started] : unfinished()) {
      kill(-session, SIGKILL);
      waitpid(session, nullptr, 0);
      close(started.OutputPipe);
      close(started.ErrorPipe);
      std::fprintf(stderr, "%s.%s left its program %d running; its session was killed\n", test.test_suite_name(),
                   test.name(), static_cast<int>(session));
    }
    unfinished().clear();
  }
};

[[maybe_unused]] const bool LeftBehindKillerAdded = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new LeftBehindKiller);
  return true;
}();

}  // namespace

namespace {

// Whether the run starts a program of the ecosystem, itself or through env or timeout: an address
// book, the sync, the server or its client by their names, or a reader of tests/readers/ given
// cards, which it reads with python3-vobject.
bool startsEcosystemProgram(const std::string& program, const std::vector<std::string>& arguments) {
  static const std::set<std::string> outside{"khard", "vdirsyncer", "radicale", "abook", "curl"};
  const std::filesystem::path readers = MARMOT_SOURCE_DIR "/tests/readers";
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::filesystem::path word(words[i]);
    if (outside.contains(word.filename().string())) return true;
    if (word.parent_path() == readers && i + 1 < words.size() && words[i + 1] == "vcard") return true;
  }
  return false;
}

}  // namespace

std::string notInstalled(const std::string& program) {
  return std::filesystem::path(program).filename().string() + " is not installed; tools/install-deps installs it";
}

StartedProgram startProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& directory, RunOptions options) {
  // A run as another user needs root, a run under strace needs strace, and a program of the
  // ecosystem needs that program: the case says so in its labels, so that a user can choose or
  // leave out such cases.
  if (options.AsNobody) {
    EXPECT_TRUE(usesLabel("root"));
  }
  if (startsEcosystemProgram(program, arguments)) {
    EXPECT_TRUE(usesLabel("ecosystem"));
  }
  if (std::filesystem::path(program).filename() == "strace") {
    EXPECT_TRUE(usesLabel("strace"));
    // A call held for a while, so that the case can act while the run waits in it.
    bool delays = std::any_of(arguments.begin(), arguments.end(),
                              [](const std::string& argument) { return argument.find("delay_") != std::string::npos; });
    if (delays) {
      EXPECT_TRUE(usesLabel("timing"));
    }
  }
  // Pipes rather than files, which a file size limit would cut short.
  if (options.AsNobody && !runningAsRoot()) throw std::logic_error("running as nobody needs root");
  const std::string& executable = options.AsNobody ? reachableProgram(program) : program;
  int output[2], errors[2];
  if (pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child == 0) {
    setsid();  // no controlling terminal: the screen goes to the standard error
    int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    for (auto [stream, handle] : {std::pair{options.Output, STDOUT_FILENO}, std::pair{options.Errors, STDERR_FILENO}}) {
      if (stream == Stream::Closed) close(handle);
      if (stream == Stream::BrokenPipe) {
        int broken[2];
        if (pipe(broken) != 0) _exit(124);
        dup2(broken[1], handle);
        close(broken[0]);
        close(broken[1]);
      }
    }
    // The programs' own signal settings are under test: nothing is inherited but the defaults.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    if (chdir(directory.c_str()) != 0) _exit(125);
    if (options.FileSizeLimit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.FileSizeLimit), static_cast<rlim_t>(options.FileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.AsNobody && (setgroups(options.Groups.size(), options.Groups.data()) != 0 || setgid(NobodyId) != 0 ||
                             setuid(NobodyId) != 0)) {
      _exit(126);
    }
    std::vector<char*> argv{const_cast<char*>(executable.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(executable.c_str(), argv.data());
    _exit(127);
  }
  close(output[1]);
  close(errors[1]);
  StartedProgram started{child, output[0], errors[0]};
  unfinished()[child] = started;
  return started;
}

ProgramResult finishProgram(StartedProgram started) {
  unfinished().erase(started.Process);
  ProgramResult result;
  pollfd streams[] = {{started.OutputPipe, POLLIN, 0}, {started.ErrorPipe, POLLIN, 0}};
  std::string* texts[] = {&result.Output, &result.Errors};
  for (int open = 2; open > 0;) {
    poll(streams, 2, -1);
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char chunk[65536];
      ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        texts[i]->append(chunk, static_cast<std::size_t>(got));
      } else {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  rusage usage{};
  wait4(started.Process, &status, 0, &usage);
  result.PeakMemoryKiB = usage.ru_maxrss;
  result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, RunOptions options) {
  return finishProgram(startProgram(program, arguments, directory, options));
}

std::string errorReport(int number, int location) {
  return "\nError " + std::to_string(number) + " at pgm-ctr: " + std::to_string(location) + "\n";
}

std::string linkTo(const std::string& target) { return "(symbolic link to " + target + ")"; }

std::optional<std::string> entryAt(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return std::nullopt;
  if (S_ISFIFO(status.st_mode)) return FifoEntry;
  if (S_ISDIR(status.st_mode)) return DirectoryEntry;
  if (S_ISSOCK(status.st_mode)) return SocketEntry;
  if (S_ISLNK(status.st_mode)) return linkTo(std::filesystem::read_symlink(path).string());
  return readFile(path);
}

void makeEntry(const std::string& path, const std::string& described) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string linkPrefix = linkTo("");
  if (described == FifoEntry) {
    if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  } else if (described == DirectoryEntry) {
    std::filesystem::create_directory(path);
  } else if (described == SocketEntry) {
    // The name stays when the socket is closed.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    path.copy(address.sun_path, path.size());
    int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool bound = socket >= 0 && bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (socket >= 0) close(socket);
    if (!bound) throw std::runtime_error("cannot bind a socket to " + path);
  } else if (described.starts_with(linkPrefix.substr(0, linkPrefix.size() - 1))) {
    std::string target = described.substr(linkPrefix.size() - 1, described.size() - linkPrefix.size());
    std::filesystem::create_symlink(target, path);
  } else {
    writeFile(path, described);
  }
}

std::string versionAnswer(const std::string& program) {
  return program + " (marmot-tools) " MARMOT_VERSION
                   "\n"
                   "Copyright (C) 2026 The MARMOT tools developers\n"
                   "License MIT <https://opensource.org/license/mit>.\n"
                   "This is free software: you are free to change and redistribute it.\n"
                   "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::vector<std::string> linesPastColumn79(const std::string& text) {
  std::vector<std::string> wide;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end - start > 79) wide.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return wide;
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> directoryEntries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

int descriptorOf(const std::string& path) {
  for (int handle = 3; handle < 64; ++handle) {
    char target[4096];
    std::string link = "/proc/self/fd/" + std::to_string(handle);
    ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) return handle;
  }
  return -1;
}

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    std::string process = entry.path().filename();
    if (process.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "stat");
    std::string line;
    if (!std::getline(status, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parentOf = 0;
    if (rest >> state >> parentOf && parentOf == parent) children.push_back(std::stoi(process));
  }
  return children;
}
