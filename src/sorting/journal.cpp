#include "sorting/journal.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "cli/console.h"

namespace {

bool NeedsEscape(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return c == '\\' || byte < 0x20 || byte == 0x7F;
}

/// Appends `text` escaped; most names need no escape and are copied whole.
void AppendEscaped(std::string& out, std::string_view text) {
  static const char Hex[] = "0123456789ABCDEF";
  std::size_t plain = 0;
  while (plain < text.size() && !NeedsEscape(text[plain])) ++plain;
  out.append(text.substr(0, plain));
  for (char c : text.substr(plain)) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (NeedsEscape(c))
      out.append("\\x").append(1, Hex[byte >> 4]).append(1, Hex[byte & 15]);
    else
      out += c;
  }
}

/// Appends one record: its kind, then each field escaped after a tab.
void AppendRecord(std::string& out, std::string_view kind,
                  std::initializer_list<std::string_view> fields) {
  out.append(kind);
  for (std::string_view field : fields) {
    out.push_back('\t');
    AppendEscaped(out, field);
  }
  out.push_back('\n');
}

}  // namespace

std::string EscapeJournalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

std::string Now() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  char text[32] = "";
  if (gmtime_r(&now, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

/// A file name that sorts by the time it was made: nanoseconds since 1970.
std::string NewJournalName() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string stamp =
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return std::string(20 - std::min<std::size_t>(20, stamp.size()), '0') + stamp + ".journal";
}

/// The journals in `directory`, newest first.
std::vector<std::string> Journals(const std::string& directory) {
  std::vector<std::string> names = FileNamesIn(directory);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) {
                               return name.size() < 8 || name.substr(name.size() - 8) != ".journal";
                             }),
              names.end());
  std::sort(names.rbegin(), names.rend());
  return names;
}

void Fail(JournalWriter& writer, const std::string& reason) {
  writer.Failed = true;
  WriteNotice("murv: this sort cannot be undone: " + reason);
}

/// Writes `records`, creating the journal first when this is its first
/// record; a journal that cannot be written is given up with one notice.
void Write(JournalWriter& writer, std::string records) {
  if (writer.Failed) return;
  std::string reason;
  if (writer.File == NoFile) {
    std::string directory;
    if (!JournalDirectory(directory, reason, true))
      return Fail(writer, "no journal can be kept: " + reason);
    std::vector<std::string> old = Journals(directory);
    for (std::size_t i = JournalsKept - 1; i < old.size(); ++i)
      RemoveFile(directory + PathSeparator + old[i]);
    writer.Path = directory + PathSeparator + NewJournalName();
    writer.File = CreateNewFile(writer.Path, reason);
    if (writer.File == NoFile) return Fail(writer, writer.Path + ": " + reason);
    records.insert(0, writer.Header);
  }
  if (!WriteToFile(writer.File, records, reason)) Fail(writer, writer.Path + ": " + reason);
}

void JournalMoves(void* context,
                  const std::vector<std::pair<std::string_view, std::string_view>>& moves) {
  std::string records;
  records.reserve(moves.size() * 40);
  for (const auto& [name, key] : moves) AppendRecord(records, "M", {key, name});
  Write(*static_cast<JournalWriter*>(context), std::move(records));
}

void JournalSubfolder(void* context, const std::string& key) {
  std::string record;
  AppendRecord(record, "D", {key});
  Write(*static_cast<JournalWriter*>(context), std::move(record));
}

void JournalRenamed(void* context, const std::string& key, std::string_view name,
                    const std::string& newName) {
  std::string record;
  AppendRecord(record, "K", {key, name, newName});
  Write(*static_cast<JournalWriter*>(context), std::move(record));
}

void JournalStayed(void* context, const std::string& key, std::string_view name) {
  std::string record;
  AppendRecord(record, "F", {key, name});
  Write(*static_cast<JournalWriter*>(context), std::move(record));
}

void JournalComplete(void* context) {
  JournalWriter& writer = *static_cast<JournalWriter*>(context);
  // A sort that recorded nothing has no journal to end.
  if (writer.File != NoFile) Write(writer, "end\n");
}

}  // namespace

