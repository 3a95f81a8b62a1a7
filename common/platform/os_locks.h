// Advisory locks, which keep two runs apart.
#pragma once

#include "os_files.h"

// An exclusive advisory lock on the open file, taken without waiting and held until the process
// ends, whatever handles are closed before.
OsError osHoldLock(int handle);
// Whether another process holds such a lock on the open file.
bool osLockedElsewhere(int handle);
// An exclusive advisory lock on the open file, taken without waiting and given back when the
// handle is closed; whether it was taken.
bool osTakeLock(int handle);
