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
  if (seen[field]) failInput(input, line, std::string(what) + " '" + std::string(name) + "' twice");
  seen[field] = true;
  return field;
}

void clearContact(ReadContact& contact, std::int64_t line) {
  contact.Line = line;
  contact.Text.fill({});
  contact.Given.fill(false);
  contact.Length.fill(0);
  contact.Dropped.clear();
  contact.Uid.clear();
}
