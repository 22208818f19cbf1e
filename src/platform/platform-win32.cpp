#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "platform/platform.h"
#include "platform/system_message.h"
#include "platform/windows_names.h"

namespace {

// Standard output is taken once, at the first line of the run.
HANDLE StandardOutput = INVALID_HANDLE_VALUE;
bool StandardOutputTaken = false;

HANDLE TakeStandardOutput() {
  if (!StandardOutputTaken) {
    StandardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    StandardOutputTaken = true;
  }
  return StandardOutput;
}

bool IsUsable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

bool WriteAll(HANDLE handle, std::string_view bytes, DWORD& error) {
  if (!IsUsable(handle)) {
    error = ERROR_INVALID_HANDLE;
    return false;
  }
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      error = GetLastError();
      return false;
    }
    if (written == 0) {
      // A handle that takes nothing would otherwise keep the loop going.
      error = ERROR_WRITE_FAULT;
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

/// Text in `codePage` as wide text.
std::wstring WideFrom(UINT codePage, std::string_view text) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  int size = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), size);
  return wide;
}

/// Text in the ANSI code page as the wide text the W functions take. Every
/// text that reaches here came in exactly converted, so it goes back whole.
std::wstring Wide(std::string_view text) { return WideFrom(CP_ACP, text); }

/// UTF-8 text (a folder's long path, a journal's path) as wide text.
std::wstring FromUtf8(std::string_view text) { return WideFrom(CP_UTF8, text); }

/// Wide text as UTF-8, whatever the code page of the run.
std::string ToUtf8(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
  return text;
}

/// Converts wide text to the ANSI code page; false when the code page
/// cannot hold it exactly. `ansi` then shows the text with the system's
/// default character in place of what it cannot hold.
bool ToAnsi(std::wstring_view wide, std::string& ansi) {
  ansi.clear();
  if (wide.empty()) return true;
  static const ExactConversion exact = ExactConversionFor(GetACP());
  const int length = static_cast<int>(wide.size());
  BOOL usedDefault = FALSE;
  BOOL* askDefault = exact.ReportsDefault ? &usedDefault : nullptr;
  int size = WideCharToMultiByte(CP_ACP, exact.Flags, wide.data(), length, nullptr, 0, nullptr,
                                 askDefault);
  if (size > 0) {
    ansi.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_ACP, exact.Flags, wide.data(), length, ansi.data(), size, nullptr,
                        askDefault);
    return !usedDefault;
  }
  // Only an invalid text fails (a lone surrogate under UTF-8): it is shown
  // the way the system shows it and counts as not held.
  size = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  ansi.resize(static_cast<std::size_t>(size > 0 ? size : 0));
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, wide.data(), length, ansi.data(), size, nullptr, nullptr);
  return false;
}

/// The ideographic full stop as the ANSI code page writes it; empty where
/// the code page has none.
const std::string& IdeographicFullStop() {
  static const std::string stop = [] {
    std::string text;
    return ToAnsi(L"\u3002", text) ? text : std::string();
  }();
  return stop;
}

/// The zone of the run with the rules of `year`; false when the system
/// knows no zone. Kept per year: a folder's files share a few years.
bool ZoneOfYear(int year, TIME_ZONE_INFORMATION& rules) {
  static DYNAMIC_TIME_ZONE_INFORMATION zone;
  static const bool known = GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID;
  static std::unordered_map<int, TIME_ZONE_INFORMATION> years;
  if (!known) return false;
  auto found = years.find(year);
  if (found == years.end()) {
    // What SystemTimeToTzSpecificLocalTimeEx does, which Wine lacks.
    if (!GetTimeZoneInformationForYear(static_cast<USHORT>(year), &zone, &rules)) return false;
    found = years.emplace(year, rules).first;
  }
  rules = found->second;
  return true;
}

/// A file time (UTC) as local time by the rules of the zone in the year of
/// that instant, packed: the plain conversions take today's rules.
std::uint32_t PackFileTime(const FILETIME& time) {
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&time, &utc)) return NoPackedDate;
  TIME_ZONE_INFORMATION rules;
  if (!ZoneOfYear(utc.wYear, rules)) {
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return NoPackedDate;
  } else {
    if (!SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) return NoPackedDate;
    // Around New Year the local year is the other one, and its rules count.
    if (local.wYear != utc.wYear &&
        (!ZoneOfYear(local.wYear, rules) || !SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)))
      return NoPackedDate;
  }
  return PackDosDateTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                         local.wSecond);
}

/// A file of the last listing, as the system listed it.
struct ListedFile {
  std::wstring Name;
  FILETIME Creation;
};

/// The files of the last listing by their names in the code page, so that
/// a move names exactly the file listed and the date needs no further call.
/// Names held exactly are never equal for two wide names.
struct Listing {
  std::string FolderPath;
  std::unordered_map<std::string, ListedFile> Files;
};

Listing LastListing;

/// The lock files of the folders this run has locked, by the handle of the
/// folder that took each: a second handle of the same folder (a walk's) is
/// closed without letting go of the lock.
std::unordered_map<int, HANDLE> FolderLocks;

const ListedFile* FindListed(const Folder& folder, std::string_view name) {
  if (folder.Long != LastListing.FolderPath) return nullptr;
  auto found = LastListing.Files.find(std::string(name));
  return found == LastListing.Files.end() ? nullptr : &found->second;
}

/// A name or key given for `folder` as wide text. A journal's is UTF-8,
/// and one that holds a separator gets a name no entry has, so that it
/// never leads elsewhere.
std::wstring GivenName(const Folder& folder, std::string_view name) {
  if (!folder.Utf8Names) return Wide(name);
  std::wstring wide = FromUtf8(name);
  return IsSoundListedName(wide) ? wide : L"<";
}

/// The wide name of the entry `name` of `folder`: as listed where it was.
std::wstring WideName(const Folder& folder, std::string_view name) {
  const ListedFile* listed = FindListed(folder, name);
  return listed ? listed->Name : GivenName(folder, name);
}

/// The path of the entry `name` of `folder`, which Windows takes literally.
std::wstring WidePath(const Folder& folder, std::string_view name) {
  std::wstring path = FromUtf8(folder.Long);
  path.push_back(L'\\');
  path.append(WideName(folder, name));
  return path;
}

/// The path of the subfolder `key` of `folder`, which Windows takes literally.
std::wstring KeyPath(const Folder& folder, const std::string& key) {
  std::wstring path = FromUtf8(folder.Long);
  path.push_back(L'\\');
  path.append(GivenName(folder, key));
  return path;
}

/// Sets `keyFolder` to the subfolder `key` of `folder`.
void SetKeyFolder(const Folder& folder, const std::string& key, Folder& keyFolder) {
  keyFolder.Path = folder.Path + PathSeparator + key;
  keyFolder.Long = folder.Long + PathSeparator + ToUtf8(GivenName(folder, key));
  keyFolder.Utf8Names = folder.Utf8Names;
}

/// The path that opens `folder` itself: with a final separator, which the
/// root of a drive or a share needs in the literal form.
std::wstring FolderItself(const Folder& folder) { return FromUtf8(folder.Long) + L"\\"; }

