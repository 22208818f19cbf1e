#include "sorting/journal.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <initializer_list>

#include "console/console.h"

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

/// Appends a tab and then `field` escaped.
void AppendField(std::string& out, std::string_view field) {
  out.push_back('\t');
  AppendEscaped(out, field);
}

/// Appends one record: its kind, then each field escaped after a tab.
void AppendRecord(std::string& out, std::string_view kind,
                  std::initializer_list<std::string_view> fields) {
  out.append(kind);
  for (std::string_view field : fields) AppendField(out, field);
  out.push_back('\n');
}

/// Appends one record of a pass: its kind, then each of `names` (keys and
/// file names) as the journal keeps it, then `plain`, a field that is no
/// name, escaped as well, where there is one.
void AppendNameRecord(std::string& out, std::string_view kind,
                      std::initializer_list<std::string_view> names, std::string_view plain = {}) {
  std::string buffer;
  out.append(kind);
  for (std::string_view name : names) AppendField(out, JournalText(name, buffer));
  if (!plain.empty()) AppendField(out, plain);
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

/// The second line of a sort's journal: the word after the tab is
/// overwritten in place, which takes no more room on a full disk.
constexpr std::string_view MissingNone = "missing\tnone\n";
constexpr std::string_view MissingSome = "some";

/// Gives up a journal whose write failed: the part of a record that got
/// through is cut off, and a sort's journal says that records are missing.
/// A journal with no whole line yet is removed.
void GiveUp(JournalWriter& writer, bool markShort) {
  writer.Failed = true;
  std::string ignored;
  if (writer.Size == 0) {
    CloseFile(writer.File);
    writer.File = NoFile;
    RemoveFile(writer.Path);
  } else if (CutFile(writer.File, writer.Size) && markShort) {
    WriteInPlace(writer.File, JournalMagic.size() + 1 + MissingNone.find('\t') + 1, MissingSome,
                 ignored);
  }
}

/// Writes `records`, creating a sort's journal first when this is its first
/// record; false once a write has failed, with the failure in `reason`.
bool Write(JournalWriter& writer, std::string records, std::string& reason) {
  if (writer.Failed) return false;
  if (writer.Predicted) {
    // Nothing more to foresee after the first record.
    writer.Failed = true;
    if (CanKeepJournal(reason)) return true;
    reason = "no journal can be kept: " + reason;
    return false;
  }
  bool sort = !writer.Header.empty();
  if (writer.File == NoFile) {
    std::string directory;
    if (!JournalDirectory(directory, reason, true)) {
      reason = "no journal can be kept: " + reason;
      writer.Failed = true;
      return false;
    }
    std::vector<std::string> old = JournalFiles(directory);
    for (std::size_t i = JournalsKept - 1; i < old.size(); ++i)
      RemoveFile(directory + PathSeparator + old[i]);
    writer.Path = directory + PathSeparator + NewJournalName();
    writer.File = CreateNewFile(writer.Path, reason);
    if (writer.File == NoFile) {
      // The folder, not the new file's name: a dry run can name it too.
      reason = "no journal can be kept: " + directory + ": " + reason;
      writer.Failed = true;
      return false;
    }
    records.insert(0, writer.Header);
  }
  if (!WriteToFile(writer.File, records, reason)) {
    reason = writer.Path + ": " + reason;
    GiveUp(writer, sort);
    return false;
  }
  writer.Size += records.size();
  return true;
}

/// Writes a sort's records; a journal that cannot be written is given up
/// with one notice, and the sort goes on without it.
void WriteForSort(JournalWriter* writer, std::string records) {
  std::string reason;
  if (!writer || writer->Failed || Write(*writer, std::move(records), reason)) return;
  if (writer->Size == 0)
    WriteNotice("murv: this sort cannot be undone: " + reason);
  else
    WriteNotice(
        "murv: the journal of this sort ends here, so the moves after this line cannot "
        "be undone: " +
        reason);
}

}  // namespace

std::vector<std::string> JournalFiles(const std::string& directory) {
  std::vector<std::string> names = FileNamesIn(directory);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) {
                               return name.size() < 8 || name.substr(name.size() - 8) != ".journal";
                             }),
              names.end());
  std::sort(names.rbegin(), names.rend());
  return names;
}

