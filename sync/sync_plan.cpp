#include "sync_plan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "contact_fields.h"
#include "record_layout.h"

namespace {

constexpr std::string_view UrnPrefix = "urn:uuid:";
constexpr std::size_t None = static_cast<std::size_t>(-1);

// A digest's first bytes are as good a hash as any.
struct DigestHash {
  std::size_t operator()(const Sha1Digest& digest) const noexcept {
    std::size_t hash;
    std::memcpy(&hash, digest.data(), sizeof hash);
    return hash;
  }
};

// The contacts of each key in the status's order, without a list for each: the first of the key,
// and after each contact the next of its key (None after the last).
template <typename Key, typename Hash = std::hash<Key>>
struct ContactsByKey {
  std::unordered_map<Key, std::size_t, Hash> First;
  std::vector<std::size_t> Next;
};

// The contact put before those of its key; contacts put last to first keep the status's order.
template <typename Key, typename Hash>
void putBefore(ContactsByKey<Key, Hash>& byKey, const Key& key, std::size_t c) {
  auto [at, fresh] = byKey.First.try_emplace(key, c);
  if (!fresh) {
    byKey.Next[c] = at->second;
    at->second = c;
  }
}

ContactsByKey<Sha1Digest, DigestHash> contactsByRecordHash(const std::vector<StatusContact>& contacts) {
  ContactsByKey<Sha1Digest, DigestHash> byHash;
  byHash.First.reserve(contacts.size());
  byHash.Next.assign(contacts.size(), None);
  for (std::size_t c = contacts.size(); c-- > 0;) putBefore(byHash, contacts[c].RecordHash, c);
  return byHash;
}

// Views of the status's card names, which outlive the plan.
ContactsByKey<std::string_view> contactsByCardName(const std::vector<StatusContact>& contacts) {
  ContactsByKey<std::string_view> byName;
  byName.First.reserve(contacts.size());
  byName.Next.assign(contacts.size(), None);
  for (std::size_t c = contacts.size(); c-- > 0;) putBefore(byName, std::string_view(contacts[c].CardName), c);
  return byName;
}

// A record as the plan sees it: blank or a contact, its hash and the UID that marmot-show gives it.
struct RecordFacts {
  bool Blank = true;
  Sha1Digest Hash{};
  std::string Uid;
  std::string Names;         // the text of its names, of which the UID is made
  std::int64_t Earlier = 0;  // contacts of the same names before it
};

std::array<std::string_view, UidNameFields> namesOf(const SyncLayout& layout, std::string_view record) {
  std::array<std::string_view, UidNameFields> names;
  std::size_t offset = 0;
  for (std::size_t c = 0; c < UidNameFields; ++c) {
    auto width = static_cast<std::size_t>(layout.Widths[c]);
    names[c] = withoutPadding(record.substr(offset, width));
    offset += width;
  }
  return names;
}

// Each record's hash, and whether it is blank.
std::vector<RecordFacts> hashesOf(const std::vector<SyncRecord>& records) {
  std::vector<RecordFacts> facts(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    facts[i].Hash = sha1(records[i].Bytes);
    facts[i].Blank = isAllPadding(records[i].Bytes);
  }
  return facts;
}

std::vector<RecordFacts> factsOf(const SyncLayout& layout, const std::vector<SyncRecord>& records) {
  std::vector<RecordFacts> facts = hashesOf(records);
  NameCounts counts;
  std::string storage;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string& bytes = records[i].Bytes;
    if (facts[i].Blank) continue;
    std::string_view text = namesText(namesOf(layout, bytes), storage);
    facts[i].Names = text;
    facts[i].Earlier = countEarlierNames(counts, text);
    appendContactUid(facts[i].Uid, text, facts[i].Earlier);
  }
  return facts;
}

// Whether the family or the given name of one record, not empty, is the other's.
bool familyOrGivenStays(const std::array<std::string_view, UidNameFields>& names,
                        const std::array<std::string_view, UidNameFields>& cardNames) {
  return (!names[0].empty() && names[0] == cardNames[0]) || (!names[1].empty() && names[1] == cardNames[1]);
}