/// The handle `folder` holds (Descriptor keeps it as HandleToLong gives it:
/// the system's handles are 32-bit values, even in a 64-bit process);
/// INVALID_HANDLE_VALUE for a folder held by its path alone (a key's).
HANDLE HandleOf(const Folder& folder) { return LongToHandle(folder.Descriptor); }

/// The full path of `path` in the form Windows takes literally, in UTF-8,
/// with no final separator; false with the reason when it has none. Windows
/// reads the path as typed here, once: dots and blanks at its end go.
bool LongPathOf(const std::string& path, std::string& longPath, std::string& reason) {
  std::wstring wide = Wide(path), full;
  if (wide.rfind(L"\\\\?\\", 0) == 0) {
    full = wide;
  } else {
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    full.resize(size);
    DWORD length = size == 0 ? 0 : GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
      reason = SystemMessage(size == 0 || length == 0 ? GetLastError() : ERROR_INVALID_NAME);
      return false;
    }
    full.resize(length);
  }
  while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  longPath = LongPathForm(ToUtf8(full));
  return true;
}

/// Where the entry `name` of `from` goes as `newName` in `to`: under the
/// listed name where the name stays the same.
std::wstring TargetPath(const Folder& from, std::string_view name, const Folder& to,
                        std::string_view newName) {
  std::wstring target = FromUtf8(to.Long);
  target.push_back(L'\\');
  target.append(newName == name ? WideName(from, name) : GivenName(to, newName));
  return target;
}

bool IsDotName(std::wstring_view name) { return name == L"." || name == L".."; }

/// The file identities of the entries of the folder at `path` (its file
/// reference numbers, which GetFileInformationByHandle gives as the file
/// index), by name; empty when they cannot be read.
std::unordered_map<std::wstring, std::uint64_t> ReadFileIds(const std::wstring& path) {
  std::unordered_map<std::wstring, std::uint64_t> ids;
  HANDLE folder = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return ids;
  // DWORD-aligned, as the records in it must be.
  std::vector<DWORD> buffer(16384);
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
  while (GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, buffer.data(), size)) {
    const char* at = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      ids[std::move(name)] = static_cast<std::uint64_t>(entry->FileId.QuadPart);
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  CloseHandle(folder);
  return ids;
}

/// The path of the file or folder open at `handle` from the root of its
/// volume ("\\dir\\name"), without a final separator; false when the
/// system gives none.
bool ReadVolumePath(HANDLE handle, std::wstring& path) {
  // DWORD-aligned, as the record in it must be. Most paths fit the first
  // size; a longer one is read again with the room the system asked for.
  std::vector<DWORD> buffer(256);
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
    if (GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(), size)) break;
    const DWORD needed = info->FileNameLength + sizeof(FILE_NAME_INFO);
    if (GetLastError() != ERROR_MORE_DATA || needed <= size || needed > 0x20000) return false;
    buffer.resize(needed / sizeof(DWORD) + 1);
    info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  }
  path.assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return true;
}

/// The path of `folder` from the root of its volume, as ReadVolumePath
/// gives it; kept for the last folder asked, the one a pass moves out of.
bool FolderVolumePath(const Folder& folder, std::wstring& path) {
  static std::string known;
  static std::wstring knownPath;
  if (folder.Long.empty() || folder.Long != known) {
    HANDLE handle = CreateFileW(FolderItself(folder).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool read = ReadVolumePath(handle, knownPath);
    CloseHandle(handle);
    if (!read) return false;
    known = folder.Long;
  }
  path = knownPath;
  return true;
}

/// True when `path`, as ReadVolumePath gives it, is that of the entry
/// `name` of the folder at `folderPath`: exactly for a name as listed; in
/// any case for a name given (a journal's), as the system gives the case
/// on disk. Wine gives a name back without its final dots and blanks, as a
/// path that is not taken literally drops them.
bool IsPathOf(std::wstring_view path, std::wstring_view folderPath, std::wstring_view name,
              bool listed) {
  if (path.size() <= folderPath.size() || path.substr(0, folderPath.size()) != folderPath ||
      path[folderPath.size()] != L'\\')
    return false;
  std::wstring_view given = path.substr(folderPath.size() + 1);
  std::size_t kept = name.find_last_not_of(L". ");
  for (std::wstring_view spelled : {name, name.substr(0, kept + 1)}) {
    if (given == spelled) return true;
    if (!listed &&
        CompareStringOrdinal(given.data(), static_cast<int>(given.size()), spelled.data(),
                             static_cast<int>(spelled.size()), TRUE) == CSTR_EQUAL)
      return true;
  }
  return false;
}

/// Opens the entry `name` of `from` itself, a link and not its target, with
/// the right to move it, once: the move and the probe act on this handle,
/// so what they check is what moves. The invalid handle with the reason when
/// it cannot be opened, when it is a reparse point other than a symbolic
/// link to a file, or when the system opened another file in its place.
HANDLE OpenToMove(const Folder& from, std::string_view name, std::string& reason) {
  // Others keep every access they had, as they do against a move by name;
  // one that shares no deletion keeps the file where it is.
  HANDLE entry =
      CreateFileW(WidePath(from, name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (entry == INVALID_HANDLE_VALUE) {
    reason = SystemMessage(GetLastError());
    return entry;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (tag.ReparseTag != IO_REPARSE_TAG_SYMLINK ||
       (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
    // A junction, a folder's link, or a file that a driver stands behind
    // (a placeholder of a cloud folder, a deduplicated file): moved by its
    // reparse point, it could lose what makes it work.
    CloseHandle(entry);
    reason = "it is a reparse point other than a symbolic link to a file";
    return INVALID_HANDLE_VALUE;
  }
  // Wine opens a link's target whatever the flags say, and renames the
  // target: the handle must be the entry listed, in this folder under this
  // name. Where the system tells no path, the handle is taken as it is.
  std::wstring folderPath, entryPath;
  if (FolderVolumePath(from, folderPath) && ReadVolumePath(entry, entryPath) &&
      !IsPathOf(entryPath, folderPath, WideName(from, name), FindListed(from, name) != nullptr)) {
    CloseHandle(entry);
    reason = "it is a symbolic link that the system follows, so it cannot move as a link";
    return INVALID_HANDLE_VALUE;
  }
  return entry;
}

/// Renames the file open at `entry` to the full path `target`, never
/// replacing an entry there; false with the system's error.
bool RenameOpenFile(HANDLE entry, const std::wstring& target, DWORD& error) {
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  // Aligned as the record must be, with room for the name and a final NUL.
  std::vector<std::uint64_t> buffer(
      (offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t)) / sizeof(std::uint64_t) + 1);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  // The key folder is held by its path, so the target is a full path.
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, target.data(), bytes);
  if (SetFileInformationByHandle(entry, FileRenameInfo, info,
                                 static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t))))
    return true;
  error = GetLastError();
  return false;
}

/// True when Windows would take `key` for the folder or its parent: it
/// drops the trailing dots and blanks of a name, so nothing else is left.
bool NamesNoSubfolder(std::string_view key) {
  return key.find_first_not_of(". ") == std::string_view::npos;
}

/// True when attributes read at a key's name are those of a real folder;
/// else the reason: a link (or junction) is never entered, wherever it points.
bool IsRealFolder(DWORD attributes, std::string& reason) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    reason = "the subfolder's name is taken by a symbolic link";
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    reason = "the subfolder's name is taken by a file";
    return false;
  }
  return true;
}

