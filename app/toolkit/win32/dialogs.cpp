// The modal message box and text-input box on Win32.
#include "app/toolkit/back_end.h"
#include "app/toolkit/win32/native.h"

#include <cstring>
#include <vector>

namespace toolkit {

// Counts code points: a UTF-8 text is cut between characters, never inside one.
std::string LimitedText(const std::string& text, std::size_t limit) {
    if (limit == 0) {
        return text;
    }
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && points++ == limit) {
            return text.substr(0, i);
        }
    }
    return text;
}

namespace {

// The prompt's template, written out in memory as DialogBoxIndirect reads it:
// the dialog, then each control, every one aligned to four bytes.
class Template {
public:
    Template(const std::wstring& title, short width, short height) {
        Align();
        DLGTEMPLATE dialog{};
        dialog.style = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
        dialog.cx = width;
        dialog.cy = height;
        countAt_ = bytes_.size() + offsetof(DLGTEMPLATE, cdit);
        Add(&dialog, sizeof dialog);
        Word(0); // no menu
        Word(0); // the standard class
        Text(title);
        Word(8);
        Text(L"MS Shell Dlg");
    }

    void Control(WinDWORD style, short x, short y, short cx, short cy, WORD id, WORD kind,
                 const std::wstring& text) {
        Align();
        DLGITEMTEMPLATE item{};
        item.style = style | WS_CHILD | WS_VISIBLE;
        item.x = x;
        item.y = y;
        item.cx = cx;
        item.cy = cy;
        item.id = id;
        Add(&item, sizeof item);
        Word(0xFFFF);
        Word(kind);
        Text(text);
        Word(0); // no creation data
        ++count_;
        std::memcpy(bytes_.data() + countAt_, &count_, sizeof count_);
    }

    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

private:
    void Add(const void* data, std::size_t size) {
        const auto* from = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), from, from + size);
    }
    void Word(WORD value) { Add(&value, sizeof value); }
    void Text(const std::wstring& text) { Add(text.c_str(), (text.size() + 1) * sizeof(wchar_t)); }
    void Align() {
        while (bytes_.size() % 4 != 0) {
            bytes_.push_back(0);
        }
    }
    std::vector<unsigned char> bytes_;
    std::size_t countAt_ = 0;
    WORD count_ = 0;
};

constexpr WORD ButtonKind = 0x0080, EditKind = 0x0081, StaticKind = 0x0082;
constexpr WORD PromptId = 100, FieldId = 101;

struct Prompt {
    std::wstring prompt;
    std::wstring defaultText;
    std::size_t maxCharacters = 0;
    std::wstring answer;
};

INT_PTR CALLBACK PromptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* prompt = reinterpret_cast<Prompt*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        prompt = reinterpret_cast<Prompt*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SetDlgItemTextW(dialog, PromptId, prompt->prompt.c_str());
        HWND field = GetDlgItem(dialog, FieldId);
        if (prompt->maxCharacters != 0) {
            // UTF-16 units; the answer is cut to code points afterwards.
            SendMessageW(field, EM_LIMITTEXT, prompt->maxCharacters * 2, 0);
        }
        SetWindowTextW(field, prompt->defaultText.c_str());
        // Typing replaces the offered text, as in any name prompt.
        SendMessageW(field, EM_SETSEL, 0, -1);
        SetFocus(field);
        return FALSE; // the focus is set
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            HWND field = GetDlgItem(dialog, FieldId);
            std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
            text.resize(static_cast<std::size_t>(
                GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
            prompt->answer = text;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace

void ShowMessageBox(const std::string& text, const std::string& title, int style) {
    // The style's numbers are Windows' own. The texts are UTF-8 (a player's name may
    // be in one), so they go to the wide form of the box, which shows them whole.
    MessageBoxW(win32::DialogOwner(), WideFromUtf8(text).c_str(), WideFromUtf8(title).c_str(),
                static_cast<UINT>(style) | MB_TASKMODAL);
}

std::string AskForText(const std::string& prompt, const std::string& title,
                       const std::string& defaultText, std::size_t maxCharacters) {
    // Laid out in dialog units as the classic input box: the prompt at the top
    // left, OK and Cancel beside it, the field along the bottom.
    Template layout(WideFromUtf8(title), 240, 82);
    layout.Control(SS_LEFT | SS_NOPREFIX, 7, 7, 170, 48, PromptId, StaticKind, L"");
    layout.Control(BS_DEFPUSHBUTTON | WS_TABSTOP, 186, 7, 47, 14, IDOK, ButtonKind, L"OK");
    layout.Control(BS_PUSHBUTTON | WS_TABSTOP, 186, 25, 47, 14, IDCANCEL, ButtonKind, L"Cancel");
    layout.Control(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 61, 226, 14, FieldId, EditKind, L"");
    Prompt state{WideFromUtf8(prompt), WideFromUtf8(defaultText), maxCharacters, {}};
    const INT_PTR result =
        DialogBoxIndirectParamW(win32::Instance(), layout.Get(), win32::DialogOwner(), PromptProc,
                                reinterpret_cast<LPARAM>(&state));
    if (result != IDOK) {
        return {};
    }
    return LimitedText(Utf8FromWide(state.answer), maxCharacters);
}

} // namespace toolkit