// Whether a record at a contact's number is still that contact: its names are those of the
// contact's card, or only its names changed (every other field as the card has it). Loosely, also
// where its family or its given name stays and at most one other field changed with the names (a
// given name corrected with the phone beside it); a new contact put in a removed one's place
// differs in more.
bool sameContact(const SyncLayout& layout, const std::string& record, const std::string& cardRecord, bool loosely) {
  const auto names = namesOf(layout, record), cardNames = namesOf(layout, cardRecord);
  const bool nameless = std::all_of(names.begin(), names.end(), [](std::string_view name) { return name.empty(); });
  if (names == cardNames && !nameless) return true;
  std::size_t others = 0;
  for (const std::string& field : differingFields(layout, record, cardRecord)) {
    if (std::find(layout.Names.begin(), layout.Names.begin() + UidNameFields, field) ==
        layout.Names.begin() + UidNameFields) {
      ++others;
    }
  }
  if (others == 0) return true;
  // Records of no names are told apart by their other fields alone.
  const bool nameStays = familyOrGivenStays(names, cardNames) || (nameless && names == cardNames);
  return loosely && nameStays && others == 1;
}

struct Planner {
  const SyncLayout& Layout;
  const std::vector<SyncRecord>& Records;
  const std::vector<SyncCard>& Cards;
  Prefer Preferred;
  std::vector<RecordFacts> Facts;
  std::vector<bool> RecordPaired;
  std::vector<bool> CardPaired;
  SyncPlan Plan;
};

void keepContact(Planner& planner, StatusContact contact, bool cardPending) {
  if (cardPending) {
    contact.CardHash = {};
    planner.Plan.CardHashPending.push_back(planner.Plan.After.Contacts.size());
  }
  planner.Plan.After.Contacts.push_back(std::move(contact));
}

SyncChange changeOf(Planner& planner, ChangeKind kind, std::size_t record, std::size_t card) {
  SyncChange change;
  change.Kind = kind;
  change.Was = record != None ? planner.Records[record].Bytes : planner.Cards[card].Record;
  if (record != None) {
    change.Record = planner.Records[record].Number;
    change.Bytes = planner.Records[record].Bytes;
  }
  if (card != None) {
    change.Card = planner.Cards[card].Name;
    change.Uid = planner.Cards[card].Uid;
    change.FromCard = card;
  }
  if (record != None && card != None) {
    change.Fields = differingFields(planner.Layout, planner.Records[record].Bytes, planner.Cards[card].Record);
  }
  return change;
}

void inStep(Planner& planner, std::size_t record, std::size_t card);

// The record updated from the card, and the status of both. A card changed only in what no field
// holds (an EMAIL, a photo) changes no record: the contact is in step, the card's new hash known.
void cardToRecord(Planner& planner, std::size_t record, std::size_t card, bool settled) {
  if (differingFields(planner.Layout, planner.Records[record].Bytes, planner.Cards[card].Record).empty()) {
    return inStep(planner, record, card);
  }
  SyncChange change = changeOf(planner, ChangeKind::CardToRecord, record, card);
  change.Bytes = planner.Cards[card].Record;
  change.Settled = settled;
  planner.Plan.Changes.push_back(std::move(change));
  const SyncCard& read = planner.Cards[card];
  keepContact(planner, {read.Uid, read.Name, read.Hash, planner.Records[record].Number, sha1(read.Record)}, false);
}

void recordToCard(Planner& planner, std::size_t record, std::size_t card, bool settled) {
  SyncChange change = changeOf(planner, ChangeKind::RecordToCard, record, card);
  change.Settled = settled;
  planner.Plan.Changes.push_back(std::move(change));
  const SyncCard& read = planner.Cards[card];
  keepContact(planner, {read.Uid, read.Name, {}, planner.Records[record].Number, planner.Facts[record].Hash}, true);
}

void inStep(Planner& planner, std::size_t record, std::size_t card) {
  const SyncCard& read = planner.Cards[card];
  keepContact(planner, {read.Uid, read.Name, read.Hash, planner.Records[record].Number, planner.Facts[record].Hash},
              false);
}

