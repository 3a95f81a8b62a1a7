// marmot-sync's decisions, called directly: each contact compared three ways (the records, the
// cards and the status of the last sync), the words of each change, and the refusal of more
// records than a data file counts.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contact_uid.h"
#include "record_layout.h"
#include "sync_plan.h"
#include "sync_report.h"
#include "text_decoder.h"

namespace {

const SyncLayout Layout = recordShapeOf(Layout::New);

struct Person {
  std::string Last, First, Phone;
};

// A new record of the person: the names, the phone, padding elsewhere.
std::string recordOf(const Person& person) {
  std::string record(NewRecordLength, ' ');
  std::size_t offset = 0;
  for (std::size_t i = 0; i < NewRecordWidths.size(); ++i) {
    const std::string_view name = NewRecordFieldNames[i];
    const std::string value = name == "last_name"    ? person.Last
                              : name == "first_name" ? person.First
                              : name == "phone"      ? person.Phone
                                                     : "";
    record.replace(offset, value.size(), value);
    offset += static_cast<std::size_t>(NewRecordWidths[i]);
  }
  return record;
}

const Person Alpha{"Alpha", "Ann", "555 0101"}, Bravo{"Bravo", "Beth", "555 0102"},
    Charlie{"Charlie", "Carl", "555 0104"}, Delta{"Delta", "Dan", "555 0105"}, Xray{"Xray", "Xena", "555 0106"},
    Echo{"Echo", "Eve", "555 0107"}, Foxtrot{"Foxtrot", "Fay", "555 0108"};

// One of Bravo's family, of the same phone.
const Person BravoKin{"Bravo", "Mary", "555 0102"};

// The record with its notes set.
std::string withNotes(std::string record, const std::string& notes) {
  std::size_t at = 0;
  for (std::size_t i = 0; NewRecordFieldNames[i] != std::string_view("notes"); ++i) {
    at += static_cast<std::size_t>(NewRecordWidths[i]);
  }
  record.replace(at, notes.size(), notes);
  return record;
}

// The UID that marmot-show gives a contact of these names after so many of the same names.
std::string uidOf(const Person& person, std::int64_t earlier = 0) {
  std::string storage, uid;
  std::array<std::string_view, UidNameFields> names{person.Last, person.First, ""};
  appendContactUid(uid, namesText(names, storage), earlier);
  return uid;
}

// A card as a sync sees it; Text stands for its bytes.
struct Card {
  std::string Name, Uid, Text, Record;
};

// Both sides and the status, as the writers would leave them.
struct World {
  std::vector<SyncRecord> Records;
  std::vector<Card> Cards;
  std::optional<VdirStatus> Status;
};

std::vector<SyncCard> syncCards(const World& world) {
  std::vector<SyncCard> cards;
  for (const Card& card : world.Cards) cards.push_back({card.Name, card.Uid, sha1(card.Text), card.Record, false});
  return cards;
}

// Every part of a plan, as text, so that two plans compare whole.
std::string described(const SyncPlan& plan) {
  std::string text;
  auto hex = [](const Sha1Digest& digest) {
    std::string out;
    for (std::uint8_t byte : digest) out += std::to_string(byte) + ".";
    return out;
  };
  for (const SyncChange& change : plan.Changes) {
    text += "change " + std::to_string(static_cast<int>(change.Kind)) + " " + std::to_string(change.Record) + " " +
            change.Card + " " + change.Uid + " [" + change.Bytes + "] [" + change.Was + "] " +
            (change.Settled ? "settled " : "") + std::to_string(change.FromCard) + ":";
    for (const std::string& field : change.Fields) text += " " + field;
    text += "\n";
  }
  for (const SyncConflict& conflict : plan.Conflicts) {
    text += "conflict " + std::to_string(conflict.Record) + " " + conflict.Card + " [" + conflict.RecordBytes + "] [" +
            conflict.CardRecord + "]\n";
  }
  text += "too many " + std::to_string(plan.TooManyRecords) + " " + std::to_string(plan.RecordsNeeded) + "\n";
  text += "data " + plan.After.DataFile + "\n";
  for (const StatusContact& contact : plan.After.Contacts) {
    text += "contact " + contact.Uid + " " + contact.CardName + " " + hex(contact.CardHash) + " " +
            std::to_string(contact.RecordNumber) + " " + hex(contact.RecordHash) + "\n";
  }
  for (std::size_t pending : plan.CardHashPending) text += "pending " + std::to_string(pending) + "\n";
  return text;
}

// The plan, checked against the plan of the same sides where only the cards that knownContactOf
// does not know are read: each known card is given as a run gives it, its UID the status's and a
// reading that no card gives, which the plan must never look at.
SyncPlan checkedPlan(const std::vector<SyncRecord>& records, const std::vector<SyncCard>& cards,
                     const std::optional<VdirStatus>& status, Prefer prefer) {
  const SyncPlan everyCardRead = planSync(Layout, records, cards, status, prefer, "test.dat");
  const KnownContacts known = knownContacts(records, status);
  std::vector<SyncCard> fewerRead = cards;
  for (SyncCard& card : fewerRead) {
    if (card.Malformed) continue;
    const std::optional<std::size_t> contact = knownContactOf(known, status, contactNamed(known, card.Name), card.Hash);
    if (!contact) continue;
    card.Uid = status->Contacts[*contact].Uid;
    card.Record = recordOf({"Never", "Read", "555 0000"});
    card.Known = true;
  }
  EXPECT_EQ(described(planSync(Layout, records, fewerRead, status, prefer, "test.dat")), described(everyCardRead))
      << "the plan with the known cards not read";
  return everyCardRead;
}

SyncPlan plan(const World& world, Prefer prefer = Prefer::Neither) {
  return checkedPlan(world.Records, syncCards(world), world.Status, prefer);
}

Card* cardNamed(World& world, const std::string& name) {
  for (Card& card : world.Cards) {
    if (card.Name == name) return &card;
  }
  return nullptr;
}

void putRecord(World& world, std::int32_t number, const std::string& bytes) {
  while (world.Records.size() < static_cast<std::size_t>(number)) {
    world.Records.push_back({static_cast<std::int32_t>(world.Records.size() + 1), std::string(NewRecordLength, ' ')});
  }
  world.Records[static_cast<std::size_t>(number - 1)].Bytes = bytes;
}

// What the writers do with the plan: each change made on its side, a card written from a record
// reading back as that record, and the status the plan gives with the written cards' hashes.
void apply(World& world, const SyncPlan& plan) {
  for (const SyncChange& change : plan.Changes) {
    switch (change.Kind) {
      case ChangeKind::RecordToCard:
      case ChangeKind::NewCard:
      case ChangeKind::CardBack: {
        Card* card = cardNamed(world, change.Card);
        if (card == nullptr) card = &world.Cards.emplace_back(Card{change.Card, change.Uid, "", ""});
        card->Text = "written from " + change.Bytes;
        card->Record = change.Bytes;
        break;
      }
      case ChangeKind::CardToRecord:
      case ChangeKind::NewRecord:
      case ChangeKind::RecordBack:
      case ChangeKind::BlankRecord:
        putRecord(world, change.Record, change.Bytes);
        break;
      case ChangeKind::RemoveCard:
        std::erase_if(world.Cards, [&](const Card& card) { return card.Name == change.Card; });
        break;
    }
  }
  VdirStatus status = plan.After;
  for (std::size_t i : plan.CardHashPending) {
    status.Contacts[i].CardHash = sha1(cardNamed(world, status.Contacts[i].CardName)->Text);
  }
  world.Status = status;
}

// A, B, a blank record and C, in step with their cards after a first sync.
World inStep() {
  World world;
  for (const std::string& record :
       {recordOf(Alpha), recordOf(Bravo), std::string(NewRecordLength, ' '), recordOf(Charlie)}) {
    world.Records.push_back({static_cast<std::int32_t>(world.Records.size() + 1), record});
  }
  apply(world, plan(world));
  return world;
}

const std::string BravoCard = cardNameOf(uidOf(Bravo));

enum class DataSide {
  None,
  Edit,
  Remove,
  New,
  NameEdit,
  Move,
  Insert,
  Replace,
  InsertNamesake,
  EditMove,
  EditInsert,
  NameAndPhone,
  RenameInsert,
  Padding,
  KinInserted,
  KinReplaces
};
enum class CardSide { None, Edit, EditSame, Remove, New, TwoNew, NameEdit, Outside, Renamed };

void change(World& world, DataSide side) {
  Person edited = Bravo;
  switch (side) {
    case DataSide::None:
      break;
    case DataSide::Edit:
      edited.Phone = "555 0122";
      putRecord(world, 2, recordOf(edited));
      break;
    case DataSide::Remove:
      putRecord(world, 2, std::string(NewRecordLength, ' '));
      break;
    case DataSide::New:
      putRecord(world, 5, recordOf(Delta));
      break;
    case DataSide::NameEdit:
      edited.Last = "Brava";
      putRecord(world, 2, recordOf(edited));
      break;
    case DataSide::Move:  // into the blank record
      putRecord(world, 3, recordOf(Bravo));
      putRecord(world, 2, std::string(NewRecordLength, ' '));
      break;
    case DataSide::Replace:  // another contact in the record's place
      putRecord(world, 2, recordOf(Delta));
      break;
    case DataSide::EditMove:  // moved into the blank record, and its phone edited
      edited.Phone = "555 0122";
      putRecord(world, 3, recordOf(edited));
      putRecord(world, 2, std::string(NewRecordLength, ' '));
      break;
    case DataSide::EditInsert:  // moved down one by an insertion, and its phone edited
      change(world, DataSide::Insert);
      edited.Phone = "555 0122";
      putRecord(world, 3, recordOf(edited));
      break;
    case DataSide::NameAndPhone:  // a given name corrected, and the phone beside it
      edited.First = "Bella";
      edited.Phone = "555 0122";
      putRecord(world, 2, recordOf(edited));
      break;
    case DataSide::RenameInsert:  // moved down one by an insertion, and its family name corrected
      change(world, DataSide::Insert);
      edited.Last = "Bravoo";
      putRecord(world, 3, recordOf(edited));
      break;
    case DataSide::Padding: {  // a blank of its padding made a zero byte
      std::string record = recordOf(Bravo);
      record.back() = '\0';
      putRecord(world, 2, record);
      break;
    }
    case DataSide::KinInserted:  // one of the family and phone put before it, and its phone edited
      change(world, DataSide::Insert);
      putRecord(world, 2, recordOf(BravoKin));
      edited.Phone = "555 0122";
      putRecord(world, 3, recordOf(edited));
      break;
    case DataSide::KinReplaces:  // one of the family put in its place, of another phone and notes
      putRecord(world, 2, withNotes(recordOf({"Bravo", "Bob", "555 0199"}), "moved in"));
      break;
    case DataSide::Insert:  // as the old program inserts: the records after it move down one
    case DataSide::InsertNamesake: {
      std::vector<SyncRecord> records = world.Records;
      world.Records.clear();
      putRecord(world, 1, records[0].Bytes);
      putRecord(world, 2, recordOf(side == DataSide::Insert ? Xray : Person{"Bravo", "Beth", "555 0177"}));
      for (std::size_t i = 1; i < records.size(); ++i)
        putRecord(world, static_cast<std::int32_t>(i + 2), records[i].Bytes);
      break;
    }
  }
}

void change(World& world, CardSide side) {
  Card& bravo = *cardNamed(world, BravoCard);
  Person edited = Bravo;
  switch (side) {
    case CardSide::None:
      break;
    case CardSide::Edit:
    case CardSide::EditSame:
    case CardSide::NameEdit:
      if (side == CardSide::Edit) edited.Phone = "555 0199";
      if (side == CardSide::EditSame) edited.Phone = "555 0122";
      if (side == CardSide::NameEdit) edited.Last = "Bravoure";
      bravo.Record = recordOf(edited);
      bravo.Text = "edited in the address book: " + bravo.Record;
      break;
    case CardSide::Outside:  // an EMAIL added: the same record read from it
      bravo.Text += "EMAIL:beth@example.org";
      break;
    case CardSide::Renamed:  // the address book gave the card a name of its own, the UID kept
      bravo.Name = "renamed.vcf";
      break;
    case CardSide::Remove:
      std::erase_if(world.Cards, [](const Card& card) { return card.Name == BravoCard; });
      break;
    case CardSide::New:
    case CardSide::TwoNew:
      world.Cards.push_back({"e-card.vcf", "urn:uuid:e", "e", recordOf(Echo)});
      if (side == CardSide::TwoNew) world.Cards.push_back({"f-card.vcf", "urn:uuid:f", "f", recordOf(Foxtrot)});
      break;
  }
}

struct ThreeWayCase {
  const char* Name;
  DataSide Data;
  CardSide Cards;
  bool FirstSync;  // the status is lost: records and cards pair by UID
  Prefer Preferred;
  std::vector<std::string> Lines;  // the changes, then "conflict: " and each conflict
  int Status;
};

// {b} is Bravo's card as a change line names it, {B} its whole name, {new} the new record's card.
std::string filled(std::string line, const std::string& newCard) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{b}", shortCardName(BravoCard)},
                                    {"{B}", BravoCard},
                                    {"{new}", shortCardName(newCard)}}) {
    for (std::size_t at; (at = line.find(mark)) != std::string::npos;) line.replace(at, mark.size(), value);
  }
  return line;
}

