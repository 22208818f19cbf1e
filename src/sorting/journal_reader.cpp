// Reads a journal back: its texts unescaped, its records gathered by file.
#include <cstdint>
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
  std::string LastSubfolder;       // the key of the record before, if it was a D
  std::uint64_t FolderDevice = 0;  // of the folder's identity
  std::unordered_map<std::string, std::size_t> MoveOf;  // by name
  std::string What;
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

/// The move of `name` into `key` recorded before; nullptr when none was.
JournalMove* MoveFor(Reader& reader, const std::string& key, const std::string& name) {
  auto found = reader.MoveOf.find(name);
  if (found == reader.MoveOf.end()) return nullptr;
  JournalMove& move = reader.Journal.Moves[found->second];
  return move.Key == key ? &move : nullptr;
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
  if (kind != "B" && kind != "undone") journal.CutAfterSubfolder.clear();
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
    JournalMove move{fields[1], fields[2], fields[2], {}, false, false};
    if (fields.size() == 4 && reader.Version >= 3 && !ParseIdentityText(fields[3], move.Identity))
      return Fail(reader, "a move whose file identity is malformed");
    // Version 2 kept the inode number alone; the file was on the folder's
    // own device, as every move is.
    if (fields.size() == 4 && reader.Version == 2) {
      if (!ReadInode(fields[3], move.Identity.Inode))
        return Fail(reader, "a move whose file identity is no number");
      move.Identity.Parts = EntryIdentity::Place;
      move.Identity.Device = reader.FolderDevice;
    }
    if (!reader.MoveOf.emplace(fields[2], journal.Moves.size()).second)
      return Fail(reader, "a second move of one file");
    journal.Moves.push_back(std::move(move));
  } else if (kind == "K" && fields.size() == 4) {
    JournalMove* move = MoveFor(reader, fields[1], fields[2]);
    if (!sorting || !move) return Fail(reader, "a new name for a move not recorded before");
    if (!IsOneName(fields[3])) return Fail(reader, "a new name that is no name in the folder");
    // The last name tried is where the file went, if it went anywhere.
    move->NewName = fields[3];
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
  Reader reader{journal, 3, Stage::Sorting, {}, 0, {}, {}};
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