// A contact changed on both sides: nothing where the card gives the record as it stands; the
// record's change where the card changed only in what no field holds (an EMAIL added beside a
// record's new notes); else the side preferred wins, or it is a conflict and the status stays as
// it was.
void bothChanged(Planner& planner, std::size_t record, std::size_t card, const StatusContact* before) {
  // Padding is padding, blanks or zero bytes: only a field's own bytes tell a change.
  if (differingFields(planner.Layout, planner.Records[record].Bytes, planner.Cards[card].Record).empty()) {
    return inStep(planner, record, card);
  }
  if (before != nullptr && sha1(planner.Cards[card].Record) == before->RecordHash) {
    return recordToCard(planner, record, card, false);
  }
  if (planner.Preferred == Prefer::Data) return recordToCard(planner, record, card, true);
  if (planner.Preferred == Prefer::Cards) return cardToRecord(planner, record, card, true);
  planner.Plan.Conflicts.push_back({planner.Records[record].Number, planner.Cards[card].Name,
                                    planner.Records[record].Bytes, planner.Cards[card].Record});
  // The status stays as it was; at a first sync it knows neither side, so the next sync finds
  // both changed and the same conflict.
  StatusContact kept =
      before != nullptr ? *before : StatusContact{planner.Cards[card].Uid, planner.Cards[card].Name, {}, 0, {}};
  kept.RecordNumber = planner.Records[record].Number;
  keepContact(planner, kept, false);
}

void firstSync(Planner& planner) {
  std::unordered_map<std::string, std::size_t> cardOfUid;
  for (std::size_t k = 0; k < planner.Cards.size(); ++k) {
    if (!planner.Cards[k].Malformed && !planner.Cards[k].Uid.empty() && !planner.CardPaired[k]) {
      cardOfUid.emplace(planner.Cards[k].Uid, k);
    }
  }
  for (std::size_t r = 0; r < planner.Records.size(); ++r) {
    if (planner.Facts[r].Blank || planner.RecordPaired[r]) continue;
    auto found = cardOfUid.find(planner.Facts[r].Uid);
    if (found == cardOfUid.end() || planner.CardPaired[found->second]) continue;
    planner.RecordPaired[r] = planner.CardPaired[found->second] = true;
    bothChanged(planner, r, found->second, nullptr);
  }
}

// A sync killed after it wrote one side and before its status leaves a contact on both sides
// that the status does not know: a record in no pair and a card in no pair that are one contact,
// by UID as at a first sync, or by the very record that the card gives, are paired rather than
// each made again on the other side.
void pairLeftovers(Planner& planner) {
  firstSync(planner);
  std::unordered_map<std::string, std::size_t> cardOfRecord;
  for (std::size_t k = 0; k < planner.Cards.size(); ++k) {
    if (!planner.Cards[k].Malformed && !planner.CardPaired[k]) cardOfRecord.emplace(planner.Cards[k].Record, k);
  }
  for (std::size_t r = 0; r < planner.Records.size(); ++r) {
    if (planner.Facts[r].Blank || planner.RecordPaired[r]) continue;
    auto found = cardOfRecord.find(planner.Records[r].Bytes);
    if (found == cardOfRecord.end() || planner.CardPaired[found->second]) continue;
    planner.RecordPaired[r] = planner.CardPaired[found->second] = true;
    inStep(planner, r, found->second);
  }
}

// The part of a record after its names.
std::string_view afterNames(const SyncLayout& layout, std::string_view record) {
  std::size_t offset = 0;
  for (std::size_t c = 0; c < UidNameFields; ++c) offset += static_cast<std::size_t>(layout.Widths[c]);
  return record.substr(std::min(offset, record.size()));
}

// A record both moved and edited (the old program moved it, or inserted records before it, and
// one of its fields changed) holds neither the bytes nor the number the status knew. It is still
// the contact whose card it matches: the very record that the card gives (a record that a killed
// sync made again from its card, in another blank record); else the card's names, and of several
// contacts of those names the one whose card differs from it in the fewest fields; else, where
// only a name changed as it moved, every other field and its family or given name. Taken for a
// removed contact and a new one, it would lose its card and what the card holds beyond the fields.
enum class By { Bytes, Names, Rest };

