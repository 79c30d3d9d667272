// Windows backend of the password dialog: a dialog template built in memory (the plugin
// carries no resources), shown modally over the host's active window.
#include <windows.h>

#include <utility>
#include <vector>

#include "platform/password_dialog.h"

namespace kvx::platform {

namespace {

constexpr WORD kPromptId = 100;
constexpr WORD kEditId = 101;
constexpr int kMaxPasswordLength = 1023;  // what the host's password store holds, at most
// Predefined window classes of dialog items, by atom.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

// Serialises a DLGTEMPLATE and its items: WORD-sized fields, UTF-16 strings, every item
// starting on a DWORD boundary.
class DialogTemplate {
 public:
  DialogTemplate(DWORD style, short cx, short cy, const std::u16string& title, int items) {
    AddDword(style);
    AddDword(0);  // extended style
    words_.push_back(static_cast<WORD>(items));
    AddRect(0, 0, cx, cy);
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the standard dialog class
    AddString(title);
    words_.push_back(9);  // DS_SETFONT: point size, then the face
    AddString(u"MS Shell Dlg");
  }

  void AddItem(DWORD style, short x, short y, short cx, short cy, WORD id, WORD class_atom,
               const std::u16string& text) {
    if (words_.size() % 2 != 0) words_.push_back(0);
    AddDword(style | WS_CHILD | WS_VISIBLE);
    AddDword(0);
    AddRect(x, y, cx, cy);
    words_.push_back(id);
    words_.push_back(0xFFFF);
    words_.push_back(class_atom);
    AddString(text);
    words_.push_back(0);  // no creation data
  }

  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void AddDword(DWORD value) {
    words_.push_back(LOWORD(value));
    words_.push_back(HIWORD(value));
  }
  void AddRect(short x, short y, short cx, short cy) {
    for (short value : {x, y, cx, cy}) words_.push_back(static_cast<WORD>(value));
  }
  void AddString(const std::u16string& text) {
    words_.insert(words_.end(), text.begin(), text.end());
    words_.push_back(0);
  }

  std::vector<WORD> words_;  // WORD elements: the template's required alignment
};

struct DialogState {
  const std::u16string* prompt;
  std::optional<std::u16string> answer;
};

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      const auto* state = reinterpret_cast<const DialogState*>(lparam);
      SetDlgItemTextW(dialog, kPromptId, reinterpret_cast<LPCWSTR>(state->prompt->c_str()));
      SendDlgItemMessageW(dialog, kEditId, EM_LIMITTEXT, kMaxPasswordLength, 0);
      SetFocus(GetDlgItem(dialog, kEditId));
      return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
      auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
      if (LOWORD(wparam) == IDOK) {
        wchar_t typed[kMaxPasswordLength + 1] = {};
        const UINT length = GetDlgItemTextW(dialog, kEditId, typed, kMaxPasswordLength + 1);
        state->answer.emplace(reinterpret_cast<const char16_t*>(typed), length);
        SecureZeroMemory(typed, sizeof typed);
        // The edit control keeps its own copy until the dialog is destroyed.
        SetDlgItemTextW(dialog, kEditId, L"");
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// The host's window to own the dialog: the calling thread's active window, else the foreground
// window when it belongs to this process; none when the process shows no window.
HWND OwnerWindow() {
  if (HWND active = GetActiveWindow()) return active;
  HWND foreground = GetForegroundWindow();
  DWORD process = 0;
  if (foreground != nullptr) GetWindowThreadProcessId(foreground, &process);
  return process == GetCurrentProcessId() ? foreground : nullptr;
}

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&DialogProc), &module);
  return module;
}

}  // namespace

std::optional<std::u16string> AskPasswordDialog(const std::u16string& caption,
                                                const std::u16string& prompt) {
  HWND owner = OwnerWindow();
  if (owner == nullptr) return std::nullopt;
  DialogTemplate dialog(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                        220, 66, caption, 4);
  dialog.AddItem(SS_LEFT | SS_PATHELLIPSIS, 7, 7, 206, 18, kPromptId, kStaticClass, u"");
  dialog.AddItem(ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 27, 206, 13, kEditId,
                 kEditClass, u"");
  dialog.AddItem(BS_DEFPUSHBUTTON | WS_TABSTOP, 109, 46, 50, 14, IDOK, kButtonClass, u"OK");
  dialog.AddItem(BS_PUSHBUTTON | WS_TABSTOP, 163, 46, 50, 14, IDCANCEL, kButtonClass, u"Cancel");
  DialogState state{&prompt, std::nullopt};
  const INT_PTR result = DialogBoxIndirectParamW(ThisModule(), dialog.get(), owner, &DialogProc,
                                                 reinterpret_cast<LPARAM>(&state));
  if (result != IDOK) return std::nullopt;
  return std::move(state.answer);
}

}  // namespace kvx::platform
