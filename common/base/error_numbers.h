// The error numbers of the fatal error report. The report shows the number only; this list is
// where the code gives each one a name.
#pragma once

namespace ErrorNumber {
inline constexpr int ListExhausted = 4;  // the built-in list has no further item
inline constexpr int BadArgument = 5;    // an argument out of range
inline constexpr int Overflow = 6;       // a value does not fit its 16-bit whole number
inline constexpr int NoMemory = 7;       // no memory for a record buffer or a text
inline constexpr int TooLong = 15;       // a record length or a text length above its limit
inline constexpr int ViewsPastEnd = 50;  // field views that pass the end of their buffer
inline constexpr int BadHandle = 51;     // the system reported a fault of the program's own call
inline constexpr int FileNotOpen = 52;   // no open record file of that number, or a device file
inline constexpr int FileNotFound = 53;
inline constexpr int BadFileMode = 54;  // a record written to a device file; a data file converted already
inline constexpr int FileNumberInUse = 55;
inline constexpr int GeneralFailure = 57;
inline constexpr int FileExists = 58;  // a rename target that exists already
inline constexpr int DiskFull = 61;    // fewer bytes written than the record length
inline constexpr int BadRecordNumber = 63;
inline constexpr int BadFileName = 64;
inline constexpr int TooManyFiles = 67;
inline constexpr int UnknownUnit = 68;
inline constexpr int WriteProtected = 70;  // also a file that another process holds busy
inline constexpr int OtherDevice = 74;     // a rename across file systems
inline constexpr int AccessDenied = 75;
inline constexpr int PathNotFound = 76;
inline constexpr int SerialPort = 244;  // a serial-port device name given as a file name

// Numbers from here on are internal and the report shows no location for them.
inline constexpr int FirstInternal = 241;
}  // namespace ErrorNumber