void pairMovedAndEdited(Planner& planner, const std::vector<StatusContact>& contacts,
                        std::vector<std::size_t>& recordOf, const std::vector<std::size_t>& cardOf,
                        std::initializer_list<By> passes) {
  // Of many contacts of one key, this many are compared; the others wait in the status's order.
  constexpr std::size_t MostCompared = 64;
  std::unordered_map<std::string, std::vector<std::size_t>> byBytes, byNames, byRest;
  std::string storage;
  // Each key's contacts from the last to the first, so that the first still waiting is at the back.
  for (std::size_t c = contacts.size(); c-- > 0;) {
    const std::size_t k = cardOf[c];
    if (recordOf[c] != None || k == None || planner.Cards[k].Malformed) continue;
    const std::string& reading = planner.Cards[k].Record;
    if (isAllPadding(reading)) continue;
    byBytes[reading].push_back(c);
    const auto names = namesOf(planner.Layout, reading);
    if (std::any_of(names.begin(), names.end(), [](std::string_view name) { return !name.empty(); })) {
      byNames[std::string(namesText(names, storage))].push_back(c);
    }
    const std::string_view rest = afterNames(planner.Layout, reading);
    if (!isAllPadding(rest)) byRest[std::string(rest)].push_back(c);
  }
  if (byBytes.empty()) return;
  for (const By by : passes) {
    auto& waiting = by == By::Bytes ? byBytes : by == By::Names ? byNames : byRest;
    for (std::size_t r = 0; r < planner.Records.size(); ++r) {
      if (planner.Facts[r].Blank || planner.RecordPaired[r]) continue;
      const std::string& bytes = planner.Records[r].Bytes;
      auto found = waiting.find(by == By::Bytes   ? bytes
                                : by == By::Names ? planner.Facts[r].Names
                                                  : std::string(afterNames(planner.Layout, bytes)));
      if (found == waiting.end()) continue;
      std::vector<std::size_t>& candidates = found->second;
      while (!candidates.empty() && recordOf[candidates.back()] != None) candidates.pop_back();
      std::size_t chosen = None, fewest = SIZE_MAX, compared = 0;
      const std::size_t last = candidates.size() - std::min(candidates.size(), 4 * MostCompared);
      for (std::size_t i = candidates.size(); i-- > last && compared < MostCompared;) {
        if (recordOf[candidates[i]] != None) continue;
        ++compared;
        const std::string& reading = planner.Cards[cardOf[candidates[i]]].Record;
        if (by == By::Rest) {
          const auto names = namesOf(planner.Layout, bytes), cardNames = namesOf(planner.Layout, reading);
          if (!familyOrGivenStays(names, cardNames)) continue;
        }
        const std::size_t differing = by == By::Names ? differingFields(planner.Layout, bytes, reading).size() : 0;
        if (differing < fewest) {
          fewest = differing;
          chosen = candidates[i];
        }
      }
      if (chosen == None) continue;
      recordOf[chosen] = r;
      planner.RecordPaired[r] = true;
    }
  }
}

// A record is the contact whose bytes it holds, wherever it stands: the one at its own number
// first, where several contacts held the same bytes. The record of each contact, or None.
std::vector<std::size_t> recordsByBytes(const std::vector<StatusContact>& contacts,
                                        const std::vector<SyncRecord>& records, const std::vector<RecordFacts>& facts) {
  const auto byHash = contactsByRecordHash(contacts);
  std::vector<std::size_t> recordOf(contacts.size(), None);
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (facts[r].Blank) continue;
    auto found = byHash.First.find(facts[r].Hash);
    if (found == byHash.First.end()) continue;
    std::size_t chosen = None;
    for (std::size_t c = found->second; c != None; c = byHash.Next[c]) {
      if (recordOf[c] != None) continue;
      if (chosen == None || contacts[c].RecordNumber == records[r].Number) chosen = c;
    }
    if (chosen != None) recordOf[chosen] = r;
  }
  return recordOf;
}

