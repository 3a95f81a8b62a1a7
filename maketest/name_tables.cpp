/*
 * Cuts one text of 80 words into four tables of 20 in a single pass from front to back, then
 * serves entries by numbers that start at 1.
 */
#include "name_tables.h"

#include "list_reader.h"

// A word's place decides its table: one word dropped or added shifts all later ones, across table
// borders too.
const std::string_view BuiltInList =
    "Jackson,Watson,Glenn,Ford,Henry,Fredrick,Andrews,Churchill,Johnson,McDonald\r"
    "Baker,Jackson,Selegman,Rothchild,Philmore,Phillips,Osborn,Oswell,Willington,Washington\r"
    "William,Patrick,Eleanor,Fay,Wayne,Charles,Ellis,Bobby,Jack,John\r"
    "Joseph,Frank,Louise,Louis,Francis,Connie,Ronnie,Ray,Wilford,Homer\r"
    "Jackson,Washington,Jefferson,Vine,Pine,McCright,Madison,Elm,Apple,Peach\r"
    "Pecan,Maplewood,Elm,Elmwood,Rose,Willow,Franklin,Roseline,Rosewood,Ike\r"
    "Bastrop,Monroe,Farmerville,Sterlington,MerRouge,Rayville,Winsboro,Winnfield,Shreveport,Ruston\r"
    "Brinkley,Bradbury,Pinegrove,Perriville,Oakgrove,Homer,Houma,BatonRouge,Villeplatt,Vicksburg\r"
    "\x1A";

NameTables loadNameTables() {
  // The words in text order: table 1 takes the first 20, table 2 the next 20, and so on.
  ListReader reader{BuiltInList};
  NameTables tables;
  for (auto& table : tables.Entries) {
    for (std::string& entry : table) entry = readListItem(reader);
  }
  return tables;
}

const std::string& nameEntry(const NameTables& tables, NameTable table, int index) {
  // Both numbers start at 1 and go unchecked: Towns with index 20 reads Entries[3][19],
  // "Vicksburg".
  return tables.Entries[static_cast<std::size_t>(table) - 1][static_cast<std::size_t>(index) - 1];
}