void StartJournal(JournalWriter& writer, const Folder& folder, std::string_view sortSwitch,
                  const std::string& mask, bool predicted) {
  writer = JournalWriter();
  writer.Predicted = predicted;
  writer.Header.append(JournalMagic).append("\n").append(MissingNone);
  AppendRecord(writer.Header, "folder", {AbsolutePath(folder.Path)});
  // From the handle the sort works through, never from the path again.
  AppendRecord(writer.Header, "identity", {FolderIdentity(folder)});
  AppendRecord(writer.Header, "switch", {sortSwitch});
  AppendRecord(writer.Header, "mask", {mask});
  AppendRecord(writer.Header, "time", {Now()});
}

bool OpenJournal(JournalWriter& writer, const std::string& path, std::uint64_t size) {
  std::string reason;
  writer = JournalWriter();
  writer.Path = path;
  writer.Size = size;
  writer.File = OpenToAppend(path, reason);
  // A line cut short by a crash is no record; it goes, so that the undo's
  // records do not continue it.
  if (writer.File != NoFile && CutFile(writer.File, size)) return true;
  if (writer.File != NoFile) reason = "it cannot be cut to its last whole line";
  CloseFile(writer.File);
  writer.File = NoFile;
  writer.Failed = true;
  WriteNotice("murv: cannot undo: its journal " + path + " cannot be written: " + reason);
  return false;
}

void RecordMoves(JournalWriter* writer, const std::vector<MoveRecord>& moves) {
  if (!writer) return;
  std::string records;
  records.reserve(moves.size() * 48);
  char digits[24];
  for (const MoveRecord& move : moves) {
    if (!IsOneName(move.Key)) continue;
    // The listing's number, in decimal; none where the listing gave none.
    std::string_view id;
    if (move.Id != 0)
      id = {digits, static_cast<std::size_t>(
                        std::to_chars(std::begin(digits), std::end(digits), move.Id).ptr - digits)};
    AppendNameRecord(records, "M", {move.Key, move.Name}, id);
  }
  if (!records.empty()) WriteForSort(writer, std::move(records));
}

void RecordSubfolder(JournalWriter* writer, const std::string& key) {
  if (!writer) return;
  std::string record;
  AppendNameRecord(record, "D", {key});
  WriteForSort(writer, std::move(record));
}

void RecordCreated(JournalWriter* writer, const std::string& key, const Folder& folder) {
  if (!writer) return;
  std::string identity = FolderIdentity(folder), record;
  if (identity.empty()) return;
  AppendNameRecord(record, "C", {key}, identity);
  WriteForSort(writer, std::move(record));
}

void RecordRenamed(JournalWriter* writer, const std::string& key, std::string_view name,
                   std::string_view newName) {
  if (!writer) return;
  std::string record;
  AppendNameRecord(record, "K", {key, name, newName});
  WriteForSort(writer, std::move(record));
}

void RecordStayed(JournalWriter* writer, const std::string& key, std::string_view name) {
  if (!writer || !IsOneName(key)) return;
  std::string record;
  AppendNameRecord(record, "F", {key, name});
  WriteForSort(writer, std::move(record));
}

void RecordEnd(JournalWriter* writer) {
  // A sort that recorded nothing has no journal to end.
  if (writer && writer->File != NoFile) WriteForSort(writer, "end\n");
}

bool RecordMovingBack(JournalWriter& writer, const std::vector<const JournalMove*>& moves) {
  std::string records, reason;
  for (const JournalMove* move : moves) AppendRecord(records, "B", {move->Key, move->Name});
  if (Write(writer, std::move(records), reason)) return true;
  WriteNotice("murv: cannot undo: its journal cannot be written: " + reason);
  return false;
}

bool RecordUndone(JournalWriter& writer) {
  std::string reason;
  if (Write(writer, "undone\n", reason)) return true;
  WriteNotice("murv: the undo could not be marked done in its journal " + reason +
              "; run --undo again to finish it");
  return false;
}

void CloseJournal(JournalWriter& writer) {
  CloseFile(writer.File);
  writer.File = NoFile;
}
