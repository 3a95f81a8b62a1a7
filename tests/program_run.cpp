/*
 * Gives the tests a scratch directory and a way to run a program as a child process and collect
 * its exit status, output and errors, with small helpers to write, read and list files. Both
 * streams go to temporary files rather than pipes, so a child with much output cannot block on a
 * full pipe while the parent waits for it to end.
 */
#include "program_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {
std::string readAll(int handle) {
  std::string bytes;
  // The child wrote through a copy of this handle that shares its position, so reading must first
  // go back to the start.
  lseek(handle, 0, SEEK_SET);
  char chunk[65536];
  ssize_t got;
  while ((got = read(handle, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
  return bytes;
}
}  // namespace

ScratchDirectory::ScratchDirectory() {
  char pattern[] = "/tmp/marmot-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  Path = pattern;
  chmod(Path.c_str(), 0777);  // the unprivileged user writes here too
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // Full permissions come first, as a test may have taken them from the directory; errors are
  // dropped so that the destructor does not throw.
  std::filesystem::permissions(Path, std::filesystem::perms::all, ignored);
  std::filesystem::remove_all(Path, ignored);
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, RunOptions options) {
  FILE* output = tmpfile();
  FILE* errors = tmpfile();
  pid_t child = fork();
  if (child == 0) {
    setsid();  // no controlling terminal: the screen goes to the standard error
    int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    dup2(fileno(output), STDOUT_FILENO);
    dup2(fileno(errors), STDERR_FILENO);
    if (chdir(directory.c_str()) != 0) _exit(125);
    if (options.FileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      rlimit limit{static_cast<rlim_t>(options.FileSizeLimit), static_cast<rlim_t>(options.FileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (options.AsNobody && (setgroups(0, nullptr) != 0 || setgid(NobodyId) != 0 || setuid(NobodyId) != 0)) {
      _exit(126);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit leaves the stdio buffers copied from the parent
    // unflushed.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ProgramResult result;
  // Death by a signal gives 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
  result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Output = readAll(fileno(output));
  result.Errors = readAll(fileno(errors));
  fclose(output);
  fclose(errors);
  return result;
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
  // lstat does not follow links, so a link that leads nowhere still exists here.
  return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> directoryEntries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  // The iterator promises no order, so sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}
