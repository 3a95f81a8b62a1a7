// What guards a file: its owner, group, permission bits and access control list.
#pragma once

#include "os_files.h"

// Gives the file what guards another: the owner (as root) and the group where the process may
// give it, else no access for the file's group and no more for others than that group had; the
// permission bits, without set-id or sticky bits; and the other file's access control list, or
// none where it has none.
OsError osTakeGuards(int handle, int model);
