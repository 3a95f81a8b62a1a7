#include "keyboard.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Shared with the signal handlers, so plain values only.
int Terminal = -1;
termios Original;
volatile sig_atomic_t SettingsChanged = 0;
volatile sig_atomic_t BreakRequest = 0;

// Every signal whose default action ends the process, but for the two that the programs ignore
// (SIGPIPE, SIGXFSZ) and the two that cannot be caught; the real-time signals are added below.
constexpr int EndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                 SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                 SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

void giveSettingsBack() {
  if (SettingsChanged) tcsetattr(Terminal, TCSAFLUSH, &Original);
}

// Non-canonical input without echo; Ctrl+C still arrives as a signal.
void enterKeyMode() {
  termios keys = Original;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(Terminal, TCSANOW, &keys) == 0) SettingsChanged = 1;
}

void handle(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
}

// Lets the signal do what it does by default, from inside its own handler, where it is blocked.
void raiseAsDefault(int number) {
  handle(number, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, number);
  sigprocmask(SIG_UNBLOCK, &signals, nullptr);
  raise(number);
}

void onEndingSignal(int number) {
  giveSettingsBack();
  raiseAsDefault(number);
}

void onStop(int number) {
  giveSettingsBack();
  raiseAsDefault(number);
  // Continued: take the terminal again.
  handle(number, onStop);
  if (SettingsChanged) enterKeyMode();
}

void onBreakKey(int) { BreakRequest = 1; }

// Gives the settings back before the signal ends the process. A signal that is ignored, or
// caught already (the break key), keeps what it has.
void catchIfDefault(int number) {
  struct sigaction current {};
  if (sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) handle(number, onEndingSignal);
}

void borrowTerminal() {
  if (SettingsChanged || Terminal < 0 || tcgetattr(Terminal, &Original) != 0) return;
  for (int number : EndingSignals) catchIfDefault(number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) catchIfDefault(number);
  handle(SIGTSTP, onStop);
  enterKeyMode();
}

}  // namespace

void useKeyboard(int terminalHandle) { Terminal = terminalHandle; }

bool takeKey() {
  if (Terminal < 0) return true;
  borrowTerminal();
  pollfd input{Terminal, POLLIN, 0};
  if (poll(&input, 1, 0) <= 0) return false;
  if (input.revents & POLLIN) {
    char key;
    ssize_t got = read(Terminal, &key, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    // A key; or nothing to read where input was seen, the end of input of a hung-up terminal,
    // which ends the wait as a key would.
    if (got > 0) discardTypedKeys();
    return true;
  }
  return true;  // hung up: no key will ever come
}

void sleepUntilInput() {
  if (Terminal < 0) return;
  pollfd input{Terminal, POLLIN, 0};
  poll(&input, 1, -1);
}

void discardTypedKeys() {
  if (Terminal >= 0) tcflush(Terminal, TCIFLUSH);
}

void restoreTerminal() {
  giveSettingsBack();
  SettingsChanged = 0;
}

void catchBreakKey() { handle(SIGINT, onBreakKey); }

void ignoreWriteSignals() {
  // A screen line to a closed pipe is dropped and the run goes on; a write past the file-size
  // limit fails, and that is error 61.
  handle(SIGPIPE, SIG_IGN);
  handle(SIGXFSZ, SIG_IGN);
}

bool breakRequested() { return BreakRequest != 0; }

void clearBreakRequest() { BreakRequest = 0; }
