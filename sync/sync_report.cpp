/*
 * Turns a sync's plan and its counts into the text that tells them: a line for each change, a text
 * for each conflict, a summary and an exit status. The first two read fields straight out of
 * fixed-width record bytes, through the layout and decoder that SyncWords carries. The numbers
 * take another path: tallyOf counts the plan into a SyncTally, from which summaryLine and
 * syncStatus work without seeing the plan again. Nothing here writes a record or a card.
 */
#include "sync_report.h"

#include <string_view>

#include "contact_fields.h"
#include "contact_record.h"
#include "record_layout.h"

namespace {

constexpr std::string_view CardEnding = ".vcf";
constexpr std::size_t UuidLength = 36;
constexpr std::size_t ShownUuid = 8;

// The text of a field of the record: its bytes without padding, decoded, its controls escaped.
std::string fieldText(SyncWords& words, const std::string& record, std::size_t index, Controls controls) {
  // A field starts where the widths before it end: with widths 10, 20 and 5, index 2 starts at
  // byte 30.
  std::size_t offset = 0;
  for (std::size_t i = 0; i < index; ++i) offset += static_cast<std::size_t>(words.Layout.Widths[i]);
  // A record that ends before the field, an empty one included, gives empty text; substr would
  // throw on an offset past the end. One that ends inside the field gives the bytes it has.
  if (offset >= record.size()) return "";
  std::string_view bytes =
      withoutPadding(std::string_view(record).substr(offset, static_cast<std::size_t>(words.Layout.Widths[index])));
  std::string text;
  decodeText(words.Decoder, bytes, controls, text);
  return text;
}

// conflictText uses the answer directly as an index into the widths, so the name must be one of
// the layout's; differingFields, given the same layout, supplies it.
std::size_t fieldIndex(const SyncLayout& layout, const std::string& name) {
  for (std::size_t i = 0; i < layout.Names.size(); ++i) {
    if (layout.Names[i] == name) return i;
  }
  return layout.Names.size();
}

std::string recordShown(SyncWords& words, std::int32_t number, const std::string& record) {
  return "record " + std::to_string(number) + " (" + namesShown(words, record) + ")";
}

// Gives ": A, B" for the fields A and B, and nothing for no fields, so the line then ends without
// a colon.
std::string fieldList(const SyncChange& change) {
  std::string list;
  for (const std::string& field : change.Fields) list += (list.empty() ? ": " : ", ") + field;
  return list;
}

}  // namespace

// Both parts come with their controls escaped. The comma appears only when both names are there; a
// blank record gives "no name".
std::string namesShown(SyncWords& words, const std::string& record) {
  const std::string last = fieldText(words, record, ContactLastName, Controls::Escape);
  const std::string first = fieldText(words, record, ContactFirstName, Controls::Escape);
  if (last.empty() && first.empty()) return "no name";
  if (last.empty()) return first;
  if (first.empty()) return last;
  return last + ", " + first;
}

std::string shortCardName(const std::string& name) {
  // A name of 36 + 4 = 40 bytes with the ending is cut to its first 8 characters, an ellipsis and
  // ".vcf".
  if (name.size() == UuidLength + CardEnding.size() && name.ends_with(CardEnding)) {
    return name.substr(0, ShownUuid) + "\u2026" + std::string(CardEnding);
  }
  // Any name may be in DIR: its controls are shown, never sent to the terminal.
  std::string valid, shown;
  // The order matters: the escaping works on the valid UTF-8 that this step leaves in valid.
  appendValidUtf8(name, valid);
  appendEscapedControls(valid, shown);
  return shown;
}

// Tells which side a change writes to, not which side caused it: CardBack stems from a changed
// record but writes a card. A kind not listed here is tallied as a card, so a new kind that writes
// records must be added.
bool changesRecord(ChangeKind kind) {
  return kind == ChangeKind::CardToRecord || kind == ChangeKind::NewRecord || kind == ChangeKind::BlankRecord ||
         kind == ChangeKind::RecordBack;
}

