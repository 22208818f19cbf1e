// Reads a journal back: its texts unescaped, its records gathered by file.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <iterator>
#include <unordered_map>

#include "sorting/journal.h"

namespace {

/// The tab-separated fields of a line, unescaped; false when malformed.
bool SplitFields(std::string_view line, std::vector<std::string>& fields) {
  // The strings of the line before are written over, keeping their room:
  // a journal's lines mostly have as many fields as the one before.
  for (std::size_t count = 0;;) {
    std::size_t tab = line.find('\t');
    if (count == fields.size()) fields.emplace_back();
    bool good = UnescapeJournalText(line.substr(0, tab), fields[count++]);
    if (!good || tab == std::string_view::npos) {
      fields.resize(count);
      return good;
    }
    line.remove_prefix(tab + 1);
  }
}

/// Where the records of a journal have got to: each stage admits the
/// records of its own and of the stages after it, never of one before.
enum class Stage { Sorting, Ended, Undoing, Undone };

/// Reads the records of a journal line by line, stopping at the first that
/// breaks a rule.
struct Reader {
  explicit Reader(SortJournal& journal) : Journal(journal) {}
  SortJournal& Journal;
  int Version = 3;
  Stage At = Stage::Sorting;
  std::size_t Line = 0;             // of the line last taken, from 1
  std::size_t Header = 0;           // the header's lines after "missing" taken so far
  std::vector<std::string> Fields;  // of the line last taken
  std::string LastSubfolder;        // the key of the record before, if it was a D
  // The moves by name, open addressing, a move's index + 1: started only
  // once a record names a move recorded before.
  std::vector<std::uint32_t> MoveOf;
  std::size_t Indexed = 0;
  std::size_t Expected = 0;  // moves the journal has, as first counted
  // The move whose file was moved before, found once the index started.
  std::size_t SecondMove = SIZE_MAX;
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

/// The hash of a move's file: its name in the folder `from`.
std::size_t HashOf(std::string_view name, std::uint32_t from) {
  return std::hash<std::string_view>{}(name) + from * 0x9E3779B97F4A7C15u;
}

/// The slot of `name` in the folder `from` in the index of moves by folder
/// and name: its own, or the empty one where it would go.
std::uint32_t& SlotOf(Reader& reader, std::string_view name, std::uint32_t from) {
  const std::size_t mask = reader.MoveOf.size() - 1;
  for (std::size_t at = HashOf(name, from) & mask;; at = (at + 1) & mask) {
    std::uint32_t& slot = reader.MoveOf[at];
    if (slot == 0) return slot;
    const JournalMove& move = reader.Journal.Moves[slot - 1];
    if (NameOf(reader.Journal, move) == name && FromOf(reader.Journal, slot - 1) == from)
      return slot;
  }
}

/// Adds the move `index` to the index; false when its file has one already.
bool IndexMove(Reader& reader, std::size_t index) {
  if ((reader.Indexed + 1) * 2 > reader.MoveOf.size()) {
    // Twice as many slots as moves at least, so that a probe stays short.
    std::vector<std::uint32_t> old(std::max<std::size_t>(64, reader.MoveOf.size() * 2), 0);
    old.swap(reader.MoveOf);
    for (std::uint32_t slot : old)
      if (slot != 0) {
        const JournalMove& move = reader.Journal.Moves[slot - 1];
        SlotOf(reader, NameOf(reader.Journal, move), FromOf(reader.Journal, slot - 1)) = slot;
      }
  }
  const JournalMove& move = reader.Journal.Moves[index];
  std::uint32_t& slot = SlotOf(reader, NameOf(reader.Journal, move), FromOf(reader.Journal, index));
  if (slot != 0) return false;
  slot = static_cast<std::uint32_t>(index + 1);
  ++reader.Indexed;
  return true;
}

/// Starts the index with every move so far; false, with the move whose
/// file was moved before in SecondMove, when there is one.
bool StartIndex(Reader& reader) {
  const std::size_t moves = std::max(reader.Expected, reader.Journal.Moves.size());
  reader.MoveOf.assign(std::bit_ceil(std::max<std::size_t>(64, moves * 2 + 2)), 0);
  for (std::size_t index = 0; index < reader.Journal.Moves.size(); ++index) {
    if (IndexMove(reader, index)) continue;
    reader.SecondMove = index;
    return false;
  }
  return true;
}

/// The first of `journal`'s moves whose file was moved before; SIZE_MAX
/// when none was. Looked for in parts by the names' hashes, so that the
/// table of one part stays small: no index of all the moves is held.
std::size_t FirstSecondMove(const SortJournal& journal) {
  constexpr std::size_t Parts = 8;
  std::size_t first = journal.Moves.size();
  std::vector<std::uint32_t> table;
  auto hash = [&journal](std::uint32_t slot) {
    return HashOf(NameOf(journal, journal.Moves[slot - 1]), FromOf(journal, slot - 1)) / Parts;
  };
  for (std::size_t part = 0; part < Parts; ++part) {
    table.assign(std::bit_ceil(std::max<std::size_t>(64, first * 2 / Parts + 2)), 0);
    std::size_t filled = 0;
    // The moves are gone through in their order, and so are the runs.
    std::size_t run = 0;
    std::uint32_t from = 0;
    for (std::size_t index = 0; index < first; ++index) {
      for (; run < journal.Runs.size() && journal.Runs[run].First <= index; ++run)
        from = journal.Runs[run].From;
      const JournalMove& move = journal.Moves[index];
      const std::string_view name = NameOf(journal, move);
      const std::size_t full = HashOf(name, from);
      if (full % Parts != part) continue;
      if ((filled + 1) * 2 > table.size()) {
        std::vector<std::uint32_t> old(table.size() * 2, 0);
        old.swap(table);
        for (std::uint32_t slot : old) {
          if (slot == 0) continue;
          std::size_t at = hash(slot) & (table.size() - 1);
          while (table[at] != 0) at = (at + 1) & (table.size() - 1);
          table[at] = slot;
        }
      }
      std::size_t at = full / Parts & (table.size() - 1);
      while (table[at] != 0 && (NameOf(journal, journal.Moves[table[at] - 1]) != name ||
                                FromOf(journal, table[at] - 1) != from))
        at = (at + 1) & (table.size() - 1);
      if (table[at] != 0) {
        first = index;
        break;
      }
      table[at] = static_cast<std::uint32_t>(index + 1);
      ++filled;
    }
  }
  return first < journal.Moves.size() ? first : SIZE_MAX;
}

/// The move of `name` into `key` recorded before; nullptr when none was.
JournalMove* MoveFor(Reader& reader, const std::string& key, const std::string& name) {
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
  if (text.empty() || text[0] == '0' || !ReadInode(text, number) ||
      number > reader.Journal.Sources.size())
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
  // The first record that names a move recorded before starts the index,
  // and with it the check that no file was moved twice.
  const bool namesMove = kind == "K" || kind == "L" || kind == "F" || kind == "B";
  if (namesMove && reader.MoveOf.empty() && !StartIndex(reader))
    return Fail(reader, "a second move of one file");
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
    // The identity is checked here and read again when the undo acts on
    // the move: an undo holds no identity of its moves.
    EntryIdentity identity;
    if (fields.size() == 4 && reader.Version >= 3 && !ParseIdentityText(fields[3], identity))
      return Fail(reader, "a move whose file identity is malformed");
    if (fields.size() == 4 && reader.Version == 2 && !ReadInode(fields[3], identity.Inode))
      return Fail(reader, "a move whose file identity is no number");
    auto [key, added] =
        reader.KeyIndex.try_emplace(fields[1], static_cast<std::uint32_t>(journal.Keys.size()));
    if (added) journal.Keys.push_back(fields[1]);
    move.Key = key->second;
    if (!Keep(journal, fields[2], move.Name, move.NameSize))
      return Fail(reader, "more names than a journal holds");
    if (reader.In != (journal.Runs.empty() ? 0 : journal.Runs.back().From))
      journal.Runs.push_back(MoveRun{static_cast<std::uint32_t>(journal.Moves.size()), reader.In});
    journal.Moves.push_back(move);
    if (!reader.MoveOf.empty() && !IndexMove(reader, journal.Moves.size() - 1))
      return Fail(reader, "a second move of one file");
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
    NameSpan& newName = journal.NewNames[static_cast<std::uint32_t>(move - journal.Moves.data())];
    if (!Keep(journal, fields[3], newName.Offset, newName.Size))
      return Fail(reader, "more names than a journal holds");
    move->Renamed = true;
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

/// The header's lines after the version and "missing", in their order.
constexpr const char* HeaderLines[] = {"folder", "identity", "switch", "mask", "time"};

/// Takes one whole line of a journal, without its line end; false when it
/// breaks a rule.
bool TakeLine(Reader& reader, std::string_view record) {
  SortJournal& journal = reader.Journal;
  std::vector<std::string>& fields = reader.Fields;
  ++reader.Line;
  if (reader.Line == 1) {
    if (record == JournalMagicVersion1)
      reader.Version = 1;
    else if (record == JournalMagicVersion2)
      reader.Version = 2;
    else if (record != JournalMagic)
      return Fail(reader, "no murv journal");
    journal.Version1 = reader.Version == 1;
    journal.Version = reader.Version;
    return true;
  }
  if (!SplitFields(record, fields)) return Fail(reader, "a text with a broken escape");
  if (reader.Line == 2 && reader.Version >= 2) {
    bool some = fields.size() == 2 && fields[1] == "some";
    if (fields.size() != 2 || fields[0] != "missing" || (fields[1] != "none" && !some))
      return Fail(reader, "no \"missing\" line after the version");
    journal.Short = some;
    return true;
  }
  if (reader.Header >= std::size(HeaderLines)) return ReadRecord(reader, fields);
  std::string* const headerFields[] = {&journal.Folder, &journal.Identity, &journal.Switch,
                                       &journal.Mask, &journal.Time};
  if (fields.size() != 2 || fields[0] != HeaderLines[reader.Header])
    return Fail(reader, std::string("no \"") + HeaderLines[reader.Header] + "\" line in its place");
  if (headerFields[reader.Header] != &journal.Identity) {
    *headerFields[reader.Header++] = fields[1];
  } else if (EntryIdentity identity; ReadIdentity(reader, fields[1], identity)) {
    // Kept in the form of today, so that it compares with a folder's now.
    journal.Identity = IdentityText(identity);
    journal.FolderDevice = identity.Device;
    ++reader.Header;
  } else {
    return Fail(reader, "a folder identity that is malformed");
  }
  return true;
}

/// The digest of a part's lines so far, `digest`, with `line` after them.
std::uint64_t WithLine(std::uint64_t digest, std::string_view line) {
  return (digest + std::hash<std::string_view>{}(line) + 1) * 0x9E3779B97F4A7C15u;
}

/// How much of a journal is read at a time.
constexpr std::size_t PieceSize = 64 * 1024;

/// Gives `take` each whole line of the journal from `source` that begins
/// at `from` or after and ends before `to`, without its line end, with
/// where it begins in the file, until it returns false, holding one piece
/// of the file and the line begun in the piece before; a last line without
/// its end is never given. Sets `whole` to the bytes up to the last line
/// end read. False with the reason when the file cannot be read.
bool ForEachLine(const JournalSource& source, std::uint64_t from, std::uint64_t to,
                 const std::function<bool(std::string_view, std::uint64_t)>& take,
                 std::size_t& whole, std::string& reason) {
  std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(PieceSize, to - from)));
  std::string begun;  // the start of a line that goes on in the next piece
  std::uint64_t offset = from;
  bool taking = true;
  whole = static_cast<std::size_t>(from);
  while (offset < to) {
    std::size_t got = 0;
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), to - offset));
    if (!source(offset, piece.data(), size, got, reason)) return false;
    if (got == 0) return true;
    offset += got;
    std::string_view rest(piece.data(), got);
    // Once `take` has had enough, the rest is read only for where its
    // last whole line ends.
    if (!taking) {
      if (std::size_t last = rest.rfind('\n'); last != std::string_view::npos)
        whole = static_cast<std::size_t>(offset - got + last + 1);
      continue;
    }
    for (std::size_t end; taking && (end = rest.find('\n')) != std::string_view::npos;
         rest.remove_prefix(end + 1)) {
      const std::uint64_t at = offset - rest.size();
      whole = static_cast<std::size_t>(at + end + 1);
      std::string_view line = rest.substr(0, end);
      const std::uint64_t begins = at - begun.size();
      if (!begun.empty()) line = begun.append(line);
      taking = take(line, begins);
      begun.clear();
    }
    if (!taking) {
      if (std::size_t last = rest.rfind('\n'); last != std::string_view::npos)
        whole = static_cast<std::size_t>(offset - rest.size() + last + 1);
      continue;
    }
    begun.append(rest);
  }
  return true;
}

