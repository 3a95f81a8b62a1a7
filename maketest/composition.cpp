/*
 * Fills one old record with a made-up contact. Names come from the tables at drawn indexes, and
 * numbers from digit groups made of further draws. All draws share one RandomSource, so reordering
 * the assignments changes the record that a given source yields.
 */
#include "composition.h"

#include "text_helpers.h"
#include "whole_number.h"

namespace {
constexpr std::string_view Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view State = "La";
constexpr std::string_view ZipLead = "7";
constexpr std::string_view PhonePrefix = "1 318-";
constexpr std::string_view PhoneSeparator = "-";
constexpr std::string_view NotesText = "......Notes go here......";
}  // namespace

// A product that rounds to 0 is drawn again: for n = 10, 0.25 gives 2.5 and so 2, while 0.04 gives
// 0. n must be positive, or the loop never ends.
std::int16_t drawIndex(std::int16_t n, RandomSource& source) {
  while (true) {
    // The product is exact; the rounding mode sends a halfway product to the even neighbour.
    std::int16_t index = toWholeNumber(n * nextRandom(source), Location::DrawIndex);
    if (index > 0) return index;
  }
}

// The last k digits of d to the fifth power, filled with zeros: for k = 4, 7 gives 16807 and
// "6807", 2 gives 32 and "0032".
std::string digitGroupOf(std::int16_t d, int k) {
  long fifthPower = static_cast<long>(d) * d * d * d * d;
  std::string group = leftTrim(rightPart(numberToText(fifthPower), k));
  return std::string(static_cast<std::size_t>(k) - group.size(), '0') + group;
}

std::string digitGroup(int k, RandomSource& source) { return digitGroupOf(drawIndex(10, source), k); }

void composeRecord(const OldRecord& record, const NameTables& tables, RandomSource& source) {
  assignField(record.LastName, nameEntry(tables, NameTable::Surnames, drawIndex(20, source)));
  assignField(record.FirstName, nameEntry(tables, NameTable::GivenNames, drawIndex(20, source)));
  assignField(record.MiddleInitial, middlePart(Alphabet, drawIndex(20, source), 1));
  assignField(record.Street, nameEntry(tables, NameTable::Streets, drawIndex(20, source)));
  assignField(record.Town, nameEntry(tables, NameTable::Towns, drawIndex(20, source)));
  assignField(record.State, State);
  assignField(record.Zip, concatenate({ZipLead, digitGroup(4, source)}));
  assignField(record.Field8, digitGroup(4, source));
  std::string exchange = digitGroup(3, source);
  std::string line = digitGroup(4, source);
  assignField(record.Phone, concatenate({PhonePrefix, exchange, PhoneSeparator, line}));
  assignField(record.Notes, NotesText);
}
