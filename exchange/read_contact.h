// One contact as a reader gives it: its values as UTF-8 text, field by field, and what of it has
// no field; and what the readers of every format share in making one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "input_lines.h"
#include "record_layout.h"

// The fields that a contact may carry: those of the new layout, which hold the old ones.
inline constexpr std::size_t ReadFields = NewRecordFieldNames.size();

// Something of a contact that has no field: a vCard property (Name "EMAIL"), a part of one
// ("ADR country"), or a column or key; its value where it is short enough to show.
struct NotKept {
  std::string Name;
  std::string Value;
  bool Shown = true;
};

// How many of what was lost, by name. Only so many names are counted one by one, the others
// together, so that an input of countless names of its own holds no memory for them.
struct LossCounts {
  std::map<std::string, std::int64_t> ByName;
  std::int64_t OtherNames = 0;
};
inline constexpr std::size_t NamedLossesKept = 64;
void countLoss(LossCounts& counts, const std::string& name, std::int64_t count = 1);
std::int64_t totalOf(const LossCounts& counts);
// "EMAIL 3, X-FOO 1, of other names 2".
std::string byName(const LossCounts& counts);

// Of the properties that a contact does not keep, so many are held to be told one by one; the
// rest are counted by name.
inline constexpr std::size_t DroppedToldLimit = 100;

struct InputNote {
  std::int64_t Line = 0;
  std::string What;
};

// Of a card's properties, so many names are held to tell a card that gives no field.
inline constexpr std::size_t PropertyNamesKept = 8;

struct ReadContact {
  std::int64_t Line = 0;  // where it begins
  // The text of each field: in the input's own bytes where they are the text as they stand (most
  // CSV cells and JSON strings), else in Values. It lives until the next contact is read.
  std::array<std::string_view, ReadFields> Text;
  std::array<std::string, ReadFields> Values;
  std::array<bool, ReadFields> Given{};  // a value came for the field, blank or not
  // Of a value longer than a reader holds, its whole length in the input, in bytes; its Text is
  // then its first part, more than the field can take. 0 where the Text is the whole value.
  std::array<std::int64_t, ReadFields> Length{};
  // The Length is that of the value's base64 text, a card's value read whole only to the part
  // held: what it decodes to is not known. Set only together with a Length, so that
  // clearContact empties the lengths that were set alone.
  std::array<bool, ReadFields> LengthInBase64{};
  std::vector<NotKept> Dropped;  // at most DroppedToldLimit
  LossCounts DroppedUntold;      // those beyond
  std::string Uid;               // a card's UID, which the record does not hold
  // What the reader tells of its input at a line of this contact's: bytes that it read as their
  // intent is plain though they are not as they should be (cards joined without a line break).
  std::vector<InputNote> Notes;

  // Of a card, what properties it holds, to tell a card that gives no field by them: the kinds
  // that its reader tells apart, a bit each, and the names of the others, each once, in the
  // order read: the first PropertyNamesKept, and how many properties of other names.
  std::uint32_t PropertyKinds = 0;
  std::array<std::string, PropertyNamesKept> PropertyNames;
  std::size_t PropertyNameCount = 0;
  std::int64_t OtherProperties = 0;
};

// The name of one more of a card's properties, of no kind that its reader tells apart.
void notePropertyName(ReadContact& contact, std::string_view name);

// The field of a column or key of that name, or ReadFields for none.
std::size_t fieldNamed(std::string_view name);

// Of a longer value, only so many bytes are held, more than any field takes and enough for a
// loss to show what the value begins with: a long NOTE costs no more than a short one.
inline constexpr std::size_t HeldValueLimit = 4096;
// A value not kept that is longer than this is told by its name alone, not held to be shown in a
// loss: a photo costs nothing, and a line stays short.
inline constexpr std::size_t ShownValueLimit = 80;

// The field of a column or key, which must be known and come once.
std::size_t knownField(const InputLines& input, std::int64_t line, std::string_view name,
                       std::array<bool, ReadFields>& seen, std::string_view what);
// Empties the contact, but for the storage of its values, for the one that begins at the line.
void clearContact(ReadContact& contact, std::int64_t line);
