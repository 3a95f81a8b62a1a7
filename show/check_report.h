// marmot-show --check: a report in words on one file (its layout and why, its records, its part
// record, and what a conversion drops), or on whether NEW is exactly the conversion of OLD.
#pragma once

#include <cstdint>
#include <string_view>

#include "show_options.h"

// What a file's bytes say of whether they are contact records at all, fed in pieces in order.
struct ContactBytesTest {
  std::int64_t Length = 0;
  bool ZeroByte = false;
  char LastByte = 0;
  std::int64_t ControlOffset = -1;  // the first control byte that no contact holds, when there is one
  unsigned char Control = 0;
};
void testContactBytes(ContactBytesTest& test, std::string_view bytes);

// Why a file is no data file. A contact's fields hold letters, digits and signs, code page 437's
// letters among them, their padding of blanks and zero bytes, and CR and LF for line breaks in
// the notes; an empty file is a data file of no records.
enum class NotRecords {
  None,       // the bytes may be contact records
  Short,      // fewer bytes than one record of the old layout
  TextLines,  // the last byte is an LF and no zero byte is there: a record ends in its padding
  Control,    // a control byte other than the zero byte, CR and LF, or DEL
};
NotRecords notContactRecords(const ContactBytesTest& test);

// Prints the report and ends the program: status 0 for a data file or an exact conversion, 1 for
// no data file or no exact conversion, or a file that cannot be read.
[[noreturn]] void runCheck(const ShowOptions& options);
