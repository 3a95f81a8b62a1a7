/*
 * Runs a program on a new pseudo-terminal and returns what it wrote there with its exit status.
 * The parent forks a child whose session has the terminal as its streams; the child applies the
 * options and executes the program, while the parent reads the master side until hang-up. Only
 * then does it wait for the child, since a program blocked on a full terminal would never end.
 */
#include "pty_run.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

// The bytes a terminal's other side receives until no process holds the terminal any more.
std::string readUntilHangUp(int master) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return bytes;  // end of file, or EIO once the last handle of the terminal is closed
    }
  }
}

// Reports a failed set-up step on the child's standard error, so the text appears wherever that
// stream leads at the time. It leaves through _exit so that the forked copy runs none of the test
// program's exit handlers and flushes none of its buffers.
[[noreturn]] void failInChild(const char* what) {
  std::string message = std::string("terminal run: ") + what + " failed\n";
  ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
  (void)ignored;
  _exit(127);
}

}  // namespace

TerminalRun runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory, TerminalOptions options) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string log = directory + "/log";

  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  int otherMaster = -1, otherSlave = -1;
  if (options.Errors == ErrorsTo::OtherTerminal && openpty(&otherMaster, &otherSlave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty failed";
    return {};
  }
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    ADD_FAILURE() << "forkpty failed";
    return {};
  }
  // The directory change comes before execv, so a relative program path is looked up from the
  // run's directory.
  if (child == 0) {
    // A session of its own, with the terminal as its controlling one and as its three streams.
    if (chdir(directory.c_str()) != 0) failInChild("chdir");
    if (options.Raw) {
      termios settings{};
      if (tcgetattr(STDOUT_FILENO, &settings) != 0) failInChild("tcgetattr");
      cfmakeraw(&settings);
      if (tcsetattr(STDOUT_FILENO, TCSANOW, &settings) != 0) failInChild("tcsetattr");
    }
    int errors = -1;
    switch (options.Errors) {
      case ErrorsTo::Terminal:
        break;
      case ErrorsTo::TerminalByName:
        errors = open("/dev/tty", O_RDWR);
        break;
      case ErrorsTo::LogFile:
        errors = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case ErrorsTo::OtherTerminal:
        errors = otherSlave;
        break;
    }
    if (options.Errors != ErrorsTo::Terminal && (errors < 0 || dup2(errors, STDERR_FILENO) < 0)) failInChild("dup2");
    // Drops the handle that dup2 copied, both ends of a second terminal and whatever else the test
    // process had open; it must follow dup2, which still needs them.
    closefrom(3);
    if (options.Stack != RLIM_INFINITY) {
      rlimit limit{};
      if (getrlimit(RLIMIT_STACK, &limit) != 0) failInChild("getrlimit");
      // Only the soft limit changes here and the hard one stays as inherited, whereas the data
      // limit below sets both.
      limit.rlim_cur = options.Stack;
      if (setrlimit(RLIMIT_STACK, &limit) != 0) failInChild("setrlimit");
    }
    if (options.Data != RLIM_INFINITY) {
      rlimit limit{options.Data, options.Data};
      if (setrlimit(RLIMIT_DATA, &limit) != 0) failInChild("setrlimit");
    }
    execv(argv[0], argv.data());
    failInChild("exec");
  }
  // The parent's own copy must go, or reading the second master would never meet a hang-up.
  if (otherSlave >= 0) close(otherSlave);
  TerminalRun run;
  run.Terminal = readUntilHangUp(master);
  close(master);
  if (otherMaster >= 0) {
    run.OtherTerminal = readUntilHangUp(otherMaster);
    close(otherMaster);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}