std::string changeLine(SyncWords& words, const SyncChange& change) {
  const std::string card = "card " + shortCardName(change.Card);
  // Was is the record before the change, so the names shown are the old ones; for a new record it
  // is the card's reading.
  const std::string record = recordShown(words, change.Record, change.Was);
  switch (change.Kind) {
    case ChangeKind::RecordToCard:
      return record + " \u2192 " + card + fieldList(change) + (change.Settled ? " (--prefer=data)" : "");
    case ChangeKind::CardToRecord:
      return card + " \u2192 " + record + fieldList(change) + (change.Settled ? " (--prefer=cards)" : "");
    case ChangeKind::NewCard:
      return record + " \u2192 new " + card;
    case ChangeKind::NewRecord:
      return card + " \u2192 new " + record;
    case ChangeKind::BlankRecord:
      return card + " removed \u2192 " + record + " blanked";
    case ChangeKind::RemoveCard:
      return record + " removed \u2192 " + card + " removed";
    case ChangeKind::CardBack:
      return record + " changed, its card removed \u2192 " + card + " made again";
    case ChangeKind::RecordBack:
      return card + " changed, its record removed \u2192 " + record + " made again";
  }
  return "";
}

std::string conflictText(SyncWords& words, const SyncConflict& conflict) {
  std::string path = words.Directory;
  // An empty directory leaves the bare file name, and one that already ends in a slash gets no
  // second.
  if (!path.empty() && !path.ends_with('/')) path += '/';
  std::string text = recordShown(words, conflict.Record, conflict.RecordBytes) + " and card " + path + conflict.Card;
  // The first field follows a colon, later ones a semicolon.
  std::string_view between = ": ";
  for (const std::string& field : differingFields(words.Layout, conflict.RecordBytes, conflict.CardRecord)) {
    const std::size_t index = fieldIndex(words.Layout, field);
    text += between;
    // Unlike in namesShown, the controls are kept here, and the text goes through quoted.
    text += field + " " + quoted(fieldText(words, conflict.RecordBytes, index, Controls::Keep)) +
            " in the data file, " + quoted(fieldText(words, conflict.CardRecord, index, Controls::Keep)) +
            " in the card";
    between = "; ";
  }
  return text + "; neither side was changed (--prefer=data or --prefer=cards settles it)";
}

SyncTally tallyOf(const SyncPlan& plan, std::int64_t unreadCards) {
  SyncTally tally;
  // Both arms must be counters of one type, so that the conditional yields the counter itself to
  // increment.
  for (const SyncChange& change : plan.Changes) ++(changesRecord(change.Kind) ? tally.Records : tally.Cards);
  // NotMade and RecordsNotMade are not set here, as a plan cannot tell which writes will fail.
  tally.Conflicts = static_cast<std::int64_t>(plan.Conflicts.size());
  tally.Unread = unreadCards;
  tally.Contacts = static_cast<std::int64_t>(plan.After.Contacts.size());
  return tally;
}

std::string summaryLine(const SyncTally& tally, bool dryRun) {
  std::string line;
  // Changes that were not made also rule out "nothing to change", so a run in which all of them
  // failed still gives its counts, with the failures after them.
  if (tally.Records == 0 && tally.Cards == 0 && tally.NotMade == 0 && tally.RecordsNotMade == 0) {
    // "In step" is claimed only if no conflict is left and no card went unread.
    line = tally.Conflicts == 0 && tally.Unread == 0 ? "in step: " + plural(tally.Contacts, "contact", "contacts")
                                                     : "nothing to change";
  } else {
    line = plural(tally.Records, "record", "records") + " and " + plural(tally.Cards, "card", "cards") +
           (dryRun ? " to change" : " changed");
  }
  if (tally.Conflicts > 0) line += ", " + plural(tally.Conflicts, "conflict", "conflicts") + " left";
  if (tally.RecordsNotMade > 0) {
    line += ", " + plural(tally.RecordsNotMade, "record change", "record changes") + " not made";
  }
  if (tally.NotMade > 0) line += ", " + plural(tally.NotMade, "card change", "card changes") + " not made";
  if (tally.Unread > 0) line += ", " + plural(tally.Unread, "card", "cards") + " not read";
  if (dryRun && (tally.Records > 0 || tally.Cards > 0)) line += "; nothing changed (--dry-run)";
  return line;
}

// Changes made do not count against the run: 3 records changed and no conflict gives 0, while one
// conflict or one unread card gives 1.
int syncStatus(const SyncTally& tally) { return tally.Conflicts == 0 && tally.Unread == 0 ? 0 : 1; }