/// Sets `line` to the line of the move `index` of the journal from
/// `source`, which holds no fault before it; false with the reason when it
/// cannot be read.
bool LineOfMove(const JournalSource& source, std::size_t index, std::size_t& line,
                std::string& reason) {
  std::vector<std::string> fields;
  std::size_t lines = 0, moves = 0, whole = 0;
  auto find = [&](std::string_view text, std::uint64_t) {
    ++lines;
    if (lines == 1 || !SplitFields(text, fields) || fields[0] != "M" || moves++ != index)
      return true;
    line = lines;
    return false;
  };
  return ForEachLine(source, 0, UINT64_MAX, find, whole, reason);
}

}  // namespace

JournalRead ReadJournal(const JournalSource& source, SortJournal& journal, JournalProblem* problem,
                        std::string& reason) {
  journal = SortJournal();
  // A first reading counts the moves and the bytes of their names, so that
  // they are given their room at once: a vector or a string that grows by
  // doubling holds up to twice what it needs, and for a while both its old
  // and its new blocks.
  std::size_t moves = 0, names = 0, whole = 0;
  auto count = [&](std::string_view line, std::uint64_t) {
    if (line.substr(0, 2) != "M\t") return true;
    ++moves;
    std::string_view rest = line.substr(2);  // KEY<TAB>NAME[<TAB>ID]
    if (std::size_t tab = rest.find('\t'); tab != std::string_view::npos)
      names += rest.substr(tab + 1, rest.find('\t', tab + 1) - tab - 1).size();
    return true;
  };
  if (!ForEachLine(source, 0, UINT64_MAX, count, whole, reason)) return JournalRead::Unreadable;
  journal.Moves.reserve(moves);
  journal.Names.reserve(names);
  journal.Marks.reserve((moves + MovesPerMark - 1) / MovesPerMark);
  journal.MarkDigests.reserve(journal.Marks.capacity());
  Reader reader(journal);
  reader.Expected = moves;
  bool good = true;
  auto take = [&](std::string_view line, std::uint64_t begins) {
    const std::size_t before = journal.Moves.size();
    good = TakeLine(reader, line);
    // Where every MovesPerMark-th move is recorded, for the undo to read
    // their identities again a part at a time.
    if (journal.Moves.size() != before && before % MovesPerMark == 0) {
      journal.Marks.push_back(begins);
      journal.MarkDigests.push_back(0);
    }
    if (!journal.MarkDigests.empty())
      journal.MarkDigests.back() = WithLine(journal.MarkDigests.back(), line);
    return good;
  };
  if (!ForEachLine(source, 0, UINT64_MAX, take, whole, reason)) return JournalRead::Unreadable;
  std::size_t line = reader.Line;
  if (good && reader.Header < std::size(HeaderLines)) {
    good = Fail(reader, "the header ends early");
    ++line;
  }
  // Where no record needed the index, the moves read are checked now: a
  // file moved twice is the first fault, before any that stopped the
  // reading later on.
  if (reader.MoveOf.empty()) reader.SecondMove = FirstSecondMove(journal);
  if (reader.SecondMove != SIZE_MAX) {
    good = Fail(reader, "a second move of one file");
    if (!LineOfMove(source, reader.SecondMove, line, reason)) return JournalRead::Unreadable;
  }
  journal.Size = whole;
  if (!good && problem) *problem = JournalProblem{line, reader.What};
  return good ? JournalRead::Good : JournalRead::Broken;
}

