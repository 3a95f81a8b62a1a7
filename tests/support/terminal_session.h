// A terminal of a given size, run by tmux, with an interactive shell in it: the test types
// commands and keys and reads the screen as the terminal shows it.
#pragma once

#include <string>
#include <vector>

struct TerminalSession {
  std::string Socket;
  TerminalSession(int width, int height);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
};

// Closes the terminal, as a window that is closed: its programs see it hang up.
void hangUp(const TerminalSession& session);

// Keys in tmux's names ("Enter", "Up", "C-c") or, with literal, text as it is.
void sendKeys(const TerminalSession& session, const std::string& keys, bool literal = false);
void typeLine(const TerminalSession& session, const std::string& line);
// The screen's lines, trailing blanks removed.
std::vector<std::string> screenLines(const TerminalSession& session);
// Waits until some line of the screen is the text; false when it never is.
bool waitForLine(const TerminalSession& session, const std::string& line);
// Waits until the screen shows exactly these lines; false when it never does.
bool waitForScreen(const TerminalSession& session, const std::vector<std::string>& lines);
// Clears the screen with the shell's clear and waits until it shows the prompt alone, so that
// nothing of an earlier command is on it for the next wait to match; false when it never does.
bool clearScreen(const TerminalSession& session);
// The process id of the program the shell runs now, 0 for none.
int foregroundProgram(const TerminalSession& session);
std::string shellQuoted(const std::string& text);