const std::string Conflict =
    "conflict: record 2 (Bravo, Beth) and card DIR/{B}: phone '555 0122' in the data file, '555 0199' in the card; "
    "neither side was changed (--prefer=data or --prefer=cards settles it)";

// clang-format off
const ThreeWayCase ThreeWayCases[] = {
    {"NothingChanged",        DataSide::None,     CardSide::None,     false, Prefer::Neither, {}, 0},
    {"RecordEdited",          DataSide::Edit,     CardSide::None,     false, Prefer::Neither, {"record 2 (Bravo, Beth) \u2192 card {b}: phone"}, 0},
    {"CardEdited",            DataSide::None,     CardSide::Edit,     false, Prefer::Neither, {"card {b} \u2192 record 2 (Bravo, Beth): phone"}, 0},
    {"BothEditedAlike",       DataSide::Edit,     CardSide::EditSame, false, Prefer::Neither, {}, 0},
    {"BothEditedApart",       DataSide::Edit,     CardSide::Edit,     false, Prefer::Neither, {Conflict}, 1},
    {"RecordEditedCardOutside", DataSide::Edit,   CardSide::Outside,  false, Prefer::Neither, {"record 2 (Bravo, Beth) \u2192 card {b}: phone"}, 0},
    {"FirstSyncCardOutside",  DataSide::Edit,     CardSide::Outside,  true,  Prefer::Neither, {"conflict: record 2 (Bravo, Beth) and card DIR/{B}: phone '555 0122' in the data file, '555 0102' in the card; neither side was changed (--prefer=data or --prefer=cards settles it)"}, 1},
    {"BothEditedPreferData",  DataSide::Edit,     CardSide::Edit,     false, Prefer::Data,    {"record 2 (Bravo, Beth) \u2192 card {b}: phone (--prefer=data)"}, 0},
    {"BothEditedPreferCards", DataSide::Edit,     CardSide::Edit,     false, Prefer::Cards,   {"card {b} \u2192 record 2 (Bravo, Beth): phone (--prefer=cards)"}, 0},
    {"RecordBlanked",         DataSide::Remove,   CardSide::None,     false, Prefer::Neither, {"record 2 (Bravo, Beth) removed \u2192 card {b} removed"}, 0},
    {"CardRemoved",           DataSide::None,     CardSide::Remove,   false, Prefer::Neither, {"card {b} removed \u2192 record 2 (Bravo, Beth) blanked"}, 0},
    {"RecordEditedCardGone",  DataSide::Edit,     CardSide::Remove,   false, Prefer::Neither, {"record 2 (Bravo, Beth) changed, its card removed \u2192 card {b} made again"}, 0},
    {"CardEditedRecordGone",  DataSide::Remove,   CardSide::Edit,     false, Prefer::Neither, {"card {b} changed, its record removed \u2192 record 2 (Bravo, Beth) made again"}, 0},
    {"BothRemoved",           DataSide::Remove,   CardSide::Remove,   false, Prefer::Neither, {}, 0},
    {"NewRecord",             DataSide::New,      CardSide::None,     false, Prefer::Neither, {"record 5 (Delta, Dan) \u2192 new card {new}"}, 0},
    {"NewCardFillsTheBlank",  DataSide::None,     CardSide::New,      false, Prefer::Neither, {"card e-card.vcf \u2192 new record 3 (Echo, Eve)"}, 0},
    {"NewCardsThenTheEnd",    DataSide::None,     CardSide::TwoNew,   false, Prefer::Neither, {"card e-card.vcf \u2192 new record 3 (Echo, Eve)", "card f-card.vcf \u2192 new record 5 (Foxtrot, Fay)"}, 0},
    {"NewOnBothSides",        DataSide::New,      CardSide::New,      false, Prefer::Neither, {"record 5 (Delta, Dan) \u2192 new card {new}", "card e-card.vcf \u2192 new record 3 (Echo, Eve)"}, 0},
    {"RecordNameEdited",      DataSide::NameEdit, CardSide::None,     false, Prefer::Neither, {"record 2 (Brava, Beth) \u2192 card {b}: last_name"}, 0},
    {"CardNameEdited",        DataSide::None,     CardSide::NameEdit, false, Prefer::Neither, {"card {b} \u2192 record 2 (Bravo, Beth): last_name"}, 0},
    {"RecordMoved",           DataSide::Move,     CardSide::None,     false, Prefer::Neither, {}, 0},
    {"RecordMovedCardEdited", DataSide::Move,     CardSide::Edit,     false, Prefer::Neither, {"card {b} \u2192 record 3 (Bravo, Beth): phone"}, 0},
    {"RecordReplaced",        DataSide::Replace,  CardSide::None,     false, Prefer::Neither, {"record 2 (Bravo, Beth) removed \u2192 card {b} removed", "record 2 (Delta, Dan) \u2192 new card {new}"}, 0},
    {"RecordInserted",        DataSide::Insert,   CardSide::None,     false, Prefer::Neither, {"record 2 (Xray, Xena) \u2192 new card {new}"}, 0},
    {"NamesakeInserted",      DataSide::InsertNamesake, CardSide::None, false, Prefer::Neither, {"record 2 (Bravo, Beth) \u2192 new card {new}"}, 0},
    {"RecordMovedAndEdited",  DataSide::EditMove, CardSide::None,     false, Prefer::Neither, {"record 3 (Bravo, Beth) \u2192 card {b}: phone"}, 0},
    {"MovedEditedCardEdited", DataSide::EditMove, CardSide::Edit,     false, Prefer::Neither, {"conflict: record 3 (Bravo, Beth) and card DIR/{B}: phone '555 0122' in the data file, '555 0199' in the card; neither side was changed (--prefer=data or --prefer=cards settles it)"}, 1},
    {"InsertedAndEdited",     DataSide::EditInsert, CardSide::None,   false, Prefer::Neither, {"record 3 (Bravo, Beth) \u2192 card {b}: phone", "record 2 (Xray, Xena) \u2192 new card {new}"}, 0},
    {"NameAndPhoneEdited",    DataSide::NameAndPhone, CardSide::None, false, Prefer::Neither, {"record 2 (Bravo, Bella) \u2192 card {b}: first_name, phone"}, 0},
    {"RenamedAsItMoved",      DataSide::RenameInsert, CardSide::None, false, Prefer::Neither, {"record 3 (Bravoo, Beth) \u2192 card {b}: last_name", "record 2 (Xray, Xena) \u2192 new card {new}"}, 0},
    {"KinInsertedBeforeAnEdit", DataSide::KinInserted, CardSide::None, false, Prefer::Neither, {"record 3 (Bravo, Beth) \u2192 card {b}: phone", "record 2 (Bravo, Mary) \u2192 new card {new}"}, 0},
    {"KinInARemovedPlace",    DataSide::KinReplaces, CardSide::None,  false, Prefer::Neither, {"record 2 (Bravo, Beth) removed \u2192 card {b} removed", "record 2 (Bravo, Bob) \u2192 new card {new}"}, 0},
    {"ReplacedCardRemoved",   DataSide::Replace,  CardSide::Remove,   false, Prefer::Neither, {"record 2 (Delta, Dan) \u2192 new card {new}"}, 0},
    {"PaddingAlone",          DataSide::Padding,  CardSide::None,     false, Prefer::Neither, {}, 0},
    {"CardRenamed",           DataSide::None,     CardSide::Renamed,  false, Prefer::Neither, {}, 0},
    {"CardRenamedRecordEdited", DataSide::Edit,   CardSide::Renamed,  false, Prefer::Neither, {"record 2 (Bravo, Beth) \u2192 card renamed.vcf: phone"}, 0},
    {"InsertedCardEdited",    DataSide::Insert,   CardSide::Edit,     false, Prefer::Neither, {"card {b} \u2192 record 3 (Bravo, Beth): phone", "record 2 (Xray, Xena) \u2192 new card {new}"}, 0},
    {"FirstSyncInStep",       DataSide::None,     CardSide::None,     true,  Prefer::Neither, {}, 0},
    {"FirstSyncApart",        DataSide::Edit,     CardSide::Edit,     true,  Prefer::Neither, {Conflict}, 1},
    {"FirstSyncPreferData",   DataSide::Edit,     CardSide::Edit,     true,  Prefer::Data,    {"record 2 (Bravo, Beth) \u2192 card {b}: phone (--prefer=data)"}, 0},
    {"FirstSyncPreferCards",  DataSide::None,     CardSide::Edit,     true,  Prefer::Cards,   {"card {b} \u2192 record 2 (Bravo, Beth): phone (--prefer=cards)"}, 0},
    {"FirstSyncNewOnBoth",    DataSide::New,      CardSide::New,      true,  Prefer::Neither, {"record 5 (Delta, Dan) \u2192 new card {new}", "card e-card.vcf \u2192 new record 3 (Echo, Eve)"}, 0},
};
// clang-format on

