// The host's platform layer on real Windows: LoadLibrary for the module, the executable's own
// path, and a watch over the message boxes the plug-in shows. A real box waits for a person, so
// the watch reads each box when it becomes active (title, text, and the style from the buttons
// and the icon it carries) and then presses its OK button.
//
// The owner is taken from the plug-in's call instead: Windows makes a child window's top-level
// window the owner of a box, so the box itself cannot tell which window the plug-in named. The
// module's import of MessageBoxA is pointed at a recorder that notes the owner and calls through.
#include <cstring>

#include "HostPlatform.h"

namespace hostplatform {

namespace {

// The dialog class of a message box, and the ids its text and icon controls have.
constexpr char kMessageBoxClass[] = "#32770";
constexpr int kMessageBoxTextId = 0xFFFF;
constexpr int kMessageBoxIconId = 0x0440;

HHOOK gHook = nullptr;
using MessageBoxFn = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
MessageBoxFn gMessageBox = nullptr;  // the real one, once the module's import is redirected
HWND gCallOwner = nullptr;           // the owner named by the call being shown
HWND gLastBox = nullptr;             // a box activated again is not a new box
std::vector<ShownBox> gBoxes;

std::string windowText(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text - 1);
  return text;
}

std::string className(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name - 1);
  return name;
}

// The icon a box shows is one of the shared system icons, so the handle tells which it is.
unsigned iconStyle(HWND box) {
  HICON icon =
      reinterpret_cast<HICON>(SendDlgItemMessageA(box, kMessageBoxIconId, STM_GETICON, 0, 0));
  if (icon == nullptr) return 0;
  const struct {
    LPCSTR id;
    unsigned style;
  } icons[] = {{IDI_HAND, MB_ICONHAND},
               {IDI_QUESTION, MB_ICONQUESTION},
               {IDI_EXCLAMATION, MB_ICONEXCLAMATION},
               {IDI_ASTERISK, MB_ICONASTERISK}};
  for (const auto& candidate : icons)
    if (LoadIconA(nullptr, candidate.id) == icon) return candidate.style;
  return 0;
}

unsigned buttonStyle(HWND box) {
  auto has = [box](int id) { return GetDlgItem(box, id) != nullptr; };
  if (has(IDABORT) && has(IDRETRY) && has(IDIGNORE)) return MB_ABORTRETRYIGNORE;
  if (has(IDYES) && has(IDNO)) return has(IDCANCEL) ? MB_YESNOCANCEL : MB_YESNO;
  if (has(IDRETRY) && has(IDCANCEL)) return MB_RETRYCANCEL;
  if (has(IDOK) && has(IDCANCEL)) return MB_OKCANCEL;
  return MB_OK;
}

LRESULT CALLBACK watchBoxes(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wParam);
    if (className(box) == kMessageBoxClass && box != gLastBox) {
      gLastBox = box;
      char text[4096] = {};
      GetDlgItemTextA(box, kMessageBoxTextId, text, sizeof text - 1);
      HWND owner = gMessageBox != nullptr ? gCallOwner : GetWindow(box, GW_OWNER);
      gBoxes.push_back({owner, text, windowText(box), buttonStyle(box) | iconStyle(box)});
      // Pressed once the box's own message loop runs.
      PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
  }
  return CallNextHookEx(gHook, code, wParam, lParam);
}

int WINAPI recordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  gCallOwner = owner;
  return gMessageBox(owner, text, caption, type);
}

// Points the module's import of `function` from `dll` at `replacement`; returns the address it
// held, or null when the module does not import it by name.
void* redirectImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.Size == 0) return nullptr;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD protection = 0;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
      void* original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return original;
    }
  }
  return nullptr;
}

}  // namespace

PluginEntry loadPlugin(const std::string& path, std::string& error) {
  // A bare file name would send LoadLibrary searching the system folders before the current one.
  std::string file = path.find_first_of("\\/") == std::string::npos ? ".\\" + path : path;
  HMODULE module = LoadLibraryA(file.c_str());
  if (module == nullptr) {
    error = "cannot load plug-in " + path + ": error " + std::to_string(GetLastError());
    return nullptr;
  }
  gMessageBox = reinterpret_cast<MessageBoxFn>(redirectImport(
      module, "user32.dll", "MessageBoxA", reinterpret_cast<void*>(recordMessageBox)));
  FARPROC entry = GetProcAddress(module, "PluginMain");
  if (entry == nullptr) {
    error = "plug-in " + path + " exports no PluginMain";
    return nullptr;
  }
  return reinterpret_cast<PluginEntry>(reinterpret_cast<void*>(entry));
}

std::string executableDirectory() {
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string exe(path, n);
  size_t slash = exe.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : exe.substr(0, slash + 1);
}

HINSTANCE instanceHandle() {
  return GetModuleHandleA(nullptr);
}

void startBoxWatch() {
  gBoxes.clear();
  gLastBox = nullptr;
  gHook = SetWindowsHookExA(WH_CBT, watchBoxes, nullptr, GetCurrentThreadId());
}

std::vector<ShownBox> stopBoxWatch() {
  if (gHook != nullptr) UnhookWindowsHookEx(gHook);
  gHook = nullptr;
  return std::move(gBoxes);
}

size_t heapBytesInUse() {
  return 0;  // the resource report is read on Linux only
}

}  // namespace hostplatform
