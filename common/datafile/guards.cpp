/*
 * Copies the model's guards onto the file, handing any error to failOs.
 */
#include "guards.h"

#include "os_failure.h"
#include "os_guards.h"

void giveGuards(int file, int model, const std::string& name, Location location) {
  if (OsError error = osTakeGuards(file, model)) failOs(error, OsCall::Other, name, location);
}