class ThreeWay : public testing::TestWithParam<ThreeWayCase> {};

std::vector<std::string> linesOf(const SyncPlan& plan) {
  TextDecoder decoder = *newTextDecoder("CP437");
  SyncWords words{Layout, decoder, "DIR"};
  std::vector<std::string> lines;
  for (const SyncChange& change : plan.Changes) lines.push_back(changeLine(words, change));
  for (const SyncConflict& conflict : plan.Conflicts) lines.push_back("conflict: " + conflictText(words, conflict));
  closeTextDecoder(decoder);
  return lines;
}

// Each row: the change on each side, the lines of the plan and the exit status; then the plan
// carried out, after which a second sync has nothing to change (a conflict stays as it was).
TEST_P(ThreeWay, PlansEachSideAndThenIsQuiet) {
  const ThreeWayCase& c = GetParam();
  World world = inStep();
  change(world, c.Data);
  change(world, c.Cards);
  if (c.FirstSync) world.Status.reset();
  const bool inserted =
      c.Data == DataSide::Insert || c.Data == DataSide::EditInsert || c.Data == DataSide::RenameInsert;
  const std::string newCard = cardNameOf(c.Data == DataSide::KinInserted      ? uidOf(BravoKin)
                                         : c.Data == DataSide::KinReplaces    ? uidOf({"Bravo", "Bob", ""})
                                         : inserted                           ? uidOf(Xray)
                                         : c.Data == DataSide::InsertNamesake ? uidOf(Bravo, 1)
                                                                              : uidOf(Delta));
  std::vector<std::string> expected;
  for (const std::string& line : c.Lines) expected.push_back(filled(line, newCard));

  const SyncPlan first = plan(world, c.Preferred);
  EXPECT_EQ(linesOf(first), expected);
  EXPECT_FALSE(first.TooManyRecords);
  EXPECT_EQ(syncStatus(tallyOf(first, 0)), c.Status);

  apply(world, first);
  const SyncPlan second = plan(world);
  std::vector<std::string> conflicts;
  for (const std::string& line : expected) {
    if (line.starts_with("conflict: ")) conflicts.push_back(line);
  }
  EXPECT_EQ(linesOf(second), conflicts) << "the sync after it";
  // A card removed where its record was removed, and every record kept in its place but the new.
  for (const Card& card : world.Cards) EXPECT_FALSE(card.Record.empty()) << card.Name;
}

