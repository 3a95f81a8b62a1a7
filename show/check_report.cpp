/*
 * Reports in sentences whether a file reads as contact records and in which layout, or whether a
 * second file is exactly the conversion of a first, and then ends the program with a status.
 * runCheck picks one of the two checks. Both pull records from a RecordReader, hand the raw bytes
 * to a LayoutFeed that cuts them anew into 322-byte records, and count as they go. The verdict and
 * the closing sentences need the total length, so they are made only after the last byte is read.
 * The report is gathered in one string and written just before the exit.
 */
#include "check_report.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "contact_record.h"
#include "exchange_failure.h"
#include "input_file.h"
#include "record_layout.h"
#include "text_decoder.h"

namespace {

// A buffer holds this many records of the reader's length: 45056 bytes for 176-byte records, 82432
// for 322-byte ones.
constexpr std::size_t RecordsPerRead = 256;
// How many values of field8, and how many records that differ, are shown.
constexpr std::size_t FirstFew = 3;
// The record counter of newfmt stops at 32767, and refuses a file of that many records.
constexpr std::int64_t MostConvertedRecords = 32766;

// A file's records pulled one at a time: a whole record, or at the end the bytes left.
struct RecordReader {
  InputFile File;
  std::size_t Length;
  std::vector<char> Buffer;
  // Filled is how many bytes of Buffer the last read gave, and At is where the next record starts.
  // Equal values mean that the buffer is used up, so the two zeros at the start make the first
  // call read.
  std::size_t Filled = 0;
  std::size_t At = 0;
  bool Ended = false;
  std::int64_t Total = 0;  // the bytes read so far
};

// The buffer is a whole number of records long, so no record is cut between two reads and only the
// last read can leave a part record.
RecordReader newRecordReader(const std::string& name, std::size_t length) {
  return RecordReader{openInput(name), length, std::vector<char>(length * RecordsPerRead)};
}

// Empty once every byte is read. Reads are whole records but at the end of the file.
std::string_view nextRecord(RecordReader& reader) {
  // A refill overwrites Buffer, and the views handed out point into it. A caller must copy what it
  // keeps beyond the next call.
  if (reader.At == reader.Filled) {
    if (reader.Ended) return {};
    reader.Filled = readInput(reader.File, reader.Buffer.data(), reader.Buffer.size());
    reader.At = 0;
    // Total runs ahead of the records handed out, by up to a buffer. It is the file's length only
    // once the last read is done, which is already so when a part record is returned.
    reader.Total += static_cast<std::int64_t>(reader.Filled);
    // A read that does not fill the buffer is taken for the end. A file that fills its last buffer
    // exactly needs one read more, which gives 0 bytes and the empty view.
    reader.Ended = reader.Filled < reader.Buffer.size();
    if (reader.Filled == 0) return {};
  }
  // With records of 176 bytes, a file of 400 bytes gives 176, 176 and then 48 bytes.
  std::size_t taken = std::min(reader.Length, reader.Filled - reader.At);
  std::string_view record(reader.Buffer.data() + reader.At, taken);
  reader.At += taken;
  return record;
}

// The layout test of the whole file, the verdict's input, fed the bytes in pieces of any length;
// also the number of the first 322-byte record that is not blank where a conversion writes blanks.
struct LayoutFeed {
  NewLayoutTest Test;
  std::string Pending;  // a record cut across two pieces
  std::int64_t Records = 0;
  // Counted from 1, and 0 while each record tested so far fits.
  std::int64_t FirstUnfit = 0;
  std::int64_t Blank = 0;  // of the whole 322-byte records
};

// Takes exactly one whole 322-byte record. The record is counted before it is tested, so that
// FirstUnfit is its number from 1.
void testOneNewRecord(LayoutFeed& feed, std::string_view record) {
  ++feed.Records;
  if (isAllPadding(record)) ++feed.Blank;
  // One unfit record settles the test. Later records are still counted, and their blanks too, but
  // they no longer reach Test, so FirstUnfit stays the first.
  if (!feed.Test.EveryRecordFits) return;
  testNewRecords(feed.Test, record);
  if (!feed.Test.EveryRecordFits) feed.FirstUnfit = feed.Records;
}

void feedLayout(LayoutFeed& feed, std::string_view bytes) {
  constexpr auto length = static_cast<std::size_t>(NewRecordLength);
  while (!bytes.empty()) {
    // A whole record is tested where it lies, without a copy, but only while nothing is pending;
    // otherwise the cut would no longer fall on a multiple of 322 bytes.
    if (feed.Pending.empty() && bytes.size() >= length) {
      testOneNewRecord(feed, bytes.substr(0, length));
      bytes.remove_prefix(length);
      continue;
    }
    // Takes what the pending record lacks, or all there is. With pieces of 176 bytes, the first
    // waits whole; of the second, 146 bytes complete record 1 and the other 30 start record 2.
    std::size_t taken = std::min(length - feed.Pending.size(), bytes.size());
    feed.Pending.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    // Still short means that the piece is used up. What is pending at the end of the file is never
    // tested or counted as a record.
    if (feed.Pending.size() < length) return;
    testOneNewRecord(feed, feed.Pending);
    feed.Pending.clear();
  }
}

void addLine(std::string& report, const std::string& text) { report += text + "\n"; }

// A name as the user typed it, its controls escaped, or the standard input in words, with a
// capital where it begins a sentence.
std::string shownName(const std::string& name, bool atStart = false) {
  if (name == "-") return atStart ? "The standard input" : "the standard input";
  std::string valid, shown;
  appendValidUtf8(name, valid);
  appendEscapedControls(valid, shown);
  return shown;
}

// The sentence of why the file has the layout that the verdict gives, and what newfmt does with it.
std::string verdictSentence(LayoutVerdict verdict, const LayoutFeed& feed, std::int64_t length) {
  std::string bytes = std::to_string(length);
  switch (verdict) {
    case LayoutVerdict::Old:
      // Length 0 is answered first, since no record was tested then and FirstUnfit would name a
      // record 0.
      if (length == 0) return "It is empty: no records in either layout, and newfmt converts it to an empty file.";
      if (!isWholeNewRecords(length)) {
        return "Its " + bytes + " bytes are no whole number of 322-byte records, so newfmt converts it.";
      }
      // Reached only for whole 322-byte records, so the verdict rests on a record that did not
      // fit, and FirstUnfit names it.
      return "Its 322-byte record " + std::to_string(feed.FirstUnfit) +
             " is not blank where a conversion writes blanks, so newfmt converts it.";
    case LayoutVerdict::AllBlank:
      return "Its " + bytes + " bytes are blanks throughout, no contact in either layout, and newfmt converts them.";
    case LayoutVerdict::New:
      return "Its " + bytes +
             " bytes are whole 322-byte records, each blank where a conversion writes blanks, so newfmt refuses it "
             "as converted already (error 54).";
    case LayoutVerdict::BothLengths:
      break;
  }
  // The shortest length that both layouts divide is 28336 bytes: 161 records of 176 bytes or 88 of
  // 322.
  return "Its " + bytes +
         " bytes are whole records of both layouts, each 322-byte record blank where a conversion writes blanks: "
         "which layout it is, only you can tell, and newfmt refuses it without --layout=old (error 54).";
}

// What the count rule does with the bytes after the last whole old record.
std::string oldPartSentence(const std::string& subject, std::int64_t length) {
  // The length must not be a multiple of 176, or the sentence would tell of a part of 0 bytes;
  // callers test this first. A length of 400 gives 2 whole records and a rest of 48.
  std::int64_t whole = length / OldRecordLength, rest = length % OldRecordLength;
  std::string start = subject + " ends in a part record of " + std::to_string(rest) + " bytes, ";
  // Whether the whole records are odd or even in number is told at a rest of exactly 88 bytes
  // only, as with 440 bytes: half a record after 2 whole ones.
  if (rest == OldRecordLength / 2) {
    start += std::string("half a record after an ") + (whole % 2 == 1 ? "odd" : "even") + " number of whole records";
  } else {
    start += rest > OldRecordLength / 2 ? "more than half a record" : "less than half a record";
  }
  // oldRecordCount alone decides whether the part counts; the words above merely describe it. If
  // it counts for 400 bytes, it is record 3, with 128 bytes missing.
  if (oldRecordCount(length) == whole) return start + ": it does not count, and a conversion leaves it out.";
  return start + ": it counts as record " + std::to_string(whole + 1) + ", its missing " +
         std::to_string(OldRecordLength - rest) + " bytes read as zero bytes.";
}

// For a length that is no multiple of 322: 700 bytes are 2 whole records and a part of 56.
std::string newPartSentence(const std::string& subject, std::int64_t length) {
  return subject + " ends in a part record of " + std::to_string(length % NewRecordLength) +
         " bytes after its last whole record, which is no record of the new layout.";
}

std::string holdsSentence(const std::string& subject, std::int64_t records, std::string_view layout) {
  return subject + " holds " + plural(records, "record", "records") + " of the " + std::string(layout) + " layout.";
}

// Zero blanks are answered first, so 0 of 0 records would read as none blank; the caller leaves
// the sentence out when there are no records.
std::string blankSentence(std::int64_t blank, std::int64_t records) {
  if (blank == 0) return "None of them is blank.";
  if (blank == records) return records == 1 ? "It is blank: padding alone." : "All of them are blank: padding alone.";
  return std::to_string(blank) + (blank == 1 ? " of them is" : " of them are") + " blank: padding alone.";
}

std::string notRecordsSentence(NotRecords why, const ContactBytesTest& test) {
  constexpr char Digits[] = "0123456789abcdef";
  switch (why) {
    case NotRecords::Short:
      return "Its " + plural(test.Length, "byte is", "bytes are") + " fewer than one record of 176 bytes.";
    case NotRecords::TextLines:
      return "It is text lines: its last byte is an LF, and no zero byte is in it, where a record ends in padding.";
    case NotRecords::Control:
    case NotRecords::None:
      break;
  }
  // The two halves of the byte pick its hex digits: 0x1B gives 1 and 11, shown as 0x1b. The caller
  // does not ask for None, which would land here without an offset to show.
  return "The byte at offset " + std::to_string(test.ControlOffset) + " is 0x" + Digits[test.Control >> 4] +
         Digits[test.Control & 0xF] + ", a control byte that no contact holds.";
}

// A field's value as the text form shows it: decoded, its controls escaped, without its padding.
std::string shownValue(TextDecoder& decoder, std::string_view bytes) {
  std::string text;
  decodeText(decoder, withoutPaddingIn(decoder, bytes), Controls::Escape, text);
  return text;
}

// The bytes of a field of the layout in a record.
std::string_view fieldOf(std::string_view record, std::span<const std::int16_t> widths, std::size_t index) {
  // A field starts where the widths before it end: with widths of 10, 20 and 5, index 2 starts at
  // offset 30. The record must be of full length, or substr cuts the field short or throws.
  std::size_t offset = 0;
  for (std::size_t i = 0; i < index; ++i) offset += static_cast<std::size_t>(widths[i]);
  return record.substr(offset, static_cast<std::size_t>(widths[index]));
}

// A value kept for the report, with its record's number from 1. The bytes are a copy, because the
// reader's buffer is overwritten while the file is read on.
struct FoundValue {
  std::int64_t Record;
  std::string Bytes;
};

// Reads the file once, in 176-byte pieces, and measures it as both layouts in that pass, since a
// stream cannot be read again when the verdict is known. Ends with CannotRead where the bytes are
// no contact records, and else with 0, even where the layout stays open.
[[noreturn]] void checkOneFile(const ShowOptions& options) {
  RecordReader reader = newRecordReader(options.File, OldRecordLength);
  const std::string name = shownName(options.File, true);
  if (!reader.File.Seekable && options.Wanted == Layout::Detect) {
    failProgram(WrongUsage, options.File, "the layout of a stream cannot be told; give --layout=old or --layout=new");
  }
  TextDecoder decoder = decoderOf(options);
  ContactBytesTest bytesTest;
  LayoutFeed feed;
  std::int64_t oldRecords = 0, oldBlank = 0, field8Count = 0;
  std::vector<FoundValue> field8Values;
  std::string part;
  constexpr std::size_t Field8 = 7;
  while (true) {
    std::string_view record = nextRecord(reader);
    if (record.empty()) break;
    // Both tests get the bytes as they stand in the file, before a part record is filled up: the
    // added zero bytes would change the length and set ZeroByte.
    testContactBytes(bytesTest, record);
    feedLayout(feed, record);
    std::string padded;
    if (record.size() < static_cast<std::size_t>(OldRecordLength)) {
      part = record;
      // A short record comes from the last read, so Total is the whole length here. A count no
      // higher than the whole records seen means that the part is left out of all the counts
      // below.
      if (oldRecordCount(reader.Total) == oldRecords) break;
      // The conversion reads the missing bytes as zero bytes.
      padded = std::string(record);
      padded.resize(OldRecordLength, '\0');
      // The view now points into padded, which must therefore live to the end of this pass.
      record = padded;
    }
    ++oldRecords;
    if (isAllPadding(record)) ++oldBlank;
    std::string_view field8 = fieldOf(record, OldRecordWidths, Field8);
    if (!isAllPadding(field8)) {
      ++field8Count;
      if (field8Values.size() < FirstFew) field8Values.push_back({oldRecords, std::string(field8)});
    }
  }
  const std::int64_t length = reader.Total;
  LayoutVerdict verdict = layoutVerdict(length, feed.Test);

  std::string report;
  NotRecords why = notContactRecords(bytesTest);
  // Comes before the layout is chosen, so a layout given by the user does not make such a file
  // pass.
  if (why != NotRecords::None) {
    addLine(report, name + " is not a data file: its bytes do not look like contact records.");
    addLine(report, notRecordsSentence(why, bytesTest));
    addLine(report, verdictSentence(verdict, feed, length));
    // std::exit does not destroy local objects or return to the caller, so the report has to be
    // written before it.
    writeOutput(report);
    std::exit(CannotRead);
  }
  Layout layout = options.Wanted;
  if (layout == Layout::Detect && verdict == LayoutVerdict::BothLengths) {
    addLine(report, name + " is a data file whose layout cannot be told.");
    addLine(report, verdictSentence(verdict, feed, length));
    addLine(report, "Give --layout=old or --layout=new to check it as records of that layout.");
    writeOutput(report);
    std::exit(0);
  }
  // Only the verdict New picks the new layout here; a file of blanks throughout is reported as old
  // records.
  if (layout == Layout::Detect) layout = verdict == LayoutVerdict::New ? Layout::New : Layout::Old;
  std::string given = options.Wanted == Layout::Old   ? " (--layout=old)"
                      : options.Wanted == Layout::New ? " (--layout=new)"
                                                      : "";
  if (layout == Layout::New) {
    addLine(report, name + " is a data file of the new layout" + given + ", of 322-byte records.");
    addLine(report, verdictSentence(verdict, feed, length));
    // Records holds the whole 322-byte records alone. With --layout=new, a file of 700 bytes is
    // told as 2 records, with its 56 bytes in a sentence of their own.
    addLine(report, "It holds " + plural(feed.Records, "record.", "records."));
    if (feed.Records > 0) addLine(report, blankSentence(feed.Blank, feed.Records));
    addLine(report,
            length % NewRecordLength == 0 ? "It has no part record at the end." : newPartSentence("It", length));
    writeOutput(report);
    std::exit(0);
  }
  addLine(report, name + " is a data file of the old layout" + given + ", of 176-byte records.");
  addLine(report, verdictSentence(verdict, feed, length));
  addLine(report, "It holds " + plural(oldRecords, "record.", "records."));
  if (oldRecords > 0) addLine(report, blankSentence(oldBlank, oldRecords));
  addLine(report, part.empty() ? "It has no part record at the end." : oldPartSentence("It", length));
  // oldRecords includes a part record that counts, so 32766 whole records and such a part go past
  // the limit.
  if (oldRecords > MostConvertedRecords) {
    addLine(report,
            "newfmt cannot convert it: its record counter stops at 32767, so it converts at most 32766 records "
            "(error 6).");
  }
  if (field8Count == 0) {
    addLine(report, "field8 is blank in every record, so a conversion drops nothing.");
  } else {
    addLine(report,
            "A conversion drops field8, which is not blank in " + plural(field8Count, "record", "records") + ":");
    // At most three values are listed, while the count above covers the whole file: with 10
    // records that hold one, the sentence says 10 and three lines follow.
    for (const FoundValue& found : field8Values) {
      addLine(report, "  record " + std::to_string(found.Record) + ": " + shownValue(decoder, found.Bytes));
    }
  }
  writeOutput(report);
  std::exit(0);
}

// A field's value as a difference shows it, in quotes; where two values differ in their padding
// alone, with the padding.
std::string quotedValue(TextDecoder& decoder, std::string_view bytes, bool withPadding) {
  std::string text;
  decodeText(decoder, withPadding ? bytes : withoutPaddingIn(decoder, bytes), Controls::Escape, text);
  return "\"" + text + "\"";
}

// Walks both files in step, converting one old record and comparing it with one new record in each
// pass, so that neither file is held whole. Both are read to their ends even when one is shorter,
// because the counts and layout tests need all of it.
[[noreturn]] void checkConversion(const ShowOptions& options) {
  RecordReader oldReader = newRecordReader(options.File, OldRecordLength);
  RecordReader newReader = newRecordReader(options.NewFile, NewRecordLength);
  const std::string oldName = shownName(options.File), newName = shownName(options.NewFile);
  const std::string oldStart = shownName(options.File, true), newStart = shownName(options.NewFile, true);
  TextDecoder decoder = decoderOf(options);
  LayoutFeed oldFeed, newFeed;

  // The old record and its conversion, laid once over their buffers as newfmt lays them.
  std::string oldBuffer(OldRecordLength, '\0'), convertedBuffer(NewRecordLength, ' ');
  // The fields are views into the two buffers. These must stay where they are and keep their
  // lengths for the whole loop, so each record is copied in instead of the fields being laid
  // again.
  OldRecord old = oldRecordFields(layFieldViews(oldBuffer, OldRecordWidths, Location::DefineOldRecord));
  NewRecord converted = newRecordFields(layFieldViews(convertedBuffer, NewRecordWidths, Location::DefineNewRecord));

  std::int64_t conversionRecords = 0, newRecords = 0, compared = 0, differing = 0;
  bool oldPart = false, oldEnded = false, newEnded = false;
  std::vector<std::string> differences;
  while (!oldEnded || !newEnded) {
    bool haveConverted = false;
    if (!oldEnded) {
      std::string_view record = nextRecord(oldReader);
      // The part record is fed too, and the empty view at the end adds nothing.
      feedLayout(oldFeed, record);
      if (record.size() < static_cast<std::size_t>(OldRecordLength)) {
        // This stops further reads of the old file, but a part record that counts is still
        // converted in this pass.
        oldEnded = true;
        oldPart = !record.empty();
      }
      // A part record counts where the count rule counts it, its missing bytes read as zero bytes.
      if (!record.empty() && (!oldEnded || oldRecordCount(oldReader.Total) > conversionRecords)) {
        // Zeroing first clears the record before: a part of 100 bytes is followed by 76 zero
        // bytes, not by old data. The length stays the same, as the views need.
        oldBuffer.assign(OldRecordLength, '\0');
        oldBuffer.replace(0, record.size(), record);
        // The result is written through the views of converted, so it stands in convertedBuffer
        // for the comparison below.
        convertRecord(old, converted);
        ++conversionRecords;
        haveConverted = true;
      }
    }
    std::string_view newRecord;
    if (!newEnded) {
      newRecord = nextRecord(newReader);
      if (newRecord.size() < static_cast<std::size_t>(NewRecordLength)) {
        newEnded = true;
        // Bytes short of a whole new record are no record: they are neither counted nor compared,
        // and newPart tells of them after the loop.
        newRecord = {};
      } else {
        ++newRecords;
        feedLayout(newFeed, newRecord);
      }
    }
    // Once one side has run out, the records of the other are only counted.
    if (!haveConverted || newRecord.empty()) continue;
    ++compared;
    // The whole 322 bytes are compared at once; the fields are looked at only to describe a
    // difference.
    if (newRecord == convertedBuffer) continue;
    ++differing;
    // Later differing records still count in the total but are not described.
    if (static_cast<std::size_t>(differing) > FirstFew) continue;
    for (std::size_t i = 0; i < NewRecordWidths.size(); ++i) {
      std::string_view expected = fieldOf(convertedBuffer, NewRecordWidths, i);
      std::string_view held = fieldOf(newRecord, NewRecordWidths, i);
      if (expected == held) continue;
      // Values that are equal without their padding would look alike in the report, so these two
      // are shown with it.
      bool padding = withoutPadding(expected) == withoutPadding(held);
      // Both files advance together, so the number of pairs compared is also the record's number
      // in each file.
      differences.push_back("Record " + std::to_string(compared) + ", " + std::string(NewRecordFieldNames[i]) +
                            ": the conversion gives " + quotedValue(decoder, expected, padding) + ", " + newName +
                            " holds " + quotedValue(decoder, held, padding) + ".");
    }
  }
  const bool newPart = newReader.Total % NewRecordLength != 0;
  // Equal pairs are not enough: 3 converted records against 2 new ones may differ nowhere and
  // still fall short, and bytes after the last new record spoil it too.
  const bool exact = differing == 0 && conversionRecords == newRecords && !newPart;

  std::string report;
  addLine(report, newStart + (exact ? " is exactly the conversion of " : " is not the conversion of ") + oldName + ".");
  addLine(report, holdsSentence(oldStart, conversionRecords, "old"));
  if (oldPart) addLine(report, oldPartSentence(oldStart, oldReader.Total));
  addLine(report, holdsSentence(newStart, newRecords, "new"));
  if (newPart) addLine(report, newPartSentence(newStart, newReader.Total));
  if (newRecords < conversionRecords) {
    addLine(report, newStart + " has " + plural(conversionRecords - newRecords, "record", "records") +
                        " fewer than the conversion.");
  } else if (newRecords > conversionRecords) {
    addLine(report, newStart + " has " + plural(newRecords - conversionRecords, "record", "records") +
                        " more than the conversion.");
  }
  if (compared == 0) {
    addLine(report, "No records were compared.");
  } else if (differing == 0) {
    addLine(report, plural(compared, "record was compared, and it is", "records were compared, and all of them are") +
                        " the same, byte for byte.");
  } else if (compared == 1) {
    addLine(report, "1 record was compared, and it differs.");
  } else {
    addLine(report, plural(compared, "record was", "records were") + " compared, and " +
                        plural(differing, "of them differs", "of them differ") + ".");
  }
  if (static_cast<std::size_t>(differing) > FirstFew) {
    addLine(report, "The first " + std::to_string(FirstFew) + " of them, field by field:");
  }
  // One line for each differing field, so three records can give more than three lines.
  for (const std::string& difference : differences) addLine(report, difference);
  if (mayBeConversion(layoutVerdict(oldReader.Total, oldFeed.Test))) {
    addLine(
        report,
        oldStart + " reads as records of the new layout, as a conversion writes them: it may be a conversion itself.");
  }
  // An empty new file is left out, as it has no records to be taken for old ones.
  if (newReader.Total > 0 && layoutVerdict(newReader.Total, newFeed.Test) == LayoutVerdict::Old) {
    addLine(report, newStart + " does not read as a conversion: newfmt would take it for old records.");
  }
  writeOutput(report);
  std::exit(exact ? 0 : CannotRead);
}

}  // namespace

