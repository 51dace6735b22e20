// The seam tests answer the message box and the text-input box through, in front
// of each back end's own boxes.
#include "app/toolkit/back_end.h"
#include "app/toolkit/toolkit.h"

#include <utility>

namespace toolkit {

namespace {

DialogSeam seam;

} // namespace

void SetDialogSeam(DialogSeam newSeam) {
    seam = std::move(newSeam);
}

void MsgBox(const std::string& text, const std::string& title, int style) {
    if (seam.messageBox) {
        seam.messageBox(text, title, style);
        return;
    }
    ShowMessageBox(text, title, style);
}

std::string InputBox(const std::string& prompt, const std::string& title,
                     const std::string& defaultText, std::size_t maxCharacters) {
    if (seam.inputBox) {
        return LimitedText(seam.inputBox(prompt, title, defaultText), maxCharacters);
    }
    return AskForText(prompt, title, defaultText, maxCharacters);
}

} // namespace toolkit
