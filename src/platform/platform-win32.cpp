#include <windows.h>

#include <cstring>

#include "platform/platform.h"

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

/// The system's text for an error code on one line, without its closing
/// line break and period, so a reason reads alike on every system.
std::string SystemMessage(DWORD code) {
  char* buffer = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? std::string(buffer, length) : std::string();
  if (buffer) LocalFree(buffer);
  text = TrimTrailingControls(text);
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

/// A file time (UTC) as local time with the offset in force at that
/// instant, packed; FileTimeToLocalFileTime would take today's offset.
std::uint32_t PackFileTime(const FILETIME& time) {
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&time, &utc)) return NoPackedDate;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return NoPackedDate;
  return PackDosDateTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                         local.wSecond);
}

using AttributesExFunction = BOOL(WINAPI*)(LPCSTR, GET_FILEEX_INFO_LEVELS, LPVOID);

/// GetFileAttributesExA, looked up by name once: systems without it fall
/// back to a directory search for the path.
AttributesExFunction AttributesEx() {
  static const AttributesExFunction function = [] {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC address = kernel ? GetProcAddress(kernel, "GetFileAttributesExA") : nullptr;
    // Through void (*)() so the compiler accepts the change of signature.
    return reinterpret_cast<AttributesExFunction>(reinterpret_cast<void (*)()>(address));
  }();
  return function;
}

bool ReadAttributeData(const std::string& path, DWORD& attributes, FILETIME& creation) {
  if (AttributesExFunction function = AttributesEx()) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!function(path.c_str(), GetFileExInfoStandard, &data)) return false;
    attributes = data.dwFileAttributes;
    creation = data.ftCreationTime;
    return true;
  }
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(path.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  attributes = data.dwFileAttributes;
  creation = data.ftCreationTime;
  return true;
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

void StartPlatform() {
  // Nothing to settle: every Win32 call takes the thread's locale and the
  // ANSI code page itself, and no C runtime text function is used.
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
  return settings;
}

std::vector<std::string> CommandArguments(int, char**) {
  // The runtime's argv follows other quoting rules; the line is split here.
  return SplitCommandLine(GetCommandLineA(), CharNextLeadBytes());
}

std::string ProgramPath() {
  char path[261];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0) return "";
  return std::string(path, strnlen(path, length));
}

bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void SearchFolder(const std::string& pattern, FileList& names) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::size_t length = strnlen(data.cFileName, sizeof data.cFileName);
    AppendName(names, std::string_view(data.cFileName, length));
  } while (FindNextFileA(search, &data));
  FindClose(search);
}

bool CreateFolder(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

bool MoveFileNoReplace(const std::string& source, const std::string& target, std::string& reason) {
  // MoveFileA never replaces an existing file.
  if (MoveFileA(source.c_str(), target.c_str())) return true;
  reason = SystemMessage(GetLastError());
  return false;
}

std::size_t FirstCharLength(std::string_view name) {
  static const LeadByteSet leadBytes = ReadLeadByteSet();
  if (name.empty()) return 0;
  return leadBytes.test(static_cast<unsigned char>(name[0])) && name.size() > 1 ? 2 : 1;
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

std::uint32_t ReadCreationStamp(const std::string& path) {
  DWORD attributes = 0;
  FILETIME creation;
  if (!ReadAttributeData(path, attributes, creation)) return NoPackedDate;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return NoPackedDate;
  return PackFileTime(creation);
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