void laterSync(Planner& planner, const VdirStatus& status) {
  const std::vector<StatusContact>& contacts = status.Contacts;
  std::vector<std::size_t> recordOf = recordsByBytes(contacts, planner.Records, planner.Facts);
  std::vector<std::size_t> cardOf(contacts.size(), None);
  for (std::size_t r : recordOf) {
    if (r != None) planner.RecordPaired[r] = true;
  }
  // A card is the first contact of its name and UID. A card that cannot be read has no UID to go
  // by: its name alone keeps its contact from being taken for removed.
  const auto byName = contactsByCardName(contacts);
  for (std::size_t k = 0; k < planner.Cards.size(); ++k) {
    std::size_t contact = None;
    auto found = byName.First.find(planner.Cards[k].Name);
    if (found != byName.First.end()) {
      contact = found->second;
      if (!planner.Cards[k].Malformed) {
        while (contact != None && contacts[contact].Uid != planner.Cards[k].Uid) contact = byName.Next[contact];
      }
    }
    if (contact == None || cardOf[contact] != None) continue;
    cardOf[contact] = k;
    planner.CardPaired[k] = true;
  }
  // A card that an address book renamed keeps its UID: it is still the contact of that UID whose
  // card is found under no name.
  std::unordered_map<std::string, std::size_t> byUid;
  for (std::size_t c = 0; c < contacts.size(); ++c) {
    if (cardOf[c] == None && !contacts[c].Uid.empty()) byUid.emplace(contacts[c].Uid, c);
  }
  for (std::size_t k = 0; k < planner.Cards.size() && !byUid.empty(); ++k) {
    if (planner.CardPaired[k] || planner.Cards[k].Malformed || planner.Cards[k].Uid.empty()) continue;
    auto found = byUid.find(planner.Cards[k].Uid);
    if (found == byUid.end()) continue;
    cardOf[found->second] = k;
    planner.CardPaired[k] = true;
    byUid.erase(found);
  }
  // Of two contacts at one number (a card that cannot be read keeps its contact's number while a
  // new record takes it), the one whose card can be read.
  auto unread = [&](std::size_t c) { return cardOf[c] != None && planner.Cards[cardOf[c]].Malformed; };
  std::unordered_map<std::int32_t, std::size_t> byNumber;
  for (std::size_t c = 0; c < contacts.size(); ++c) {
    auto [at, placed] = byNumber.emplace(contacts[c].RecordNumber, c);
    if (!placed && unread(at->second) && !unread(c)) at->second = c;
  }
  // Before a contact is taken by its number alone (where its card is gone, no names tell it),
  // what a killed sync left on both sides.
  pairLeftovers(planner);
  // Else the contact that stood at its number, where its names are still the contact's: by its
  // card's names, or, where its card is gone, by the UID that marmot-show makes of them. A card
  // that cannot be read tells nothing against it.
  auto byNumberAlone = [&](bool loosely) {
    for (std::size_t r = 0; r < planner.Records.size(); ++r) {
      if (planner.Facts[r].Blank || planner.RecordPaired[r]) continue;
      auto found = byNumber.find(planner.Records[r].Number);
      if (found == byNumber.end() || recordOf[found->second] != None) continue;
      const std::size_t card = cardOf[found->second];
      if (card == None && contacts[found->second].Uid != planner.Facts[r].Uid) continue;
      if (card != None && !planner.Cards[card].Malformed &&
          !sameContact(planner.Layout, planner.Records[r].Bytes, planner.Cards[card].Record, loosely)) {
        continue;
      }
      recordOf[found->second] = r;
      planner.RecordPaired[r] = true;
    }
  };
  // The closest pairings first, the card's very names before a number: a record inserted before
  // an edited one (a family member of the same phone) would else take the edited one's card.
  pairMovedAndEdited(planner, contacts, recordOf, cardOf, {By::Bytes, By::Names});
  byNumberAlone(false);
  byNumberAlone(true);
  pairMovedAndEdited(planner, contacts, recordOf, cardOf, {By::Rest});

  for (std::size_t c = 0; c < contacts.size(); ++c) {
    const std::size_t r = recordOf[c], k = cardOf[c];
    // A card that cannot be read is left as it is, and so is what the status knew of it.
    if (k != None && planner.Cards[k].Malformed) {
      StatusContact kept = contacts[c];
      if (r != None) kept.RecordNumber = planner.Records[r].Number;
      keepContact(planner, kept, false);
      continue;
    }
    const bool recordChanged = r != None && planner.Facts[r].Hash != contacts[c].RecordHash;
    const bool cardChanged = k != None && planner.Cards[k].Hash != contacts[c].CardHash;
    if (r != None && k != None) {
      if (recordChanged && cardChanged) {
        bothChanged(planner, r, k, &contacts[c]);
      } else if (recordChanged) {
        // A record changed in its padding alone (blanks for zero bytes) gives the card nothing.
        if (differingFields(planner.Layout, planner.Records[r].Bytes, planner.Cards[k].Record).empty()) {
          inStep(planner, r, k);
        } else {
          recordToCard(planner, r, k, false);
        }
      } else if (cardChanged) {
        cardToRecord(planner, r, k, false);
      } else {
        inStep(planner, r, k);
      }
    } else if (r != None) {
      // The card was removed: so is the record, unless it changed, when the card comes back.
      if (recordChanged) {
        SyncChange change = changeOf(planner, ChangeKind::CardBack, r, None);
        change.Card = contacts[c].CardName;
        change.Uid = contacts[c].Uid;
        planner.Plan.Changes.push_back(std::move(change));
        keepContact(planner,
                    {contacts[c].Uid, contacts[c].CardName, {}, planner.Records[r].Number, planner.Facts[r].Hash},
                    true);
      } else {
        SyncChange change = changeOf(planner, ChangeKind::BlankRecord, r, None);
        change.Card = contacts[c].CardName;
        change.Uid = contacts[c].Uid;
        change.Bytes.assign(planner.Layout.Length, ' ');
        planner.Plan.Changes.push_back(std::move(change));
      }
    } else if (k != None) {
      // The record was blanked or removed: so is the card, unless it changed, when the record
      // comes back (numbered with the new records).
      if (cardChanged) {
        SyncChange change = changeOf(planner, ChangeKind::RecordBack, None, k);
        change.Bytes = planner.Cards[k].Record;
        planner.Plan.Changes.push_back(std::move(change));
      } else {
        SyncChange change = changeOf(planner, ChangeKind::RemoveCard, None, k);
        change.Record = contacts[c].RecordNumber;
        planner.Plan.Changes.push_back(std::move(change));
      }
    }
  }
}

}  // namespace