bool UnescapeJournalText(std::string_view text, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      name += c;
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '\\': name += '\\'; break;
      case 't': name += '\t'; break;
      case 'n': name += '\n'; break;
      case 'x': {
        int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low < 0) return false;
        name += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

bool ParseJournal(std::string_view text, SortJournal& journal) {
  journal = SortJournal();
  std::vector<std::string> fields;
  // Where a move was tried under another name, the last name tried is where
  // the file went, if it went anywhere.
  std::unordered_map<std::string, std::size_t> moveOf;
  bool first = true;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
       text.remove_prefix(end + 1)) {
    std::string_view line = text.substr(0, end);
    if (first) {
      if (line != JournalMagic) return false;
      first = false;
      continue;
    }
    if (!SplitFields(line, fields)) continue;
    const std::string& kind = fields[0];
    if (kind == "undone" && fields.size() == 1)
      journal.Undone = true;
    else if (kind == "end" && fields.size() == 1)
      journal.Ended = true;
    else if (fields.size() == 2 && kind == "folder")
      journal.Folder = fields[1];
    else if (fields.size() == 2 && kind == "identity")
      journal.Identity = fields[1];
    else if (fields.size() == 2 && kind == "switch")
      journal.Switch = fields[1];
    else if (fields.size() == 2 && kind == "mask")
      journal.Mask = fields[1];
    else if (fields.size() == 2 && kind == "time")
      journal.Time = fields[1];
    else if (fields.size() == 2 && kind == "D")
      journal.Created.push_back(fields[1]);
    else if (fields.size() == 3 && kind == "M") {
      moveOf[fields[1] + '\0' + fields[2]] = journal.Moves.size();
      journal.Moves.push_back({fields[1], fields[2], fields[2]});
    } else if (fields.size() == 4 && kind == "K") {
      auto found = moveOf.find(fields[1] + '\0' + fields[2]);
      if (found != moveOf.end()) journal.Moves[found->second].NewName = fields[3];
    } else if (fields.size() == 3 && (kind == "F" || kind == "B")) {
      auto found = moveOf.find(fields[1] + '\0' + fields[2]);
      if (found == moveOf.end()) continue;
      JournalMove& move = journal.Moves[found->second];
      (kind == "F" ? move.Stayed : move.MovedBack) = true;
    }
  }
  return !first;
}

JournalWriter StartJournal(const std::string& folderPath, const std::string& sortSwitch,
                           const std::string& mask) {
  JournalWriter writer;
  Folder folder;
  std::string reason, identity;
  if (OpenFolder(folderPath, folder, reason)) identity = FolderIdentity(folder);
  CloseFolder(folder);
  writer.Header.append(JournalMagic).append("\n");
  AppendRecord(writer.Header, "folder", {AbsolutePath(folderPath)});
  AppendRecord(writer.Header, "identity", {identity});
  AppendRecord(writer.Header, "switch", {sortSwitch});
  AppendRecord(writer.Header, "mask", {mask});
  AppendRecord(writer.Header, "time", {Now()});
  return writer;
}

PassJournal JournalHooks(JournalWriter& writer) {
  return PassJournal{JournalMoves,  JournalSubfolder, JournalRenamed,
                     JournalStayed, JournalComplete,  &writer};
}

void EndJournal(JournalWriter& writer) {
  CloseFile(writer.File);
  writer.File = NoFile;
}

namespace {

/// The newest journal of the folder with `identity` that is not undone.
bool FindJournal(const std::string& identity, std::string& path, SortJournal& journal,
                 std::string& reason) {
  std::string directory, text;
  // No journal folder means no sort has been kept at all.
  if (JournalDirectory(directory, reason, false)) {
    for (const std::string& name : Journals(directory)) {
      path = directory + PathSeparator + name;
      if (ReadWholeFile(path, text) && ParseJournal(text, journal) &&
          journal.Identity == identity && !journal.Undone)
        return true;
    }
  }
  reason = "no sort of it is left to undo";
  return false;
}

/// True when `key` names a subfolder inside the folder, which an undo may
/// move files out of and remove.
bool NamesASubfolder(const std::string& key) {
  return !KeyIsTheFolderItself(key) && !KeyLeadsOutside(key);
}

/// True when the subfolder `key` of `folder` is a real folder that holds
/// `entries` entries, no more.
bool FolderHoldsOnly(const Folder& folder, const std::string& key, std::size_t entries) {
  Folder keyFolder;
  std::string reason;
  if (ProbeKeyFolder(folder, key, keyFolder, reason) != KeyState::Folder) return false;
  CloseFolder(keyFolder);
  Folder opened;
  FileList list;
  if (!OpenFolder(folder.Path + PathSeparator + key, opened, reason)) return false;
  bool listed = SearchFolder(opened, "*", list, reason);
  CloseFolder(opened);
  std::size_t count = 0;
  for (std::size_t i = 0; i < list.Ends.size(); ++i)
    if (NameAt(list, i) != "." && NameAt(list, i) != "..") ++count;
  return listed && count == entries;
}

}  // namespace