bool ReadMoveIdentities(const JournalSource& source, const SortJournal& journal, std::size_t mark,
                        std::vector<EntryIdentity>& identities, std::string& reason) {
  if (mark >= journal.Marks.size()) {
    reason = "no such part of its moves";
    return false;
  }
  const std::size_t first = mark * MovesPerMark;
  identities.assign(std::min(MovesPerMark, journal.Moves.size() - first), EntryIdentity());
  const std::uint64_t end =
      mark + 1 < journal.Marks.size() ? journal.Marks[mark + 1] : journal.Size;
  std::string scratch;
  std::size_t taken = 0, whole = 0;
  std::uint64_t digest = 0;
  bool same = true;
  // True when the escaped text `text` stands for `expected`; most texts
  // hold no escape and are compared as they are.
  auto stands = [&scratch](std::string_view text, std::string_view expected) {
    if (text.find('\\') == std::string_view::npos) return text == expected;
    return UnescapeJournalText(text, scratch) && scratch == expected;
  };
  // The part's lines must be those the first reading checked (by their
  // digest), and each M record must still name its move's file, in its
  // subfolder, with an identity that reads: else the file is no longer the
  // journal that was checked.
  auto take = [&](std::string_view line, std::uint64_t) {
    digest = WithLine(digest, line);
    if (line.substr(0, 2) != "M\t") return true;
    if (taken == identities.size()) return same = false;
    const JournalMove& move = journal.Moves[first + taken];
    EntryIdentity& identity = identities[taken++];
    std::string_view rest = line.substr(2);  // KEY<TAB>NAME[<TAB>ID]
    const std::size_t keyEnd = rest.find('\t');
    if (keyEnd == std::string_view::npos || !stands(rest.substr(0, keyEnd), KeyOf(journal, move)))
      return same = false;
    rest.remove_prefix(keyEnd + 1);
    const std::size_t nameEnd = rest.find('\t');
    if (!stands(rest.substr(0, nameEnd), NameOf(journal, move))) return same = false;
    if (nameEnd == std::string_view::npos) return true;
    std::string_view text = rest.substr(nameEnd + 1);
    // murv never escapes an identity, but a text that reads is one.
    if (text.find('\\') != std::string_view::npos) {
      if (!UnescapeJournalText(text, scratch)) return same = false;
      text = scratch;
    }
    if (journal.Version >= 3) return same = ParseIdentityText(text, identity);
    // Version 2 kept the inode number alone; the file was on the folder's
    // own device, as every move is.
    identity.Parts = EntryIdentity::Place;
    identity.Device = journal.FolderDevice;
    return same = journal.Version == 2 && ReadInode(text, identity.Inode);
  };
  if (!ForEachLine(source, journal.Marks[mark], end, take, whole, reason)) return false;
  if (same && taken == identities.size() && digest == journal.MarkDigests[mark]) return true;
  reason = "the journal was changed while the undo read it";
  return false;
}

