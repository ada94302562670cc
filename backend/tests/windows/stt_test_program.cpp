// A stand-in speech-to-text program for the Windows tests, run by the backend's command engine
// under Wine:
//   args <arg>...               prints each argument as "[arg]" (UTF-8), and progress on stderr
//   file <output base> <text>   writes the text to "<output base>.txt"
//   fail                        says why on stderr and ends with exit code 3
//   hang <marker>               starts a copy of itself that creates <marker> and then waits a
//                               minute, and once <marker> is there waits for ever itself: a
//                               stopped engine must take its children along
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void write(DWORD which, const std::string& bytes) {
  DWORD n = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args") {
    std::string out;
    for (int i = 2; i < argc; ++i) out += "[" + utf8(argv[i]) + "]";
    write(STD_ERROR_HANDLE, "progress = 40%\r\nprogress = 100%\r\n");
    write(STD_OUTPUT_HANDLE, out + "\n");
    return 0;
  }
  if (mode == L"file" && argc == 4) {
    std::FILE* f = _wfopen((std::wstring(argv[2]) + L".txt").c_str(), L"wb");
    if (!f) return 2;
    const std::string text = utf8(argv[3]);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return 0;
  }
  if (mode == L"fail") {
    write(STD_ERROR_HANDLE, "loading the model\nthe model file is damaged\n");
    return 3;
  }
  if (mode == L"hang" && argc == 3) {
    std::wstring line = L"\"" + std::wstring(argv[0]) + L"\" child \"" + argv[2] + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return 4;
    for (int i = 0; i < 600 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    write(STD_ERROR_HANDLE, "started a helper\n");
    Sleep(INFINITE);
  }
  if (mode == L"child" && argc == 3) {
    std::FILE* f = _wfopen(argv[2], L"wb");
    if (f) std::fclose(f);
    Sleep(60000);
    return 0;
  }
  write(STD_ERROR_HANDLE, "unknown mode\n");
  return 1;
}