bool RunUndo(const std::string& folderPath, bool dryRun) {
  Folder folder;
  std::string reason, journalPath;
  SortJournal journal;
  if (!IsFolder(folderPath) || !OpenFolder(folderPath, folder, reason)) {
    WriteNotice("murv: nothing to undo: " + folderPath + " is no folder that can be read");
    return false;
  }
  if (!FindJournal(FolderIdentity(folder), journalPath, journal, reason)) {
    CloseFolder(folder);
    WriteNotice("murv: nothing to undo for " + folderPath + ": " + reason);
    return false;
  }
  const PassSettings* pass = FindPass(journal.Switch);
  std::string_view heading = pass ? pass->Heading : "Processing, sort ";
  heading.remove_prefix(std::min(heading.size(), std::string_view("Processing, ").size()));
  WriteLine("Processing, undo of " + std::string(heading) + journal.Mask + "...");
  const bool terminal = StandardOutputIsTerminal();
  auto undoable = [](const JournalMove& move) { return !move.Stayed && NamesASubfolder(move.Key); };
  if (!dryRun) {
    // Written ahead, so that an undo cut short and run again knows which
    // files it has moved back already.
    std::string records;
    for (const JournalMove& move : journal.Moves)
      if (undoable(move)) AppendRecord(records, "B", {move.Key, move.Name});
    AppendToFile(journalPath, records);
  }
  std::unordered_set<std::string> created(journal.Created.begin(), journal.Created.end());
  std::unordered_map<std::string, std::size_t> movedOut;  // by key, for a dry run
  std::unordered_map<std::string, Folder> keys;
  std::string line;
  for (auto move = journal.Moves.rbegin(); move != journal.Moves.rend(); ++move) {
    if (!undoable(*move)) continue;
    auto found = keys.find(move->Key);
    if (found == keys.end()) {
      Folder keyFolder;
      if (ProbeKeyFolder(folder, move->Key, keyFolder, reason) != KeyState::Folder)
        keyFolder = Folder();
      found = keys.emplace(move->Key, std::move(keyFolder)).first;
    }
    const Folder& from = found->second;
    bool there =
        from.Descriptor >= 0 || !from.Path.empty() ? EntryExists(from, move->NewName) : false;
    if (!there) {
      // Moved back by an undo that was cut short; or, in a sort that was
      // cut short, perhaps never moved at all.
      if (move->MovedBack || (!journal.Ended && EntryExists(folder, move->Name))) continue;
      WriteNotMovedBackLine(move->Name, "it is no longer in its subfolder");
      continue;
    }
    line.assign("file: ");
    AppendShownName(line, move->Name, terminal);
    line.append(" moved back to: ").append(folderPath).append(1, PathSeparator);
    WriteLine(line);
    MoveOutcome outcome = dryRun ? ProbeMove(from, move->NewName, &folder, move->Name, reason)
                                 : MoveEntry(from, move->NewName, folder, move->Name, reason);
    // The old name may be a subfolder the sort made after the file had
    // gone: emptied by the moves back so far, it gives the name back.
    if (outcome == MoveOutcome::NameTaken && created.count(move->Name)) {
      if (!dryRun && RemoveEmptyFolder(folder, move->Name))
        outcome = MoveEntry(from, move->NewName, folder, move->Name, reason);
      else if (dryRun && FolderHoldsOnly(folder, move->Name, movedOut[move->Name]))
        outcome = ProbeMove(from, move->NewName, nullptr, move->Name, reason);
    }
    if (outcome == MoveOutcome::Moved) ++movedOut[move->Key];
    if (outcome != MoveOutcome::Moved) WriteNotMovedBackLine(move->Name, reason);
  }
  for (auto& [key, keyFolder] : keys) CloseFolder(keyFolder);
  if (!dryRun) {
    for (auto key = journal.Created.rbegin(); key != journal.Created.rend(); ++key)
      if (NamesASubfolder(*key)) RemoveEmptyFolder(folder, *key);
    AppendToFile(journalPath, "undone\n");
  }
  CloseFolder(folder);
  WriteLine(dryRun ? "Finished ! (dry run: nothing was moved)" : "Finished !");
  return true;
}
