// The keyboard: the controlling terminal's input, read one key at a time without echo, and the
// break key. The terminal is borrowed: its settings are saved before they change and given back
// on every way out, signals included.
#pragma once

// Uses the terminal open under handle for keys; without one, every key test finds a key.
void useKeyboard(int terminalHandle);

// Never waits. True when a key was taken out of the input queue (the rest of the queue, such as
// the remainder of a function key's sequence, is discarded) or when there is no more input.
bool takeKey();

// Sleeps until input arrives or ends, or a signal comes.
void sleepUntilInput();

// Drops whatever the terminal holds of typed input.
void discardTypedKeys();

// Gives the terminal back its settings, if they were changed.
void restoreTerminal();

// SIGPIPE and SIGXFSZ no longer end the process: the writes they stand for fail instead.
void ignoreWriteSignals();

// Ctrl+C sets the break request and does nothing else.
void catchBreakKey();
bool breakRequested();
void clearBreakRequest();
