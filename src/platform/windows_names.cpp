/*
 * Pure string tests and rewrites that keep no state and never touch the disk. Letter case is
 * folded for ASCII only, which is enough for the device names. Those are compared after the
 * extension and trailing blanks are cut.
 */
#include "platform/windows_names.h"

#include <algorithm>

namespace {

wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

bool IsDeviceDigit(wchar_t c) {
  // Windows counts the superscript digits of Latin-1 as digits here.
  return (c >= L'1' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3';
}

}  // namespace

std::string LongPathForm(std::string_view fullPath) {
  if (fullPath.substr(0, 4) == "\\\\?\\" || fullPath.substr(0, 4) == "\\\\.\\")
    return std::string(fullPath);
  // Must follow the test above: the literal forms also begin with two backslashes and would be
  // given a second prefix here.
  if (fullPath.substr(0, 2) == "\\\\") return "\\\\?\\UNC\\" + std::string(fullPath.substr(2));
  return "\\\\?\\" + std::string(fullPath);
}

bool IsReservedOnWindows(std::wstring_view name) {
  if (name.empty()) return false;
  if (name.back() == L'.' || name.back() == L' ') return true;
  // What stands before the first dot, without trailing blanks, is what
  // Windows compares with its device names.
  std::wstring_view base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  std::wstring upper;
  for (wchar_t c : base) upper += Upper(c);
  if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL") return true;
  // The size must be exactly 4: "com1.txt" is reserved through its base "COM1", while "COM10" and
  // "COM0" are not.
  return upper.size() == 4 && (upper.substr(0, 3) == L"COM" || upper.substr(0, 3) == L"LPT") &&
         IsDeviceDigit(upper[3]);
}

bool IsSoundListedName(std::wstring_view name) {
  for (wchar_t c : name)
    if (c == L'\\' || c == L'/' || c == L':' || c == L'\0' || c == L'\uFFFD') return false;
  return true;
}

bool PassesFinalDot(std::string_view mask, std::string_view name) {
  if (mask.empty() || mask.back() != '.') return true;
  auto dots = [](std::string_view text) {
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return std::count(text.begin(), text.end(), '.');
  };
  // For the mask "read*.", "readme." counts 0 dots and passes; "read.me" counts 1 against 0 and
  // fails.
  return dots(name) <= dots(mask);
}

std::string WithoutFinalDotsAndBlanks(std::string_view key) {
  std::size_t end = key.size();
  while (end > 0 && (key[end - 1] == '.' || static_cast<unsigned char>(key[end - 1]) <= 32)) --end;
  // A key of "..." brings end to 0 and is returned whole.
  return std::string(key.substr(0, end == 0 ? key.size() : end));
}
