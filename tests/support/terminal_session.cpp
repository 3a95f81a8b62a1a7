/*
 * Drives an interactive shell inside a detached tmux server, one server for each session object.
 * Keys go in through send-keys and the screen comes back through capture-pane, each by a separate
 * tmux command run through popen. Since the shell works on its own time, callers wait by capturing
 * the screen repeatedly until it shows what they expect.
 */
#include "terminal_session.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

// Together with the process id, keeps the socket names of sessions apart, within one test program
// and between programs running at once.
std::atomic<int> Sessions{0};

std::string run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char chunk[4096];
  std::size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  return output;
}

std::string tmux(const TerminalSession& session) { return "tmux -L " + session.Socket + " "; }

}  // namespace

// Closes the quotes around each single quote, so it's becomes 'it'\''s' and the shell passes the
// text on unchanged.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

TerminalSession::TerminalSession(int width, int height) {
  Socket = "marmot-test-" + std::to_string(getpid()) + "-" + std::to_string(Sessions++);
  // No tmux configuration is read and the environment is emptied, so the user's own settings
  // cannot alter the prompt or the screen.
  run(tmux(*this) + "-f /dev/null new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) +
      " -s main \"env -i PATH=/usr/bin:/bin TERM=xterm HOME=/tmp PS1='$ ' bash --norc --noprofile -i\"");
  run(tmux(*this) + "set-option -g status off");
  // The prompt is "$ ", but screenLines strips trailing blanks, so the line to wait for is "$".
  if (!waitForLine(*this, "$")) throw std::runtime_error("the shell did not start");
}

TerminalSession::~TerminalSession() { run(tmux(*this) + "kill-server 2>/dev/null"); }

void hangUp(const TerminalSession& session) { run(tmux(session) + "kill-server 2>/dev/null"); }

void sendKeys(const TerminalSession& session, const std::string& keys, bool literal) {
  // Literal text is quoted and typed character by character; otherwise tmux reads the words as key
  // names, such as Enter.
  run(tmux(session) + "send-keys -t main " + (literal ? "-l " + shellQuoted(keys) : keys));
}

void typeLine(const TerminalSession& session, const std::string& line) {
  sendKeys(session, line, true);
  sendKeys(session, "Enter");
}

std::vector<std::string> screenLines(const TerminalSession& session) {
  std::string screen = run(tmux(session) + "capture-pane -p -t main");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = screen.substr(start, end - start);
    // On a blank line the search gives npos, and adding 1 wraps to 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

namespace {
// A bound on each wait so that a fault fails the test instead of hanging it; not a timing claim.
template <typename Shown>
bool waitUntil(const TerminalSession& session, Shown shown) {
  // 1000 attempts with 20 ms between them give at least 20 seconds, plus the time of the captures.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (shown(screenLines(session))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
}  // namespace

bool waitForLine(const TerminalSession& session, const std::string& line) {
  return waitUntil(session, [&](const std::vector<std::string>& lines) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  });
}

bool waitForScreen(const TerminalSession& session, const std::vector<std::string>& lines) {
  // The whole screen must match, so the expected lines include the empty rows below the text.
  return waitUntil(session, [&](const std::vector<std::string>& shown) { return shown == lines; });
}

bool clearScreen(const TerminalSession& session) {
  typeLine(session, "clear");
  return waitUntil(session, [](const std::vector<std::string>& lines) {
    return !lines.empty() && lines[0] == "$" &&
           std::all_of(lines.begin() + 1, lines.end(), [](const std::string& line) { return line.empty(); });
  });
}

int foregroundProgram(const TerminalSession& session) {
  std::string shell = run(tmux(session) + "display-message -p -t main '#{pane_pid}'");
  std::string pid = std::to_string(std::stoi(shell));
  FILE* children = fopen(("/proc/" + pid + "/task/" + pid + "/children").c_str(), "r");
  int child = 0;
  if (children != nullptr) {
    // Takes the first child listed for the shell; 0 means that it has none or that the list could
    // not be read.
    if (fscanf(children, "%d", &child) != 1) child = 0;
    fclose(children);
  }
  return child;
}