/// True when the folder at `path` opens with the right `access`, changing nothing;
/// else the system's reason.
bool CanOpenFolderFor(const std::wstring& path, DWORD access, std::string& reason) {
  HANDLE handle =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = SystemMessage(GetLastError());
    return false;
  }
  CloseHandle(handle);
  return true;
}

/// The identity of the folder at `path` (volume serial number and file
/// index); false when it cannot be read or is no folder.
bool ReadFolderInfo(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  // Backup semantics open a folder; no access right is asked for.
  HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool read = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  return read && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

/// The full path of what `handle` is open on, as it is now; empty when
/// it cannot be read.
std::wstring FinalPath(HANDLE handle) {
  DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, path.data(), size, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= size) return {};
  path.resize(length);
  return path;
}

/// The value of the environment variable `name`, in UTF-8, when it is an
/// absolute path ("C:\\..." or "\\\\server\\..."); false otherwise.
bool ReadAbsoluteVariable(const wchar_t* name, std::string& value) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return false;
  std::wstring wide(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name, wide.data(), size);
  if (length == 0 || length >= size) return false;
  wide.resize(length);
  bool absolute = (length >= 3 && wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/')) ||
                  (length >= 2 && wide[0] == L'\\' && wide[1] == L'\\');
  if (!absolute) return false;
  value = ToUtf8(wide);
  return true;
}

/// A UTF-8 path as the code page shows it in a message.
std::string Shown(const std::string& path) {
  std::string shown;
  ToAnsi(FromUtf8(path), shown);
  return shown;
}

// The program's own path, wide, and the folder part of its text in the
// code page, which may show "?" where the code page has no character.
std::wstring ProgramWide;
std::string ProgramFolderText;

/// `path` as the wide path to open: the program's folder is opened by the
/// path the system gave, never by its converted text.
std::wstring WideFolderPath(const std::string& path) {
  if (!ProgramWide.empty() && path == ProgramFolderText) {
    std::wstring parent = ProgramWide + L"\\..";
    wchar_t full[MAX_PATH * 4];
    DWORD length = GetFullPathNameW(parent.c_str(), MAX_PATH * 4, full, nullptr);
    if (length > 0 && length < MAX_PATH * 4) return std::wstring(full, length);
  }
  return Wide(path);
}

/// The lead bytes as CharNextA steps them: a byte after which it moves two
/// bytes on. Lines are split with exactly the stepping the system uses.
LeadByteSet CharNextLeadBytes() {
  LeadByteSet set;
  for (unsigned value = 0x80; value <= 0xFF; ++value) {
    char text[3] = {static_cast<char>(value), 'a', '\0'};
    if (CharNextA(text) == text + 2) set.set(value);
  }
  return set;
}

void ReadLocaleText(LCID locale, LCTYPE item, std::string& field) {
  char text[256];
  int length = GetLocaleInfoA(locale, item, text, sizeof text);
  if (length > 1) field.assign(text, static_cast<std::size_t>(length - 1));
}

}  // namespace

