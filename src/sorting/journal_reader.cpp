// Reads a journal back: its texts unescaped, its records gathered by file.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <unordered_map>

#include "sorting/journal.h"

namespace {

/// The tab-separated fields of a line, unescaped; false when malformed.
bool SplitFields(std::string_view line, std::vector<std::string>& fields) {
  fields.clear();
  for (;;) {
    std::size_t tab = line.find('\t');
    fields.emplace_back();
    if (!UnescapeJournalText(line.substr(0, tab), fields.back())) return false;
    if (tab == std::string_view::npos) return true;
    line.remove_prefix(tab + 1);
  }
}

/// Where the records of a journal have got to: each stage admits the
/// records of its own and of the stages after it, never of one before.
enum class Stage { Sorting, Ended, Undoing, Undone };

/// Reads the records of a journal line by line, stopping at the first that
/// breaks a rule.
struct Reader {
  SortJournal& Journal;
  int Version = 3;
  Stage At = Stage::Sorting;
  std::string LastSubfolder;          // the key of the record before, if it was a D
  std::uint64_t FolderDevice = 0;     // of the folder's identity
  std::vector<std::uint32_t> MoveOf;  // by name: open addressing, a move's index + 1
  std::size_t Indexed = 0;
  std::unordered_map<std::string, std::uint32_t> KeyIndex;
  std::string What;
  std::uint32_t In = 0;  // the folder of the files of the records, by its S record
};

bool Fail(Reader& reader, std::string what) {
  reader.What = std::move(what);
  return false;
}

/// True when `key` may stand in a move: a subfolder's name; in version 1
/// also the folder itself ("" or "."), which an undo passes over.
bool IsMoveKey(const Reader& reader, const std::string& key) {
  return IsOneName(key) || (reader.Version == 1 && (key.empty() || key == "."));
}

/// The slot of `name` in the index of moves by name: its own, or the empty
/// one where it would go.
std::uint32_t& SlotOf(Reader& reader, std::string_view name, std::uint32_t from = 0) {
  const std::size_t mask = reader.MoveOf.size() - 1;
  const std::size_t start = std::hash<std::string_view>{}(name) + from * 0x9E3779B97F4A7C15u;
  for (std::size_t at = start & mask;; at = (at + 1) & mask) {
    std::uint32_t& slot = reader.MoveOf[at];
    if (slot == 0) return slot;
    const JournalMove& move = reader.Journal.Moves[slot - 1];
    if (move.From == from && NameOf(reader.Journal, move) == name) return slot;
  }
}

/// Adds the last move to the index; false when its file has one already.
bool IndexLastMove(Reader& reader) {
  if ((reader.Indexed + 1) * 2 > reader.MoveOf.size()) {
    // Twice as many slots as moves at least, so that a probe stays short.
    std::vector<std::uint32_t> old(std::max<std::size_t>(64, reader.MoveOf.size() * 2), 0);
    old.swap(reader.MoveOf);
    for (std::uint32_t slot : old)
      if (slot != 0) {
        const JournalMove& move = reader.Journal.Moves[slot - 1];
        SlotOf(reader, NameOf(reader.Journal, move), move.From) = slot;
      }
  }
  const std::uint32_t index = static_cast<std::uint32_t>(reader.Journal.Moves.size());
  const JournalMove& last = reader.Journal.Moves.back();
  std::uint32_t& slot = SlotOf(reader, NameOf(reader.Journal, last), last.From);
  if (slot != 0) return false;
  slot = index;
  ++reader.Indexed;
  return true;
}

/// The move of `name` into `key` recorded before; nullptr when none was.
JournalMove* MoveFor(Reader& reader, const std::string& key, const std::string& name) {
  if (reader.MoveOf.empty()) return nullptr;
  std::uint32_t slot = SlotOf(reader, name, reader.In);
  if (slot == 0) return nullptr;
  JournalMove& move = reader.Journal.Moves[slot - 1];
  return KeyOf(reader.Journal, move) == key ? &move : nullptr;
}

/// Appends `name` to the arena of names; false when the arena or the name
/// is beyond what a move can point at.
bool Keep(SortJournal& journal, std::string_view name, std::uint32_t& offset, std::uint16_t& size) {
  if (name.size() > UINT16_MAX || journal.Names.size() + name.size() > UINT32_MAX) return false;
  offset = static_cast<std::uint32_t>(journal.Names.size());
  size = static_cast<std::uint16_t>(name.size());
  journal.Names.append(name);
  return true;
}

/// The digest of the parts `parts` of `identity`.
std::uint64_t DigestOf(const EntryIdentity& identity, unsigned parts) {
  EntryIdentity some = identity;
  some.Parts &= parts;
  return std::hash<std::string>{}(IdentityText(some));
}

constexpr unsigned LifeParts =
    EntryIdentity::Place | EntryIdentity::Birth | EntryIdentity::Generation;

/// Keeps what `move` needs of `identity`.
void KeepIdentity(JournalMove& move, const EntryIdentity& identity) {
  move.Parts = static_cast<std::uint8_t>(identity.Parts);
  move.PlaceDigest = DigestOf(identity, LifeParts);
  move.ContentsDigest = DigestOf(identity, EntryIdentity::Contents);
}

bool ReadInode(std::string_view text, std::uint64_t& id) {
  if (text.empty() || text.size() > 20) return false;
  id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (id > (UINT64_MAX - digit) / 10) return false;
    id = id * 10 + digit;
  }
  return id != 0;
}

