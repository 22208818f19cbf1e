// The end-to-end suite's hands inside Windows (run under Wine):
//   e2e_launcher run    starts the command line in MURV_COMMAND_LINE exactly as
//                       written, with this process's standard handles (standard
//                       output left out when MURV_NO_STANDARD_OUTPUT is set), and
//                       exits with the started program's exit status; with
//                       MURV_HOLD_LOCK set, it holds a lock on that file until
//                       the program's first line of standard error has come
//                       (a program that waits for the lock says so first);
//                       with MURV_HOLD_UNSHARED set, it holds that file (or
//                       folder) open, shared with no one, until the program ends;
//                       with MURV_HOLD_READ_SHARED set, it holds that file open
//                       for reading, shared for reading only, until the program
//                       ends;
//   e2e_launcher list   prints, one a line in UTF-8, the names that a directory
//                       search for MURV_SEARCH_PATTERN delivers, in its order.
// Wine would quote a command line from separate arguments itself, so the
// exact text goes through the environment.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

HANDLE Inheritable(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

bool Variable(const wchar_t* name, std::wstring& value) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return false;
  value.resize(size);
  DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length);
  return length > 0 && length < size;
}

int Fail(const char* what) {
  std::fprintf(stderr, "e2e_launcher: %s failed (%lu)\n", what, GetLastError());
  return 127;
}

int Run() {
  std::wstring line;
  if (!Variable(L"MURV_COMMAND_LINE", line)) return Fail("reading MURV_COMMAND_LINE");
  // Handed on wide, exactly as written: a console gives the program the
  // line as typed, and the program converts it itself.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inheritable(GetStdHandle(STD_INPUT_HANDLE));
  std::wstring ignored, lockPath;
  startup.hStdOutput = Variable(L"MURV_NO_STANDARD_OUTPUT", ignored)
                           ? nullptr
                           : Inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
  startup.hStdError = Inheritable(GetStdHandle(STD_ERROR_HANDLE));
  HANDLE lock = INVALID_HANDLE_VALUE, errors = nullptr;
  if (Variable(L"MURV_HOLD_LOCK", lockPath)) {
    lock = CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    OVERLAPPED whole{};
    if (lock == INVALID_HANDLE_VALUE || !LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole))
      return Fail("locking MURV_HOLD_LOCK");
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    if (!CreatePipe(&errors, &startup.hStdError, &inherited, 0)) return Fail("CreatePipe");
    SetHandleInformation(errors, HANDLE_FLAG_INHERIT, 0);
  }
  std::wstring unsharedPath;
  HANDLE unshared = INVALID_HANDLE_VALUE;
  if (Variable(L"MURV_HOLD_UNSHARED", unsharedPath)) {
    unshared = CreateFileW(unsharedPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (unshared == INVALID_HANDLE_VALUE) return Fail("opening MURV_HOLD_UNSHARED");
  }
  std::wstring readSharedPath;
  HANDLE readShared = INVALID_HANDLE_VALUE;
  if (Variable(L"MURV_HOLD_READ_SHARED", readSharedPath)) {
    readShared = CreateFileW(readSharedPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (readShared == INVALID_HANDLE_VALUE) return Fail("opening MURV_HOLD_READ_SHARED");
  }
  PROCESS_INFORMATION process;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    return Fail("CreateProcessW");
  if (lock != INVALID_HANDLE_VALUE) {
    CloseHandle(startup.hStdError);
    std::string err;
    char c;
    DWORD got = 0;
    bool lineDone = false;
    while (ReadFile(errors, &c, 1, &got, nullptr) && got == 1) {
      err += c;
      // The lock goes once the first line is in, or at the end of a program
      // that never waited.
      if (c == '\n' && !lineDone) {
        lineDone = true;
        CloseHandle(lock);
        lock = INVALID_HANDLE_VALUE;
      }
    }
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), err.data(), static_cast<DWORD>(err.size()), &written,
              nullptr);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  if (unshared != INVALID_HANDLE_VALUE) CloseHandle(unshared);
  if (readShared != INVALID_HANDLE_VALUE) CloseHandle(readShared);
  DWORD status = 127;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}

int List() {
  std::wstring pattern;
  if (!Variable(L"MURV_SEARCH_PATTERN", pattern)) return Fail("reading MURV_SEARCH_PATTERN");
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return 0;
  std::string out;
  do {
    char name[4 * MAX_PATH];
    int length =
        WideCharToMultiByte(CP_UTF8, 0, data.cFileName, -1, name, sizeof name, nullptr, nullptr);
    if (length > 0) out.append(name, static_cast<std::size_t>(length - 1)).append("\n");
  } while (FindNextFileW(search, &data));
  FindClose(search);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
            nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "run") == 0) return Run();
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) return List();
  std::fprintf(stderr, "usage: e2e_launcher run|list\n");
  return 2;
}