JournalSource TextSource(std::string_view text) {
  return
      [text](std::uint64_t offset, char* buffer, std::size_t size, std::size_t& got, std::string&) {
        std::string_view piece = text.substr(std::min<std::uint64_t>(offset, text.size()), size);
        std::copy(piece.begin(), piece.end(), buffer);
        got = piece.size();
        return true;
      };
}

bool ParseJournal(std::string_view text, SortJournal& journal, JournalProblem* problem) {
  std::string reason;
  return ReadJournal(TextSource(text), journal, problem, reason) == JournalRead::Good;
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
  if (!move.Renamed) return NameOf(journal, move);
  const NameSpan& name =
      journal.NewNames.at(static_cast<std::uint32_t>(&move - journal.Moves.data()));
  return std::string_view(journal.Names).substr(name.Offset, name.Size);
}

const std::string& KeyOf(const SortJournal& journal, const JournalMove& move) {
  return journal.Keys[move.Key];
}

bool IsTakenBack(const SortJournal& journal, const JournalMove& move) {
  return !move.Stayed && IsOneName(KeyOf(journal, move));
}

std::uint32_t FromOf(const SortJournal& journal, std::size_t index) {
  auto run = std::upper_bound(journal.Runs.begin(), journal.Runs.end(), index,
                              [](std::size_t at, const MoveRun& run) { return at < run.First; });
  return run == journal.Runs.begin() ? 0 : std::prev(run)->From;
}

MoveMatch MatchMove(const EntryIdentity& recorded, const EntryIdentity& now) {
  if (recorded.Parts == 0) return MoveMatch::Same;
  if ((now.Parts & recorded.Parts) != recorded.Parts) return MoveMatch::Unknown;
  // Of its place, birth time and generation where it has any of them;
  // else of its size and modification time.
  EntryIdentity life = recorded, contents = recorded;
  life.Parts &= EntryIdentity::Place | EntryIdentity::Birth | EntryIdentity::Generation;
  contents.Parts &= EntryIdentity::Contents;
  if (life.Parts != 0 && MatchIdentity(life, now) != IdentityMatch::Same) return MoveMatch::Another;
  if (contents.Parts == 0) return MoveMatch::Same;
  // Where only its size and time could tell it, the file at that place
  // may be the sorted one, changed since.
  if (MatchIdentity(contents, now) != IdentityMatch::Same)
    return (recorded.Parts & EntryIdentity::Place) ? MoveMatch::Changed : MoveMatch::Another;
  return MoveMatch::Same;
}