// May be fed the file in pieces of any length, but in order, since offsets are counted from the
// bytes already seen.
void testContactBytes(ContactBytesTest& test, std::string_view bytes) {
  // An empty piece changes nothing, and back() below needs at least one byte.
  if (bytes.empty()) return;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    // Bytes from 0x80 up pass as text. The cast to unsigned matters: as a signed char they would
    // be negative and be taken for controls.
    if (byte >= 0x20 && byte != 0x7F) continue;
    if (byte == 0) {
      test.ZeroByte = true;
    } else if (byte != '\r' && byte != '\n' && test.ControlOffset < 0) {
      // Only the first control byte is kept; CR, LF and zero bytes do not count as one, but a tab
      // does. At index 4 of the second 176-byte piece the offset is 176 + 4 = 180, so Length may
      // grow only after the loop.
      test.ControlOffset = test.Length + static_cast<std::int64_t>(i);
      test.Control = byte;
    }
  }
  test.Length += static_cast<std::int64_t>(bytes.size());
  test.LastByte = bytes.back();
}

// To be asked once all bytes are fed. The order decides which reason is given: an empty file
// passes, a short one is told as short whatever it holds, and text with tabs that ends in an LF is
// told as text lines, not by its first tab.
NotRecords notContactRecords(const ContactBytesTest& test) {
  if (test.Length == 0) return NotRecords::None;
  if (test.Length < OldRecordLength) return NotRecords::Short;
  if (test.LastByte == '\n' && !test.ZeroByte) return NotRecords::TextLines;
  if (test.ControlOffset >= 0) return NotRecords::Control;
  return NotRecords::None;
}

void runCheck(const ShowOptions& options) {
  // checkOneFile does not return, so the comparison is reached only when a second file was given.
  if (options.NewFile.empty()) checkOneFile(options);
  checkConversion(options);
}
