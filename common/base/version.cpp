/*
 * Builds the answer to a version request as one string, the caller's program name followed by
 * fixed lines.
 */
#include "version.h"

std::string versionText(std::string_view programName) {
  // MARMOT_VERSION must be a string literal, since it is joined to its neighbours at compile time.
  return std::string(programName) + " (marmot-tools) " MARMOT_VERSION
                                    "\n"
                                    "Copyright (C) 2026 The MARMOT tools developers\n"
                                    "License MIT <https://opensource.org/license/mit>.\n"
                                    "This is free software: you are free to change and redistribute it.\n"
                                    "There is NO WARRANTY, to the extent permitted by law.\n";
}