INSTANTIATE_TEST_SUITE_P(SyncPlan, ThreeWay, testing::ValuesIn(ThreeWayCases),
                         [](const testing::TestParamInfo<ThreeWayCase>& info) { return info.param.Name; });

// The status after a sync holds every contact that both sides keep, at its record's number now.
TEST(SyncPlan, TheStatusFollowsAMovedRecord) {
  World world = inStep();
  change(world, DataSide::Insert);
  const SyncPlan planned = plan(world);
  std::vector<std::int32_t> numbers;
  for (const StatusContact& contact : planned.After.Contacts) numbers.push_back(contact.RecordNumber);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3, 5}));
}

// A card that cannot be read is neither paired nor made a record, and its contact's record is not
// taken for a new one: the others still sync.
TEST(SyncPlan, AMalformedCardIsLeftAlone) {
  World world = inStep();
  change(world, DataSide::Edit);
  std::vector<SyncCard> cards = syncCards(world);
  for (SyncCard& card : cards) {
    if (card.Name == BravoCard) card = SyncCard{card.Name, "", sha1("BEGIN:VCARD"), "", true};
  }
  cards.push_back({"bad-new.vcf", "", sha1("x"), "", true});
  putRecord(world, 1, recordOf({"Alpha", "Ann", "555 0111"}));
  const SyncPlan planned = checkedPlan(world.Records, cards, world.Status, Prefer::Neither);
  ASSERT_EQ(planned.Changes.size(), 1u);
  EXPECT_EQ(planned.Changes[0].Kind, ChangeKind::RecordToCard);
  EXPECT_EQ(planned.Changes[0].Record, 1);
  EXPECT_TRUE(planned.Conflicts.empty());
}

