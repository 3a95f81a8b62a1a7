/*
 * Turns the names of columns and keys into field indexes, empties a contact for reuse, and keeps
 * bounded counts of what had no field. readJson calls clearContact before it fills a contact, then
 * passes one seen array to knownField for all keys of an object, so that a repeat is caught.
 */
#include "read_contact.h"

#include <algorithm>

namespace {

std::string knownNames() {
  std::string names;
  for (std::string_view name : NewRecordFieldNames) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

}  // namespace

std::size_t fieldNamed(std::string_view name) {
  // For an unknown name find gives the end, whose distance from the start is ReadFields.
  return static_cast<std::size_t>(std::find(NewRecordFieldNames.begin(), NewRecordFieldNames.end(), name) -
                                  NewRecordFieldNames.begin());
}

std::size_t knownField(const InputLines& input, std::int64_t line, std::string_view name,
                       std::array<bool, ReadFields>& seen, std::string_view what) {
  std::size_t field = fieldNamed(name);
  if (field == ReadFields) {
    failInput(input, line,
              "unknown " + std::string(what) + " '" + std::string(name) + "': the fields are " + knownNames());
  }
  // An unknown name must have failed by here: its index, ReadFields, is one past the end of seen.
  if (seen[field]) failInput(input, line, std::string(what) + " '" + std::string(name) + "' twice; expected each once");
  seen[field] = true;
  return field;
}

void clearContact(ReadContact& contact, std::int64_t line) {
  contact.Line = line;
  // Values keeps its old strings, so only Text and Given tell what the new contact holds.
  contact.Text.fill({});
  contact.Given.fill(false);
  // A value's Length is set only where it is longer than was held, and LengthInBase64 only with
  // it: most are 0 already.
  for (std::size_t field = 0; field < ReadFields; ++field) {
    if (contact.Length[field] == 0) continue;
    contact.Length[field] = 0;
    contact.LengthInBase64[field] = false;
  }
  contact.Dropped.clear();
  contact.DroppedUntold.ByName.clear();
  contact.DroppedUntold.OtherNames = 0;
  contact.Uid.clear();
  contact.Notes.clear();
  contact.PropertyKinds = 0;
  contact.PropertyNameCount = 0;
  contact.OtherProperties = 0;
}

void notePropertyName(ReadContact& contact, std::string_view name) {
  for (std::size_t i = 0; i < contact.PropertyNameCount; ++i) {
    if (contact.PropertyNames[i] == name) return;
  }
  if (contact.PropertyNameCount < PropertyNamesKept) {
    contact.PropertyNames[contact.PropertyNameCount++].assign(name);
  } else {
    // A name past the limit is not remembered, so its repeats count again: two more of one name
    // add 2.
    ++contact.OtherProperties;
  }
}

void countLoss(LossCounts& counts, const std::string& name, std::int64_t count) {
  auto found = counts.ByName.find(name);
  if (found != counts.ByName.end()) {
    found->second += count;
  } else if (counts.ByName.size() < NamedLossesKept) {
    counts.ByName.emplace(name, count);
  } else {
    // With 64 names held, a new one adds its count here each time, while those held go on growing.
    counts.OtherNames += count;
  }
}

std::int64_t totalOf(const LossCounts& counts) {
  std::int64_t total = counts.OtherNames;
  for (const auto& [name, count] : counts.ByName) total += count;
  return total;
}

std::string byName(const LossCounts& counts) {
  std::string text;
  // The map gives the names sorted, not in the order they were met.
  for (const auto& [name, count] : counts.ByName)
    text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
  if (counts.OtherNames > 0)
    text += (text.empty() ? "" : ", ") + std::string("of other names ") + std::to_string(counts.OtherNames);
  return text;
}