std::string SystemMessage(unsigned long code) {
  char* buffer = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? std::string(buffer, length) : std::string();
  if (buffer) LocalFree(buffer);
  text = TrimMessageEnd(text, IdeographicFullStop(), LeadBytes);
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

LeadByteSet LeadBytes;

void StartPlatform() {
  // Every Win32 call takes the thread's locale and the ANSI code page
  // itself, and no C runtime text function is used.
  LeadBytes = ReadLeadByteSet();
}

LeadByteSet ReadLeadByteSet() {
  LeadByteSet set;
  if (!GetSystemMetrics(SM_DBCSENABLED)) return set;
  CPINFO info;
  if (!GetCPInfo(CP_ACP, &info)) return set;
  for (int i = 0; i + 1 < MAX_LEADBYTES; i += 2) {
    BYTE first = info.LeadByte[i], last = info.LeadByte[i + 1];
    if (first == 0 && last == 0) break;
    for (unsigned value = first; value <= last; ++value) set.set(value);
  }
  return set;
}

LocaleDateSettings ReadLocaleDateSettings() {
  LocaleDateSettings settings;
  LCID locale = GetThreadLocale();
  char pattern[256];
  int length = GetLocaleInfoA(locale, LOCALE_SSHORTDATE, pattern, sizeof pattern);
  // Only a failed read takes the fallback; an empty pattern stays empty.
  if (length > 0) settings.ShortPattern.assign(pattern, static_cast<std::size_t>(length - 1));
  // Room for one byte: a separator of two or more characters fails the
  // read and keeps "/"; an empty one gives the NUL byte.
  char separator[2];
  if (GetLocaleInfoA(locale, LOCALE_SDATE, separator, sizeof separator) > 0)
    settings.DateSep = separator[0];
  for (int i = 0; i < 12; ++i) {
    ReadLocaleText(locale, LOCALE_SABBREVMONTHNAME1 + i, settings.MonthAbbrev[i]);
    ReadLocaleText(locale, LOCALE_SMONTHNAME1 + i, settings.MonthFull[i]);
  }
  // The locale numbers its days from Monday; the settings start on Sunday.
  for (int i = 0; i < 7; ++i) {
    int day = (i + 6) % 7;
    ReadLocaleText(locale, LOCALE_SABBREVDAYNAME1 + day, settings.DayAbbrev[i]);
    ReadLocaleText(locale, LOCALE_SDAYNAME1 + day, settings.DayFull[i]);
  }
  // Every date a key takes (1980 to 2107) lies in one era of the Gregorian
  // calendar, so the system's text for it is read once, for one such day.
  SYSTEMTIME day{};
  day.wYear = 2000;
  day.wMonth = 1;
  day.wDay = 1;
  // One "g": Wine writes the era twice for "gg", Windows once for either.
  char era[64];
  int eraLength = GetDateFormatA(locale, 0, &day, "g", era, sizeof era);
  if (eraLength > 0) settings.Era.assign(era, static_cast<std::size_t>(eraLength - 1));
  return settings;
}

std::vector<std::string> CommandArguments(int, char**) {
  // The system's own ANSI line is converted with best fit: a fullwidth
  // letter or quote would become another argument than the one typed. Only
  // the arguments must convert exactly; the program's name is skipped by the
  // splitting rule itself, so a program in a folder that the code page
  // cannot name still runs. The runtime's argv follows other quoting rules;
  // the line is split here.
  std::wstring_view line = GetCommandLineW();
  std::string arguments;
  if (!ToAnsi(line.substr(ArgumentsStart(line)), arguments)) {
    std::string notice =
        "murv: an argument holds characters that the system's code page cannot hold";
    notice.append(LineEnd);
    WriteStandardError(notice);
    ExitProcess(2);
  }
  return SplitCommandLine("murv" + arguments, CharNextLeadBytes());
}

std::string ProgramPath() {
  // Read wide and converted without best fit, as the arguments are: a
  // look-alike could name another, real folder for the own-folder test,
  // while "?" names none.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::string ansi;
  ToAnsi(path, ansi);
  ProgramWide = path;
  ProgramFolderText = ProgramFolder(ansi, NameDelimiters, PathSeparator, LeadBytes);
  return ansi;
}

bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsSameFolder(const std::string& path, const std::string& other) {
  if (path.empty() || other.empty()) return false;
  BY_HANDLE_FILE_INFORMATION first, second;
  if (!ReadFolderInfo(WideFolderPath(path), first) ||
      !ReadFolderInfo(WideFolderPath(other), second))
    return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool OpenFolder(const std::string& path, Folder& folder, std::string& reason) {
  if (!LongPathOf(path, folder.Long, reason)) return false;
  DWORD attributes = GetFileAttributesW(FolderItself(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    reason = SystemMessage(GetLastError());
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    reason = SystemMessage(ERROR_DIRECTORY);
    return false;
  }
  // Held open too, as the folder its subfolders are opened relative to,
  // with every sharing granted, so that the folder is worked on by its path
  // as before. Its attributes are read through the handle; where even that
  // right is refused, a handle with none still serves, as before.
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (DWORD access : {DWORD{FILE_READ_ATTRIBUTES}, DWORD{0}}) {
    handle = CreateFileW(FolderItself(folder).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    reason = SystemMessage(GetLastError());
    return false;
  }
  folder.Descriptor = HandleToLong(handle);
  folder.Path = path;
  return true;
}

std::size_t OpenFoldersAllowed() {
  // A key folder is held by its path, which costs no handle; a walk's
  // folders hold one each, of the millions a process may have.
  return 256;
}

bool LockFolder(const Folder& folder, bool wait) {
  // A folder cannot be locked itself: a lock file in the journals' folder,
  // named by the folder's identity, stands for it, so every spelling of the
  // folder meets the same lock, and it goes with the process however it ends.
  std::string identity = FolderIdentity(folder), reason;
  JournalFolder journals;
  if (identity.empty() || !OpenJournalFolder(journals, reason, true)) return true;
  CloseJournalFolder(journals);
  const std::string& directory = journals.Path;
  for (char& c : identity)
    if (c == ':') c = '-';
  HANDLE& lock = FolderLocks[folder.Descriptor];
  if (lock == nullptr) {
    lock = CreateFileW(FromUtf8(directory + "\\" + identity + ".lock").c_str(),
                       GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Where no lock file can be made, no two runs can be kept apart.
    if (lock == INVALID_HANDLE_VALUE) {
      FolderLocks.erase(folder.Descriptor);
      return true;
    }
  }
  OVERLAPPED whole{};
  if (LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, 1, 0,
                 &whole))
    return true;
  return GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING;
}

void CloseFolder(Folder& folder) {
  if (folder.Long == LastListing.FolderPath) LastListing = Listing();
  auto lock = FolderLocks.find(folder.Descriptor);
  if (lock != FolderLocks.end()) {
    CloseHandle(lock->second);
    FolderLocks.erase(lock);
  }
  if (folder.Descriptor >= 0) CloseHandle(HandleOf(folder));
  folder.Descriptor = -1;
  folder.Path.clear();
  folder.Long.clear();
}

bool SearchFolder(const Folder& folder, const std::string& mask, FileList& names,
                  std::string& reason, bool) {
  LastListing.FolderPath = folder.Long;
  LastListing.Files.clear();
  std::wstring pattern = FromUtf8(folder.Long);
  pattern.push_back(L'\\');
  pattern.append(Wide(mask));
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Nothing that matches is an empty listing, not a failure.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return true;
    reason = SystemMessage(error);
    return false;
  }
  // The search gives no identities; a read of the folder by its handle does.
  const std::unordered_map<std::wstring, std::uint64_t> ids = ReadFileIds(FolderItself(folder));
  std::string name;
  bool complete = true;
  do {
    std::wstring_view wide(data.cFileName, wcsnlen(data.cFileName, MAX_PATH));
    // Wine's search lets "*." match "a.txt"; Windows' own does not.
    if (mask.ends_with('.') && !PassesFinalDot(mask, ToUtf8(wide))) continue;
    // A name is acted on only when it names this entry and no other: Wine
    // lists names of the host that no Windows file system holds.
    bool exact = ToAnsi(wide, name) && IsSoundListedName(wide) && Wide(name) == wide;
    // The listing's own attributes: no path is looked up again, so neither
    // a path's length nor its "\\?\" form can make a folder look like a file.
    bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || IsDotName(wide);
    EntryKind kind = ListedEntryKind(name, isFolder, exact);
    std::uint64_t id = 0;
    if (kind == EntryKind::File) {
      auto found = ids.find(std::wstring(wide));
      if (found != ids.end()) id = found->second;
      LastListing.Files.try_emplace(name, ListedFile{std::wstring(wide), data.ftCreationTime});
    }
    AppendName(names, name, kind, id);
  } while (FindNextFileW(search, &data));
  DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) {
    reason = SystemMessage(error);
    complete = false;
  }
  FindClose(search);
  return complete;
}

bool IsFolderEntry(const Folder& folder, std::string_view name, EntryKind kind) {
  if (kind != EntryKind::Unknown) return kind == EntryKind::Folder;
  if (name == "." || name == "..") return true;
  DWORD attributes = GetFileAttributesW(WidePath(folder, name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsReservedKey(const std::string& key) {
  // A key of dots and blanks alone is refused as leading out of the folder.
  return !NamesNoSubfolder(key) && IsReservedOnWindows(Wide(key));
}

bool OpenKeyFolder(const Folder& folder, const std::string& key, Folder& keyFolder,
                   std::string& reason) {
  if (NamesNoSubfolder(key)) {
    reason = "the subfolder name leads out of the folder";
    return false;
  }
  std::wstring widePath = KeyPath(folder, key);
  DWORD attributes = GetFileAttributesW(widePath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!CreateDirectoryW(widePath.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      // The creation's own failure is the reason (a read-only folder).
      reason = SystemMessage(GetLastError());
      return false;
    }
    attributes = GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      reason = SystemMessage(GetLastError());
      return false;
    }
  }
  if (!IsRealFolder(attributes, reason)) return false;
  SetKeyFolder(folder, key, keyFolder);
  return true;
}

MoveOutcome MoveEntry(const Folder& from, std::string_view name, const Folder& to,
                      std::string_view newName, std::string& reason, bool*) {
  HANDLE entry = OpenToMove(from, name, reason);
  if (entry == INVALID_HANDLE_VALUE) return MoveOutcome::Failed;
  std::wstring target = TargetPath(from, name, to, newName);
  DWORD error = 0;
  // A file moved onto itself stays as it is.
  const bool itself = target == WidePath(from, name);
  std::wstring before, after;
  bool moved = itself || RenameOpenFile(entry, target, error);
  // Windows refuses to rename a file onto another name of its own (a hard
  // link) as a name taken; Wine does nothing, as rename(2) does, and calls
  // it done. A file still at its path did not move.
  if (moved && !itself && ReadVolumePath(entry, after) && FolderVolumePath(from, before) &&
      after == before + L"\\" + WideName(from, name)) {
    moved = false;
    error = ERROR_ALREADY_EXISTS;
  }
  CloseHandle(entry);
  if (moved) return MoveOutcome::Moved;
  reason = SystemMessage(error);
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MoveOutcome::NameTaken
                                                                     : MoveOutcome::Failed;
}

MoveOutcome LinkEntry(const Folder& from, std::string_view name, const Folder& to,
                      std::string_view newName, std::string& reason) {
  std::wstring source = WidePath(from, name);
  std::wstring target = TargetPath(from, name, to, newName);
  if (CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) return MoveOutcome::Moved;
  DWORD error = GetLastError();
  reason = SystemMessage(error);
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MoveOutcome::NameTaken
                                                                     : MoveOutcome::Failed;
}

KeyState ProbeKeyFolder(const Folder& folder, const std::string& key, Folder& keyFolder,
                        std::string& reason) {
  if (NamesNoSubfolder(key)) {
    reason = "the subfolder name leads out of the folder";
    return KeyState::Blocked;
  }
  DWORD attributes = GetFileAttributesW(KeyPath(folder, key).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
      return CanCreateIn(folder, reason) ? KeyState::Missing : KeyState::Blocked;
    reason = SystemMessage(error);
    return KeyState::Blocked;
  }
  if (!IsRealFolder(attributes, reason)) return KeyState::Blocked;
  SetKeyFolder(folder, key, keyFolder);
  return KeyState::Folder;
}

namespace {

/// NtCreateFile and RtlNtStatusToDosError of ntdll, found when first
/// needed: linked in, ntdll would be one more DLL that murv.exe names.
struct NtFunctions {
  using CreateFile = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                      PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
  using StatusToError = ULONG(NTAPI*)(NTSTATUS);
  CreateFile Create = nullptr;
  StatusToError ToError = nullptr;
};

const NtFunctions& Nt() {
  static const NtFunctions functions = [] {
    NtFunctions found;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
      // Cast through a plain function pointer, as GetProcAddress gives none of its own type.
      found.Create = reinterpret_cast<NtFunctions::CreateFile>(
          reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtCreateFile")));
      found.ToError = reinterpret_cast<NtFunctions::StatusToError>(
          reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
    return found;
  }();
  return functions;
}

/// Opens the entry `name` directly inside the folder open at `parent`,
/// relative to that handle and never through a reparse point, as a folder
/// to list and walk through. Shared for reading and writing, never for
/// deletion: the folder keeps its name while it is held, as its files are
/// moved by their paths. The system's error when it cannot be opened.
HANDLE OpenRelative(HANDLE parent, const std::wstring& name, DWORD& error) {
  const NtFunctions& nt = Nt();
  if (!nt.Create || !nt.ToError || name.size() > 32767) {
    error = nt.Create ? ERROR_FILENAME_EXCED_RANGE : ERROR_CALL_NOT_IMPLEMENTED;
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  // In any case, as CreateFileW looks a name up.
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK status;
  HANDLE handle = INVALID_HANDLE_VALUE;
  // FILE_SYNCHRONOUS_IO_NONALERT and FILE_OPEN_FOR_BACKUP_INTENT, which
  // MinGW's winternl.h lacks: a handle as CreateFileW with backup semantics gives.
  constexpr ULONG SynchronousIo = 0x20, BackupIntent = 0x4000;
  NTSTATUS opened = nt.Create(
      &handle, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      &attributes, &status, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
      FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | SynchronousIo | BackupIntent, nullptr, 0);
  if (opened >= 0) return handle;
  error = nt.ToError(opened);
  return INVALID_HANDLE_VALUE;
}

/// The volume serial number of the file or folder open at `handle`.
bool ReadVolumeSerial(HANDLE handle, DWORD& serial) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  serial = info.dwVolumeSerialNumber;
  return true;
}

/// How the folder open at `child`, opened by `name` inside the folder open
/// at `parent`, may be walked: NotEntered for a reparse point of any kind,
/// a folder on another volume, or another folder than the one at `name`
/// (Wine opens a host's link's target whatever the flags say).
SubfolderOpen CheckSubfolder(HANDLE parent, HANDLE child, std::wstring_view name, bool listed,
                             std::string& reason) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  DWORD parentSerial = 0, childSerial = 0;
  std::wstring parentPath, childPath;
  if (!GetFileInformationByHandleEx(child, FileAttributeTagInfo, &tag, sizeof tag) ||
      !ReadVolumeSerial(parent, parentSerial) || !ReadVolumeSerial(child, childSerial) ||
      !ReadVolumePath(parent, parentPath) || !ReadVolumePath(child, childPath)) {
    reason = SystemMessage(GetLastError());
    return SubfolderOpen::Unreadable;
  }
  // A symbolic link, a junction, a mount point or a folder a driver stands
  // behind: never entered, wherever it leads.
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || parentSerial != childSerial ||
      !IsPathOf(childPath, parentPath, name, listed))
    return SubfolderOpen::NotEntered;
  return SubfolderOpen::Opened;
}

}  // namespace

SubfolderOpen OpenSubfolder(const Folder& folder, std::string_view name, Folder& subfolder,
                            std::string& reason) {
  // A folder opened by its path alone has no handle to open relative to.
  if (folder.Descriptor < 0) {
    reason = SystemMessage(ERROR_INVALID_HANDLE);
    return SubfolderOpen::Unreadable;
  }
  HANDLE parent = HandleOf(folder), child = INVALID_HANDLE_VALUE;
  if (name == ".") {
    // The folder itself, once more, for a caller that closes it on its own.
    if (!DuplicateHandle(GetCurrentProcess(), parent, GetCurrentProcess(), &child, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      reason = SystemMessage(GetLastError());
      return SubfolderOpen::Unreadable;
    }
    subfolder.Path = folder.Path;
    subfolder.Long = folder.Long;
  } else {
    std::wstring wide = GivenName(folder, name);
    // A listed name that the code page could not hold came with "?" where
    // a character was: it names no folder, and its files would stay unseen.
    if (!folder.Utf8Names && wide.find(L'?') != std::wstring::npos) {
      reason = "its name cannot be written in the system's code page";
      return SubfolderOpen::Unreadable;
    }
    DWORD error = 0;
    child =
        wide.empty() || NamesNoSubfolder(name) || wide.find_first_of(L"\\/:") != std::wstring::npos
            ? INVALID_HANDLE_VALUE
            : OpenRelative(parent, wide, error);
    if (child == INVALID_HANDLE_VALUE) {
      // A name that is no folder (any more): never entered, and no concern of the walk.
      if (error == 0 || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
          error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME)
        return SubfolderOpen::NotEntered;
      reason = SystemMessage(error);
      return SubfolderOpen::Unreadable;
    }
    SubfolderOpen checked = CheckSubfolder(parent, child, wide, !folder.Utf8Names, reason);
    if (checked != SubfolderOpen::Opened) {
      CloseHandle(child);
      return checked;
    }
    subfolder.Path = folder.Path + PathSeparator + std::string(name);
    subfolder.Long = folder.Long + PathSeparator + ToUtf8(wide);
  }
  subfolder.Descriptor = HandleToLong(child);
  subfolder.Utf8Names = folder.Utf8Names;
  return SubfolderOpen::Opened;
}

bool CanCreateIn(const Folder& folder, std::string& reason) {
  return CanOpenFolderFor(FolderItself(folder), FILE_ADD_SUBDIRECTORY, reason);
}

MoveOutcome ProbeMove(const Folder& from, std::string_view name, const Folder* to,
                      std::string_view newName, std::string& reason) {
  // The open that the move makes, and its checks: the right to take the
  // file away, no other program holding it against that, and the entry
  // itself at hand.
  std::wstring source = WidePath(from, name);
  HANDLE file = OpenToMove(from, name, reason);
  if (file == INVALID_HANDLE_VALUE) return MoveOutcome::Failed;
  CloseHandle(file);
  if (!to) return MoveOutcome::Moved;
  std::wstring target = TargetPath(from, name, *to, newName);
  // A file moved onto itself counts as moved, as MoveEntry finds.
  if (target == source) return MoveOutcome::Moved;
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
    reason = NameTakenReason();
    return MoveOutcome::NameTaken;
  }
  return CanOpenFolderFor(FolderItself(*to), FILE_ADD_FILE, reason) ? MoveOutcome::Moved
                                                                    : MoveOutcome::Failed;
}

bool MayTakeAway(const Folder& folder, std::string_view name, std::string& reason) {
  // No sticky bit: the move's own open asks for the right to delete, and
  // finds a link that cannot move, before a folder is made for the file.
  HANDLE entry = OpenToMove(folder, name, reason);
  if (entry == INVALID_HANDLE_VALUE) return false;
  CloseHandle(entry);
  return true;
}

std::string NameTakenReason() { return SystemMessage(ERROR_ALREADY_EXISTS); }

std::string MissingReason() { return SystemMessage(ERROR_FILE_NOT_FOUND); }

namespace {

/// An instant of a FILETIME as seconds since 1970 and nanoseconds.
void SplitFileTime(const FILETIME& time, std::int64_t& seconds, std::uint32_t& nanoseconds) {
  std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  seconds = static_cast<std::int64_t>(ticks / 10000000) - 11644473600;
  nanoseconds = static_cast<std::uint32_t>(ticks % 10000000) * 100;
}

/// The identity of an open file or folder: the volume's serial number and
/// the file's id, with its size and last write time.
bool IdentityOfHandle(HANDLE handle, EntryIdentity& identity) {
  identity = EntryIdentity();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity.Parts = EntryIdentity::Place | EntryIdentity::Contents;
  identity.Device = info.dwVolumeSerialNumber;
  identity.Inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.Size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  SplitFileTime(info.ftLastWriteTime, identity.ModifiedSeconds, identity.ModifiedNanoseconds);
  // The 128-bit id of NTFS and ReFS carries a sequence number that changes
  // whenever the file record is given to another file; FAT gives none.
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    std::memcpy(&identity.Inode, id.FileId.Identifier, 8);
    std::memcpy(&identity.InodeHigh, id.FileId.Identifier + 8, 8);
    identity.OneLife = true;
  }
  return true;
}

}  // namespace

EntryLook ReadEntryIdentity(const Folder& folder, std::string_view name, bool,
                            EntryIdentity& identity, std::string& reason) {
  // No access right is asked for, and a link is opened itself.
  HANDLE entry = CreateFileW(
      WidePath(folder, name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (entry == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    reason = SystemMessage(error);
    return error == ERROR_FILE_NOT_FOUND ? EntryLook::Missing : EntryLook::Unreadable;
  }
  bool read = IdentityOfHandle(entry, identity);
  if (!read) reason = SystemMessage(GetLastError());
  CloseHandle(entry);
  return read ? EntryLook::Found : EntryLook::Unreadable;
}

bool ReadFolderIdentity(const Folder& folder, EntryIdentity& identity) {
  // The folder held, where it is held: its path may lead elsewhere by now.
  bool held = folder.Descriptor >= 0;
  HANDLE handle = held ? HandleOf(folder)
                       : CreateFileW(FolderItself(folder).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool read = IdentityOfHandle(handle, identity);
  if (!held) CloseHandle(handle);
  // A folder's size and times change with what it holds: they tell nothing.
  identity.Parts &= ~EntryIdentity::Contents;
  return read;
}

std::string_view JournalText(std::string_view name, std::string& buffer) {
  buffer = ToUtf8(Wide(name));
  return buffer;
}

std::string ShownName(const Folder& folder, std::string_view name) {
  if (!folder.Utf8Names) return std::string(name);
  std::string shown;
  ToAnsi(FromUtf8(name), shown);
  return shown;
}

bool RemoveEmptyFolder(const Folder& folder, const std::string& key) {
  std::wstring widePath = KeyPath(folder, key);
  // A link is never removed in a folder's place; a folder that holds
  // anything is refused by the system.
  DWORD attributes = GetFileAttributesW(widePath.c_str());
  std::string ignored;
  return attributes != INVALID_FILE_ATTRIBUTES && IsRealFolder(attributes, ignored) &&
         RemoveDirectoryW(widePath.c_str());
}

std::string FolderIdentity(const Folder& folder) {
  EntryIdentity identity;
  return ReadFolderIdentity(folder, identity) ? IdentityText(identity) : std::string();
}

std::string AbsolutePath(const std::string& path) {
  std::wstring wide = Wide(path);
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  std::string absolute;
  return ToAnsi(full, absolute) ? absolute : path;
}

bool OpenJournalFolder(JournalFolder& folder, std::string& reason, bool create) {
  // XDG_STATE_HOME first, where it is set to an absolute path, as tools
  // that also run on Linux take it on Windows; else the user's local
  // application data, where every program keeps its own.
  // Read wide and kept in UTF-8, as every journal path is: a folder the
  // code page cannot name is still the one the user set.
  folder.Handle = NoFile;
  std::string base;
  if (!ReadAbsoluteVariable(L"XDG_STATE_HOME", base) &&
      !ReadAbsoluteVariable(L"LOCALAPPDATA", base)) {
    reason = "no local application data folder is set";
    return false;
  }
  folder.Path = base + "\\murv";
  const std::string& path = folder.Path;
  std::wstring wide = FromUtf8(path);
  if (create && !CreateDirectoryW(wide.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    reason = Shown(path) + ": " + SystemMessage(GetLastError());
    return false;
  }
  // A link or junction could lead the journals anywhere, where another
  // could plant one. Asked of the path first, where Wine shows a host's
  // link as one, then of the handle, which holds the link itself.
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    reason = Shown(path) + " is a symbolic link, not a folder of the user's own";
    return false;
  }
  // The link itself, never what it leads to; and never shared for deletion,
  // so that the folder cannot be renamed or removed while it is held.
  HANDLE handle = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
    DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    reason = missing && !create ? "" : Shown(path) + ": " + SystemMessage(error);
    return false;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    reason = Shown(path) + " is a symbolic link, not a folder of the user's own";
  else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    reason = Shown(path) + ": " + SystemMessage(ERROR_DIRECTORY);
  else {
    folder.Handle = reinterpret_cast<FileHandle>(handle);
    return true;
  }
  CloseHandle(handle);
  return false;
}

bool ReadJournalFolderIdentity(const JournalFolder& folder, EntryIdentity& identity) {
  if (folder.Handle == NoFile ||
      !IdentityOfHandle(reinterpret_cast<HANDLE>(folder.Handle), identity))
    return false;
  // As ReadFolderIdentity: a folder's size and times tell nothing.
  identity.Parts &= ~EntryIdentity::Contents;
  return true;
}

void CloseJournalFolder(JournalFolder& folder) {
  if (folder.Handle != NoFile) CloseHandle(reinterpret_cast<HANDLE>(folder.Handle));
  folder.Handle = NoFile;
}

bool CanCreateJournal(const JournalFolder& folder, std::string& reason) {
  if (CanOpenFolderFor(FromUtf8(folder.Path), FILE_ADD_FILE, reason)) return true;
  reason = Shown(folder.Path) + ": " + reason;
  return false;
}

std::vector<std::string> JournalFileNames(const JournalFolder& folder) {
  // Listed through the handle, not by the folder's path.
  std::vector<std::string> names;
  HANDLE handle = reinterpret_cast<HANDLE>(folder.Handle);
  alignas(8) char buffer[65536];
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(handle, kind, buffer, sizeof buffer)) {
    kind = FileIdBothDirectoryInfo;
    for (const char* at = buffer;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      if (!(entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        names.push_back(
            ToUtf8(std::wstring(entry->FileName, entry->FileNameLength / sizeof(wchar_t))));
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return names;
}

/// Opens the file `name` of the journals' folder as `access` and
/// `disposition` say, never through a link, and only when it is in the
/// folder held, wherever that has gone since it was opened; the invalid
/// handle with the reason otherwise.
HANDLE OpenInJournalFolder(const JournalFolder& folder, const std::string& name, DWORD access,
                           DWORD disposition, std::string& reason) {
  std::wstring path = FinalPath(reinterpret_cast<HANDLE>(folder.Handle));
  HANDLE file = INVALID_HANDLE_VALUE;
  // A journal that is only read may be removed meanwhile (the pruner
  // removes one it holds); one that is written may not. A reader lets a
  // writer in: the undo keeps reading its journal while it writes to it;
  // the journal's lock, not the sharing, keeps other runs out.
  DWORD share = access == GENERIC_READ ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                       : FILE_SHARE_READ;
  if (!path.empty())
    file = CreateFileW((path + L"\\" + FromUtf8(name)).c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = SystemMessage(GetLastError());
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info;
  std::wstring opened = FinalPath(file), held = FinalPath(reinterpret_cast<HANDLE>(folder.Handle));
  std::size_t cut = opened.rfind(L'\\');
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    reason = "it is no regular file";
  else if (held.empty() || cut == std::wstring::npos ||
           CompareStringOrdinal(opened.c_str(), static_cast<int>(cut), held.c_str(),
                                static_cast<int>(held.size()), TRUE) != CSTR_EQUAL)
    // A link that Wine followed, or a folder that was moved since it was
    // opened: what was opened is elsewhere.
    reason = "it leads out of the journals' folder";
  else
    return file;
  if (disposition == CREATE_NEW) {
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
  }
  CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

FileHandle CreateJournalFile(const JournalFolder& folder, const std::string& name,
                             std::string& reason) {
  // Not FILE_APPEND_DATA alone: WriteInPlace writes inside the file.
  HANDLE file = OpenInJournalFolder(folder, name, GENERIC_WRITE | DELETE, CREATE_NEW, reason);
  return file == INVALID_HANDLE_VALUE ? NoFile : reinterpret_cast<FileHandle>(file);
}

FileHandle OpenJournalFile(const JournalFolder& folder, const std::string& name, bool write,
                           std::string& reason) {
  HANDLE file = OpenInJournalFolder(folder, name, write ? GENERIC_WRITE : GENERIC_READ,
                                    OPEN_EXISTING, reason);
  LARGE_INTEGER none{};
  if (file != INVALID_HANDLE_VALUE && write && !SetFilePointerEx(file, none, nullptr, FILE_END)) {
    reason = SystemMessage(GetLastError());
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
  return file == INVALID_HANDLE_VALUE ? NoFile : reinterpret_cast<FileHandle>(file);
}

bool ReadWholeFile(FileHandle file, std::string& bytes, std::string& reason) {
  bytes.clear();
  char buffer[65536];
  DWORD got = 0;
  bool read;
  while ((read = ReadFile(reinterpret_cast<HANDLE>(file), buffer, sizeof buffer, &got, nullptr)) &&
         got > 0)
    bytes.append(buffer, got);
  if (!read) reason = SystemMessage(GetLastError());
  return read;
}

bool ReadFileAt(FileHandle file, std::uint64_t offset, char* buffer, std::size_t size,
                std::size_t& got, std::string& reason) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer,
                static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30)), &read, &at)) {
    // Reading from the end of a file is its end, not a failure.
    if (GetLastError() == ERROR_HANDLE_EOF) return true;
    reason = SystemMessage(GetLastError());
    return false;
  }
  got = read;
  return true;
}

bool LockJournalFile(FileHandle file) {
  // A byte far beyond the end: a lock on bytes of the file would keep
  // other murvs from reading them.
  OVERLAPPED beyond{};
  beyond.OffsetHigh = 0x7FFFFFFF;
  if (LockFileEx(reinterpret_cast<HANDLE>(file),
                 LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyond))
    return true;
  return GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING;
}

bool RemoveJournalFile(const JournalFolder& folder, const std::string& name) {
  std::string reason;
  HANDLE file = OpenInJournalFolder(folder, name, DELETE, OPEN_EXISTING, reason);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFO remove{TRUE};
  bool removed = SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
  CloseHandle(file);
  return removed;
}

bool WriteToFile(FileHandle file, std::string_view bytes, std::string& reason) {
  DWORD error = 0;
  if (WriteAll(reinterpret_cast<HANDLE>(file), bytes, error)) return true;
  reason = SystemMessage(error);
  return false;
}

bool WriteInPlace(FileHandle file, std::uint64_t offset, std::string_view bytes,
                  std::string& reason) {
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER none{}, at{}, place{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD error = 0;
  bool written = SetFilePointerEx(handle, none, &place, FILE_CURRENT) &&
                 SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) &&
                 WriteAll(handle, bytes, error);
  if (!written && error == 0) error = GetLastError();
  SetFilePointerEx(handle, place, nullptr, FILE_BEGIN);
  if (!written) reason = SystemMessage(error);
  return written;
}

bool CutFile(FileHandle file, std::uint64_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

bool HasRoomFor(FileHandle file, std::uint64_t size, std::uint64_t bytes, std::string& reason) {
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  FILE_STANDARD_INFO info;
  std::wstring path = FinalPath(handle);
  ULARGE_INTEGER available{};
  // What cannot be read cannot be foreseen; the write itself will tell.
  if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) ||
      path.rfind(L'\\') == std::wstring::npos ||
      !GetDiskFreeSpaceExW(path.substr(0, path.rfind(L'\\') + 1).c_str(), &available, nullptr,
                           nullptr))
    return true;
  std::uint64_t held = static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
  if (size + bytes <= held || size + bytes - held <= available.QuadPart) return true;
  reason = SystemMessage(ERROR_DISK_FULL);
  return false;
}

void CloseFile(FileHandle file) {
  if (file != NoFile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

std::size_t FirstCharLength(std::string_view name) {
  static const unsigned codePage = GetACP();
  return FirstCharLengthIn(name, codePage, LeadBytes);
}

namespace {

/// One character of the ANSI code page in lower case, by the system's
/// tables; unchanged when the code page cannot hold its lower form exactly.
void LowerAnsiCharacter(std::string_view character, std::string& out) {
  wchar_t wide[4];
  int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, character.data(),
                                 static_cast<int>(character.size()), wide, 4);
  std::string lowered;
  if (size > 0) {
    CharLowerBuffW(wide, static_cast<DWORD>(size));
    if (!ToAnsi(std::wstring_view(wide, static_cast<std::size_t>(size)), lowered)) lowered.clear();
  }
  out.append(lowered.empty() ? character : std::string_view(lowered));
}

}  // namespace

bool FoldsCase(const Folder& folder) {
  // Windows tells no case apart, but in a folder marked case-sensitive for
  // the programs of its Linux subsystem; a system that cannot say so has none.
  HANDLE handle = CreateFileW(FolderItself(folder).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  // FILE_CS_FLAG_CASE_SENSITIVE_DIR, which MinGW's headers lack.
  constexpr ULONG CaseSensitiveFolder = 0x1;
  ULONG flags = 0;
  bool sensitive =
      GetFileInformationByHandleEx(handle, FileCaseSensitiveInfo, &flags, sizeof flags) &&
      (flags & CaseSensitiveFolder);
  CloseHandle(handle);
  return !sensitive;
}

std::string FoldedName(std::string_view name) {
  // The invariant upper case is what the file systems of Windows compare:
  // NTFS keeps the system's table of it on every volume.
  std::wstring wide = Wide(name);
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  std::wstring upper(wide.size(), L'\0');
  int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), length,
                           upper.data(), length, nullptr, nullptr, 0);
  if (size <= 0) return ToUtf8(wide);
  upper.resize(static_cast<std::size_t>(size));
  return ToUtf8(upper);
}

std::string LowerCase(std::string_view text) {
  static const unsigned codePage = GetACP();
  return LowerByCharacters(text, codePage, LeadBytes, LowerAnsiCharacter);
}

std::uint32_t PackLocalTime(std::int64_t seconds) {
  // File times count 100 ns steps from 1601; 11644473600 s lie before 1970.
  constexpr std::int64_t SecondsBefore1970 = 11644473600;
  constexpr std::int64_t Latest = 0x7FFFFFFFFFFFFFFF / 10000000 - SecondsBefore1970;
  if (seconds < -SecondsBefore1970 || seconds > Latest) return NoPackedDate;
  std::uint64_t ticks = static_cast<std::uint64_t>(seconds + SecondsBefore1970) * 10000000u;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return PackFileTime(time);
}

std::uint32_t ReadCreationStamp(const Folder& folder, std::string_view name) {
  if (const ListedFile* listed = FindListed(folder, name)) return PackFileTime(listed->Creation);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(folder, name).c_str(), GetFileExInfoStandard, &data))
    return NoPackedDate;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return NoPackedDate;
  return PackFileTime(data.ftCreationTime);
}

std::uint32_t ReadModificationStamp(const Folder& folder, std::string_view name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(folder, name).c_str(), GetFileExInfoStandard, &data))
    return NoPackedDate;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return NoPackedDate;
  return PackFileTime(data.ftLastWriteTime);
}

FileHandle OpenEntryForReading(const Folder& folder, std::string_view name) {
  // The reparse point itself, where the name is a link, and then refused.
  std::wstring path = WidePath(folder, name);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // The reader of the date asks the last error why: none where the entry
  // is simply no file to read (a folder is refused as access denied).
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesW(path.c_str());
    bool folderOrLink = attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    SetLastError(error == ERROR_ACCESS_DENIED && folderOrLink ? ERROR_SUCCESS : error);
    return NoFile;
  }
  DWORD error = ERROR_SUCCESS;  // a device, a folder or a link: no file to read
  if (GetFileType(file) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
      error = GetLastError();
    else if (!(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      return reinterpret_cast<FileHandle>(file);
  }
  CloseHandle(file);
  SetLastError(error);
  return NoFile;
}

namespace {

/// Reads up to `size` bytes, fewer only at the end of the file; false on an error.
bool ReadFull(HANDLE file, char* bytes, DWORD size, DWORD& total) {
  total = 0;
  while (total < size) {
    DWORD got = 0;
    if (!ReadFile(file, bytes + total, size - total, &got, nullptr)) return false;
    if (got == 0) break;
    total += got;
  }
  return true;
}

}  // namespace

bool SameContents(const Folder& folder, std::string_view name, const Folder& other,
                  std::string_view otherName) {
  FileHandle firstHandle = OpenEntryForReading(folder, name);
  if (firstHandle == NoFile) return false;
  FileHandle secondHandle = OpenEntryForReading(other, otherName);
  HANDLE first = reinterpret_cast<HANDLE>(firstHandle);
  HANDLE second = reinterpret_cast<HANDLE>(secondHandle);
  BY_HANDLE_FILE_INFORMATION one, two;
  bool same = secondHandle != NoFile && GetFileInformationByHandle(first, &one) &&
              GetFileInformationByHandle(second, &two) && one.nFileSizeHigh == two.nFileSizeHigh &&
              one.nFileSizeLow == two.nFileSizeLow &&
              (one.dwVolumeSerialNumber != two.dwVolumeSerialNumber ||
               one.nFileIndexHigh != two.nFileIndexHigh || one.nFileIndexLow != two.nFileIndexLow);
  std::vector<char> left(same ? 1 << 16 : 0), right(left.size());
  while (same) {
    DWORD got = 0, gotOther = 0;
    same = ReadFull(first, left.data(), static_cast<DWORD>(left.size()), got) &&
           ReadFull(second, right.data(), static_cast<DWORD>(right.size()), gotOther) &&
           got == gotOther && std::memcmp(left.data(), right.data(), got) == 0;
    if (got == 0) break;
  }
  CloseHandle(first);
  if (secondHandle != NoFile) CloseHandle(second);
  return same;
}

OutputKind StandardOutputKind() {
  HANDLE output = TakeStandardOutput();
  if (!IsUsable(output)) return OutputKind::Missing;
  // A console (or another character device) gets every line at once.
  return GetFileType(output) == FILE_TYPE_CHAR ? OutputKind::Terminal : OutputKind::Other;
}

bool WriteStandardOutput(std::string_view bytes, OsError& error) {
  DWORD code = 0;
  if (WriteAll(TakeStandardOutput(), bytes, code)) return true;
  // The message table is keyed by the system's own codes.
  error = {static_cast<int>(code), true};
  return false;
}

bool StandardErrorIsTerminal() {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  return IsUsable(error) && GetFileType(error) == FILE_TYPE_CHAR;
}

void WriteStandardError(std::string_view bytes) {
  DWORD ignored = 0;
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), bytes, ignored);
}

void ConvertToOem(std::string& text) {
  // Converted in place; the OEM text has the same length.
  CharToOemA(text.c_str(), text.data());
}

std::uintptr_t CodeOffset(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module) ||
      !module)
    return reinterpret_cast<std::uintptr_t>(address);
  return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
}