// A card's name is whatever a file of DIR is called: its controls are shown as escapes.
TEST(SyncPlan, ACardNameCannotDriveTheTerminal) {
  World world = inStep();
  world.Cards.push_back({"\x1b[2J\xff.vcf", "", "x", recordOf(Echo)});
  EXPECT_EQ(linesOf(plan(world)), std::vector<std::string>{"card \\x1b[2J\uFFFD.vcf \u2192 new record 3 (Echo, Eve)"});
}

// 32,767 records a data file counts: a sync that would need one more changes nothing.
TEST(SyncPlan, MoreRecordsThanTheCounterCountsAreRefused) {
  for (const std::int32_t records : {32766, 32767}) {
    World world;
    for (std::int32_t n = 1; n <= records; ++n) {
      world.Records.push_back({n, recordOf({"Name" + std::to_string(n), "Some", ""})});
    }
    std::vector<SyncCard> cards{{"e-card.vcf", "urn:uuid:e", sha1("e"), recordOf(Echo), false}};
    const SyncPlan planned = checkedPlan(world.Records, cards, std::nullopt, Prefer::Neither);
    EXPECT_EQ(planned.TooManyRecords, records == 32767) << records;
    if (records == 32767) {
      EXPECT_TRUE(planned.Changes.empty());
      EXPECT_TRUE(planned.After.Contacts.empty());
      EXPECT_EQ(planned.RecordsNeeded, 32768);
    } else {
      EXPECT_EQ(planned.Changes.back().Record, 32767);
    }
  }
}