/// Reads an identity as the journal's version writes it: in version 3 as
/// IdentityText; before, a folder's as "DEVICE:INODE[:SECONDS.NANOSECONDS]".
bool ReadIdentity(const Reader& reader, std::string_view text, EntryIdentity& identity) {
  if (reader.Version >= 3) return ParseIdentityText(text, identity);
  identity = EntryIdentity();
  std::size_t first = text.find(':'), second = text.find(':', first + 1);
  if (first == std::string_view::npos) return false;
  std::string modern;
  modern.append("d").append(text.substr(0, first));
  modern.append(":i").append(text.substr(first + 1, second - first - 1));
  if (second != std::string_view::npos) modern.append(":b").append(text.substr(second + 1));
  return ParseIdentityText(modern, identity) && (identity.Parts & EntryIdentity::Place);
}

/// Reads a folder's number of a P or S record: 0, or one of the source
/// folders recorded before; false otherwise.
bool ReadFolderIndex(const Reader& reader, std::string_view text, std::uint32_t& index) {
  std::uint64_t number = 0;
  if (text == "0") {
    index = 0;
    return true;
  }
  if (text[0] == '0' || !ReadInode(text, number) || number > reader.Journal.Sources.size())
    return false;
  index = static_cast<std::uint32_t>(number);
  return true;
}

