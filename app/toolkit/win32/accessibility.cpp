// What assistive technology reads for a control on Win32: the name becomes the
// control's window text, which the system's own accessibility proxy reads as its
// name. The asked-for description and the Top Ten table's cells are kept only: the
// labels inside the frame are read one by one, each by its own text.
#include "app/toolkit/win32/native.h"

namespace toolkit {

void Control::SetAccessibleText(std::string name, std::function<std::string()> describe) {
    accessibleName_ = std::move(name);
    describe_ = std::move(describe);
    // A label's window text is its caption, which is what it should read as.
    if (widget_ != nullptr && dynamic_cast<Label*>(this) == nullptr) {
        SetWindowTextW(widget_->hwnd, WideFromUtf8(accessibleName_).c_str());
    }
}

void Frame::SetAccessibleTable(std::vector<std::string> headers, std::vector<const Label*> cells) {
    tableHeaders_ = std::move(headers);
    tableCells_ = std::move(cells);
}

} // namespace toolkit