// Two contacts of the same bytes, one of them edited: the bytes that the status knows are still in
// the data file, but only one contact is paired by them; the other's card is read, to tell it by
// its names at its number and name the field that changed.
TEST(SyncPlan, TwinsApartByOneEdit) {
  World world;
  putRecord(world, 1, recordOf(Alpha));
  putRecord(world, 2, recordOf(Bravo));
  putRecord(world, 3, recordOf(Bravo));
  apply(world, plan(world));
  for (const std::int32_t edited : {2, 3}) {
    World changed = world;
    putRecord(changed, edited, recordOf({"Bravo", "Beth", "555 0122"}));
    const std::string card = cardNameOf(uidOf(Bravo, edited - 2));
    EXPECT_EQ(linesOf(plan(changed)),
              std::vector<std::string>{"record " + std::to_string(edited) + " (Bravo, Beth) \u2192 card " +
                                       shortCardName(card) + ": phone"});
  }
}

// A sync killed after it wrote both sides, or the data file alone, and before its status: the
// next sync, with the status of the one before, makes nothing again that one side already got. A
// new record and a new card are each paired with what the killed sync made of them, and the new
// card's record, put where a removed contact stood, is not taken for that contact.
TEST(SyncPlan, AKilledSyncsWorkIsNotDoneTwice) {
  for (const bool cardsWritten : {true, false}) {
    SCOPED_TRACE(cardsWritten ? "both sides written" : "the data file alone");
    World world = inStep();
    change(world, DataSide::Remove);
    change(world, DataSide::New);
    change(world, CardSide::New);
    const std::optional<VdirStatus> before = world.Status;
    const SyncPlan first = plan(world);
    const std::string removal = filled("record 2 (Bravo, Beth) removed \u2192 card {b} removed", "");
    const std::string newCard = filled("record 5 (Delta, Dan) \u2192 new card {new}", cardNameOf(uidOf(Delta)));
    ASSERT_EQ(linesOf(first),
              (std::vector<std::string>{removal, newCard, "card e-card.vcf \u2192 new record 2 (Echo, Eve)"}));
    SyncPlan done = first;
    // The status the writers would make is not written: the one before stays.
    done.CardHashPending.clear();
    if (!cardsWritten) std::erase_if(done.Changes, [](const SyncChange& c) { return !changesRecord(c.Kind); });
    apply(world, done);
    world.Status = before;
    const std::vector<std::string> left = linesOf(plan(world));
    if (cardsWritten) {
      EXPECT_EQ(left, std::vector<std::string>{});
    } else {
      EXPECT_EQ(left, (std::vector<std::string>{removal, newCard}));
    }
  }
}