/// Takes one record after the header; false with what is wrong.
bool ReadRecord(Reader& reader, const std::vector<std::string>& fields) {
  const std::string& kind = fields[0];
  SortJournal& journal = reader.Journal;
  std::string lastSubfolder;
  std::swap(lastSubfolder, reader.LastSubfolder);
  bool sorting = reader.At == Stage::Sorting;
  if (reader.At == Stage::Undone) return Fail(reader, "a record after \"undone\"");
  // Every record of the sort after a subfolder's announcement says what
  // became of the subfolder: its creation, or the file that stayed.
  if (kind != "B" && kind != "undone" && kind != "S") journal.CutAfterSubfolder.clear();
  if (kind == "undone" && fields.size() == 1) {
    reader.At = Stage::Undone;
    journal.Undone = true;
  } else if (kind == "end" && fields.size() == 1) {
    if (!sorting) return Fail(reader, "\"end\" out of its place");
    reader.At = Stage::Ended;
    journal.Ended = true;
  } else if (kind == "D" && fields.size() == 2) {
    if (!sorting) return Fail(reader, "a subfolder after the end of the sort");
    if (!IsOneName(fields[1])) return Fail(reader, "a subfolder that is no name in the folder");
    journal.Created.push_back(fields[1]);
    reader.LastSubfolder = fields[1];
    journal.CutAfterSubfolder = fields[1];
  } else if (kind == "C" && fields.size() == 3 && reader.Version >= 2) {
    if (!sorting || lastSubfolder.empty() || lastSubfolder != fields[1])
      return Fail(reader, "a created subfolder that was not announced just before");
    EntryIdentity identity;
    if (!ReadIdentity(reader, fields[2], identity))
      return Fail(reader, "a created subfolder without its identity");
    journal.CreatedIds[fields[1]] = identity;
  } else if (kind == "M" && (fields.size() == 3 || (fields.size() == 4 && reader.Version >= 2))) {
    if (!sorting) return Fail(reader, "a move after the end of the sort");
    if (!IsMoveKey(reader, fields[1]) || !IsOneName(fields[2]))
      return Fail(reader, "a move whose subfolder or file is no name in the folder");
    JournalMove move;
    EntryIdentity identity;
    if (fields.size() == 4 && reader.Version >= 3 && !ParseIdentityText(fields[3], identity))
      return Fail(reader, "a move whose file identity is malformed");
    // Version 2 kept the inode number alone; the file was on the folder's
    // own device, as every move is.
    if (fields.size() == 4 && reader.Version == 2) {
      if (!ReadInode(fields[3], identity.Inode))
        return Fail(reader, "a move whose file identity is no number");
      identity.Parts = EntryIdentity::Place;
      identity.Device = reader.FolderDevice;
    }
    if (identity.Parts != 0) KeepIdentity(move, identity);
    auto [key, added] =
        reader.KeyIndex.try_emplace(fields[1], static_cast<std::uint32_t>(journal.Keys.size()));
    if (added) journal.Keys.push_back(fields[1]);
    move.Key = key->second;
    if (!Keep(journal, fields[2], move.Name, move.NameSize))
      return Fail(reader, "more names than a journal holds");
    move.NewName = move.Name;
    move.NewNameSize = move.NameSize;
    move.From = reader.In;
    journal.Moves.push_back(move);
    if (!IndexLastMove(reader)) return Fail(reader, "a second move of one file");
  } else if (kind == "P" && fields.size() == 4 && reader.Version >= 3) {
    SourceFolder source;
    if (!sorting) return Fail(reader, "a source folder after the end of the sort");
    if (!ReadFolderIndex(reader, fields[1], source.Parent) || !IsOneName(fields[2]))
      return Fail(reader, "a source folder that is no name in a folder recorded before");
    if (!ParseIdentityText(fields[3], source.Identity) ||
        !(source.Identity.Parts & EntryIdentity::Place))
      return Fail(reader, "a source folder without its identity");
    source.Name = fields[2];
    journal.Sources.push_back(std::move(source));
  } else if (kind == "S" && fields.size() == 2 && reader.Version >= 3) {
    if (!ReadFolderIndex(reader, fields[1], reader.In))
      return Fail(reader, "a source folder not recorded before");
  } else if (kind == "K" && fields.size() == 4) {
    JournalMove* move = MoveFor(reader, fields[1], fields[2]);
    if (!sorting || !move) return Fail(reader, "a new name for a move not recorded before");
    if (!IsOneName(fields[3])) return Fail(reader, "a new name that is no name in the folder");
    // The last name tried is where the file went, if it went anywhere.
    if (!Keep(journal, fields[3], move->NewName, move->NewNameSize))
      return Fail(reader, "more names than a journal holds");
  } else if (kind == "L" && fields.size() == 3 && reader.Version >= 3) {
    JournalMove* move = MoveFor(reader, fields[1], fields[2]);
    if (!sorting || !move)
      return Fail(reader, "a file that stood at its target, not recorded before");
    move->Joined = true;
  } else if ((kind == "F" || kind == "B") && fields.size() == 3) {
    JournalMove* move = MoveFor(reader, fields[1], fields[2]);
    if (!move) return Fail(reader, "a record of a move not recorded before");
    if (kind == "F") {
      if (!sorting) return Fail(reader, "a file that stayed, after the end of the sort");
      move->Stayed = true;
    } else {
      reader.At = Stage::Undoing;
      move->MovedBack = true;
    }
  } else {
    return Fail(reader, "no record of a journal");
  }
  return true;
}

}  // namespace