KnownContacts knownContacts(const std::vector<SyncRecord>& records, const std::optional<VdirStatus>& status) {
  KnownContacts known;
  if (!status) return known;
  const std::vector<StatusContact>& contacts = status->Contacts;
  const std::vector<std::size_t> recordOf = recordsByBytes(contacts, records, hashesOf(records));
  known.RecordKept.resize(contacts.size());
  known.ByName.reserve(contacts.size());
  for (std::size_t c = 0; c < contacts.size(); ++c) {
    known.RecordKept[c] = recordOf[c] != None;
    known.ByName.emplace(contacts[c].CardName, c);
  }
  return known;
}

std::optional<std::size_t> contactNamed(const KnownContacts& known, std::string_view name) {
  auto found = known.ByName.find(name);
  if (found == known.ByName.end()) return std::nullopt;
  return found->second;
}

std::optional<std::size_t> knownContactOf(const KnownContacts& known, const std::optional<VdirStatus>& status,
                                          std::optional<std::size_t> named, const Sha1Digest& hash) {
  if (!status || !named) return std::nullopt;
  if (!known.RecordKept[*named] || status->Contacts[*named].CardHash != hash) return std::nullopt;
  return named;
}

std::vector<std::string> differingFields(const SyncLayout& layout, const std::string& a, const std::string& b) {
  std::vector<std::string> fields;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < layout.Widths.size(); ++i) {
    auto width = static_cast<std::size_t>(layout.Widths[i]);
    if (withoutPadding(std::string_view(a).substr(std::min(offset, a.size()), width)) !=
        withoutPadding(std::string_view(b).substr(std::min(offset, b.size()), width))) {
      fields.emplace_back(layout.Names[i]);
    }
    offset += width;
  }
  return fields;
}

std::string cardNameOf(const std::string& uid) {
  std::string_view uuid = uid;
  if (uuid.starts_with(UrnPrefix)) uuid.remove_prefix(UrnPrefix.size());
  return std::string(uuid) + ".vcf";
}