// A sync killed after the data file, where a card changed and its record was replaced by another
// contact: the record made again from the card stands in another blank record, which the status
// does not know. The next sync takes it for the card's, and makes it neither a third time nor a
// card of its own.
TEST(SyncPlan, ARecordMadeAgainElsewhereByAKilledSyncIsItsCards) {
  World world = inStep();
  change(world, DataSide::Replace);
  change(world, CardSide::Edit);
  const std::optional<VdirStatus> before = world.Status;
  SyncPlan done = plan(world);
  const std::string newCard = filled("record 2 (Delta, Dan) \u2192 new card {new}", cardNameOf(uidOf(Delta)));
  ASSERT_EQ(linesOf(done),
            (std::vector<std::string>{
                filled("card {b} changed, its record removed \u2192 record 3 (Bravo, Beth) made again", ""), newCard}));
  done.CardHashPending.clear();
  std::erase_if(done.Changes, [](const SyncChange& c) { return !changesRecord(c.Kind); });
  apply(world, done);
  world.Status = before;
  EXPECT_EQ(linesOf(plan(world)), std::vector<std::string>{newCard});
}

// Two contacts of the same names, and the first removed while the second moved with its phone
// edited: the moved record is the contact whose card it matches best, and the first's card goes.
TEST(SyncPlan, OfTwoContactsOfTheSameNamesTheMovedRecordKeepsItsOwnCard) {
  std::string second = recordOf({"Bravo", "Beth", "555 0177"});
  std::size_t notesAt = 0;
  for (std::size_t i = 0; NewRecordFieldNames[i] != std::string_view("notes"); ++i) {
    notesAt += static_cast<std::size_t>(NewRecordWidths[i]);
  }
  second.replace(notesAt, 6, "second");
  World world;
  putRecord(world, 1, recordOf(Bravo));
  putRecord(world, 2, second);
  putRecord(world, 3, recordOf(Charlie));
  apply(world, plan(world));
  const std::string first = shortCardName(cardNameOf(uidOf(Bravo))), other = shortCardName(cardNameOf(uidOf(Bravo, 1)));
  putRecord(world, 1, std::string(NewRecordLength, ' '));
  putRecord(world, 2, std::string(NewRecordLength, ' '));
  second.replace(second.find("555 0177"), 8, "555 0188");
  putRecord(world, 4, second);
  EXPECT_EQ(linesOf(plan(world)),
            (std::vector<std::string>{"record 1 (Bravo, Beth) removed \u2192 card " + first + " removed",
                                      "record 4 (Bravo, Beth) \u2192 card " + other + ": phone"}));
}