bool ParseJournal(std::string_view text, SortJournal& journal, JournalProblem* problem) {
  journal = SortJournal();
  Reader reader{journal, 3, Stage::Sorting, {}, 0, {}, 0, {}, {}, 0};
  // Room for every move at once: a vector that grows by doubling holds up
  // to twice what it needs, and for a while both its old and new blocks.
  std::size_t moves = 0;
  for (std::size_t at = text.find("\nM\t"); at != std::string_view::npos;
       at = text.find("\nM\t", at + 3))
    ++moves;
  journal.Moves.reserve(moves);
  std::vector<std::string> fields;
  // The header: the version, then each line in its place.
  static const char* const HeaderLines[] = {"folder", "identity", "switch", "mask", "time"};
  std::string* const headerFields[] = {&journal.Folder, &journal.Identity, &journal.Switch,
                                       &journal.Mask, &journal.Time};
  std::size_t line = 0, header = 0;
  const std::size_t whole = text.rfind('\n') + 1;  // a last line without its end is ignored
  std::string_view rest = text.substr(0, whole);
  bool good = true;
  for (std::size_t end; good && (end = rest.find('\n')) != std::string_view::npos;
       rest.remove_prefix(end + 1)) {
    std::string_view record = rest.substr(0, end);
    ++line;
    if (line == 1) {
      if (record == JournalMagicVersion1)
        reader.Version = 1;
      else if (record == JournalMagicVersion2)
        reader.Version = 2;
      else if (record != JournalMagic)
        good = Fail(reader, "no murv journal");
      journal.Version1 = reader.Version == 1;
      continue;
    }
    if (!SplitFields(record, fields)) {
      good = Fail(reader, "a text with a broken escape");
    } else if (line == 2 && reader.Version >= 2) {
      bool some = fields.size() == 2 && fields[1] == "some";
      if (fields.size() != 2 || fields[0] != "missing" || (fields[1] != "none" && !some))
        good = Fail(reader, "no \"missing\" line after the version");
      journal.Short = some;
    } else if (header < std::size(HeaderLines)) {
      if (fields.size() != 2 || fields[0] != HeaderLines[header])
        good = Fail(reader, std::string("no \"") + HeaderLines[header] + "\" line in its place");
      else if (headerFields[header] != &journal.Identity)
        *headerFields[header++] = fields[1];
      else if (EntryIdentity identity; ReadIdentity(reader, fields[1], identity)) {
        // Kept in the form of today, so that it compares with a folder's now.
        journal.Identity = IdentityText(identity);
        reader.FolderDevice = identity.Device;
        ++header;
      } else {
        good = Fail(reader, "a folder identity that is malformed");
      }
    } else {
      good = ReadRecord(reader, fields);
    }
  }
  if (good && header < std::size(HeaderLines)) {
    good = Fail(reader, "the header ends early");
    ++line;
  }
  journal.Size = whole;
  if (!good && problem) *problem = JournalProblem{line, reader.What};
  return good;
}

bool IsIdentityOf(const std::string& recorded, const std::string& now) {
  EntryIdentity then, current;
  return ParseIdentityText(recorded, then) && ParseIdentityText(now, current) &&
         MatchIdentity(then, current) == IdentityMatch::Same;
}

std::string_view NameOf(const SortJournal& journal, const JournalMove& move) {
  return std::string_view(journal.Names).substr(move.Name, move.NameSize);
}

std::string_view NewNameOf(const SortJournal& journal, const JournalMove& move) {
  return std::string_view(journal.Names).substr(move.NewName, move.NewNameSize);
}

const std::string& KeyOf(const SortJournal& journal, const JournalMove& move) {
  return journal.Keys[move.Key];
}

MoveMatch MatchMove(const JournalMove& move, const EntryIdentity& now) {
  if (move.Parts == 0) return MoveMatch::Same;
  const unsigned life = move.Parts & LifeParts;
  if ((now.Parts & move.Parts) != move.Parts) return MoveMatch::Unknown;
  if (life != 0 && DigestOf(now, life) != move.PlaceDigest) return MoveMatch::Another;
  if ((move.Parts & EntryIdentity::Contents) &&
      DigestOf(now, EntryIdentity::Contents) != move.ContentsDigest) {
    // Where only its size and time could tell it, the file at that place
    // may be the sorted one, changed since.
    return (move.Parts & EntryIdentity::Place) ? MoveMatch::Changed : MoveMatch::Another;
  }
  return MoveMatch::Same;
}