SyncPlan planSync(const SyncLayout& layout, const std::vector<SyncRecord>& records, const std::vector<SyncCard>& cards,
                  const std::optional<VdirStatus>& status, Prefer prefer, const std::string& dataFile) {
  Planner planner{layout,
                  records,
                  cards,
                  prefer,
                  factsOf(layout, records),
                  std::vector<bool>(records.size()),
                  std::vector<bool>(cards.size()),
                  {}};
  planner.Plan.After.DataFile = dataFile;
  // About a contact for each record.
  planner.Plan.After.Contacts.reserve(records.size());
  if (status) {
    laterSync(planner, *status);
  } else {
    // A first sync killed after it wrote one side left a contact on both that no UID pairs: a
    // record and a card of another UID that gives that very record are one contact.
    pairLeftovers(planner);
  }
  // A record in no pair gets a card, named and given a UID as marmot-show does; never over a
  // file of DIR. Where a card that cannot be read has the name, the record is that card's and both
  // stay as they are; where a card of another contact has it (one of the same names, whose record
  // the new one was put before), the UID counts on to the first name that is free.
  // The names are gathered only where a record needs a card.
  std::unordered_set<std::string> cardNames, unreadNames;
  bool unpaired = false;
  for (std::size_t r = 0; r < records.size() && !unpaired; ++r)
    unpaired = !planner.Facts[r].Blank && !planner.RecordPaired[r];
  if (unpaired) {
    for (const SyncCard& card : cards) (card.Malformed ? unreadNames : cardNames).insert(card.Name);
    for (const StatusContact& contact : planner.Plan.After.Contacts) cardNames.insert(contact.CardName);
  }
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (planner.Facts[r].Blank || planner.RecordPaired[r]) continue;
    if (unreadNames.contains(cardNameOf(planner.Facts[r].Uid))) continue;
    std::string uid = planner.Facts[r].Uid;
    for (std::int64_t later = planner.Facts[r].Earlier + 1; cardNames.contains(cardNameOf(uid)); ++later) {
      uid.clear();
      appendContactUid(uid, planner.Facts[r].Names, later);
    }
    SyncChange change = changeOf(planner, ChangeKind::NewCard, r, None);
    change.Uid = uid;
    change.Card = cardNameOf(uid);
    cardNames.insert(change.Card);
    planner.Plan.Changes.push_back(change);
    keepContact(planner, {uid, change.Card, {}, records[r].Number, planner.Facts[r].Hash}, true);
  }
  // A card in no pair gets a record, as do the cards whose records came back: each in the first
  // blank record, else at the end.
  // A card of the UID of another card of DIR is a copy of that contact's card (a renamed card
  // that marmot-show wrote again under its own name): it is left as it is, and makes no record.
  std::unordered_map<std::string, std::size_t> cardOfUid;
  for (std::size_t k = 0; k < cards.size(); ++k) {
    if (!cards[k].Malformed && planner.CardPaired[k] && !cards[k].Uid.empty()) cardOfUid.emplace(cards[k].Uid, k);
  }
  for (std::size_t k = 0; k < cards.size(); ++k) {
    if (cards[k].Malformed || planner.CardPaired[k]) continue;
    if (!cards[k].Uid.empty()) {
      auto [other, first] = cardOfUid.emplace(cards[k].Uid, k);
      if (!first) {
        planner.Plan.SameUid.push_back({k, other->second});
        continue;
      }
    }
    SyncChange change = changeOf(planner, ChangeKind::NewRecord, None, k);
    change.Bytes = cards[k].Record;
    planner.Plan.Changes.push_back(std::move(change));
  }
  std::size_t nextBlank = 0;
  auto lastNumber = static_cast<std::int64_t>(records.size());
  for (SyncChange& change : planner.Plan.Changes) {
    if (change.Kind != ChangeKind::NewRecord && change.Kind != ChangeKind::RecordBack) continue;
    while (nextBlank < records.size() && !planner.Facts[nextBlank].Blank) ++nextBlank;
    std::int64_t number = nextBlank < records.size() ? records[nextBlank++].Number : ++lastNumber;
    change.Record = static_cast<std::int32_t>(std::min<std::int64_t>(number, INT32_MAX));
    const SyncCard& read = cards[change.FromCard];
    keepContact(planner, {read.Uid, read.Name, read.Hash, change.Record, sha1(read.Record)}, false);
  }
  // Nothing is changed where the new records would take the file past what its counter counts.
  if (lastNumber > static_cast<std::int64_t>(records.size()) && lastNumber > MostSyncRecords) {
    planner.Plan.TooManyRecords = true;
    planner.Plan.RecordsNeeded = lastNumber;
    planner.Plan.Changes.clear();
    planner.Plan.After = VdirStatus{};
    planner.Plan.CardHashPending.clear();
  }
  return std::move(planner.Plan);
}