// A first sync killed after it wrote the data file leaves a card of the address book's own UID
// and the record made of it, which no UID pairs: the next first sync takes them for one contact.
TEST(SyncPlan, AKilledFirstSyncsRecordIsItsCards) {
  World world;
  putRecord(world, 1, recordOf(Alpha));
  world.Cards.push_back({"phone-card.vcf", "urn:uuid:p", "p", recordOf(Echo)});
  SyncPlan done = plan(world);
  ASSERT_EQ(linesOf(done).size(), 2u);
  std::erase_if(done.Changes, [](const SyncChange& c) { return !changesRecord(c.Kind); });
  done.CardHashPending.clear();
  apply(world, done);
  world.Status.reset();
  EXPECT_EQ(linesOf(plan(world)), std::vector<std::string>{"record 1 (Alpha, Ann) \u2192 new card " +
                                                           shortCardName(cardNameOf(uidOf(Alpha)))});
}

// A card that cannot be read keeps its contact, at the number its record had, while a new card's
// record takes that number: an edit of the new record is the new card's, and no card is removed.
TEST(SyncPlan, ACardThatCannotBeReadLeavesItsNumberToANewRecord) {
  World world = inStep();
  auto planned = [&world] {
    std::vector<SyncCard> cards = syncCards(world);
    for (SyncCard& card : cards) {
      if (card.Name == BravoCard) card = SyncCard{card.Name, "", sha1("two cards"), "", true};
    }
    return planSync(Layout, world.Records, cards, world.Status, Prefer::Neither, "test.dat");
  };
  putRecord(world, 2, std::string(NewRecordLength, ' '));
  apply(world, planned());
  world.Cards.push_back({"e-card.vcf", "urn:uuid:e", "e", recordOf(Echo)});
  SyncPlan made = planned();
  ASSERT_EQ(linesOf(made), std::vector<std::string>{"card e-card.vcf \u2192 new record 2 (Echo, Eve)"});
  apply(world, made);
  putRecord(world, 2, recordOf({"Echo", "Eve", "555 0177"}));
  EXPECT_EQ(linesOf(planned()), std::vector<std::string>{"record 2 (Echo, Eve) \u2192 card e-card.vcf: phone"});
}

// A card of the UID of another card (an address book's renamed copy that marmot-show wrote again
// under its own name) is one contact's card twice: it makes no record, and is left as it is.
TEST(SyncPlan, ACardOfAnotherCardsUidMakesNoRecord) {
  World world = inStep();
  const Card bravo = *cardNamed(world, BravoCard);
  world.Cards.push_back({"renamed.vcf", bravo.Uid, bravo.Text, bravo.Record});
  const SyncPlan planned = plan(world);
  EXPECT_EQ(linesOf(planned), std::vector<std::string>{});
  ASSERT_EQ(planned.SameUid.size(), 1u);
  const std::vector<SyncCard> cards = syncCards(world);
  EXPECT_EQ(cards[planned.SameUid[0].first].Name, "renamed.vcf");
  EXPECT_EQ(cards[planned.SameUid[0].second].Name, BravoCard);
}

// A record of no names is told from another by its other fields alone: at its number it stays its
// contact while at most one of them changed, and a record of other phone and notes in its place is
// a new contact, which takes no card of the one removed.
TEST(SyncPlan, RecordsOfNoNamesAreToldApartByTheirOtherFields) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "another in its place" : "its phone edited");
    World world;
    putRecord(world, 1, recordOf(Alpha));
    putRecord(world, 2, withNotes(recordOf({"", "", "555 0101"}), "acme"));
    apply(world, plan(world));
    putRecord(world, 2,
              replaced ? withNotes(recordOf({"", "", "555 9999"}), "plumber")
                       : withNotes(recordOf({"", "", "555 0111"}), "acme"));
    std::vector<ChangeKind> kinds;
    for (const SyncChange& change : plan(world).Changes) kinds.push_back(change.Kind);
    const std::vector<ChangeKind> expected = replaced
                                                 ? std::vector<ChangeKind>{ChangeKind::RemoveCard, ChangeKind::NewCard}
                                                 : std::vector<ChangeKind>{ChangeKind::RecordToCard};
    EXPECT_EQ(kinds, expected);
  }
}

}  // namespace
