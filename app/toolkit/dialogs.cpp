// The modal message box and text-input box, and the seam tests answer them through.
#include "app/toolkit/toolkit.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace toolkit {

namespace {
DialogSeam seam;
}

void SetDialogSeam(DialogSeam newSeam) {
    seam = std::move(newSeam);
}

void MsgBox(const std::string& text, const std::string& title, int style) {
    if (seam.messageBox) {
        seam.messageBox(text, title, style);
        return;
    }
    const auto icon = (style & MB_ICONERROR) != 0 ? QMessageBox::Critical : QMessageBox::NoIcon;
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

std::string InputBox(const std::string& prompt, const std::string& title,
                     const std::string& defaultText) {
    if (seam.inputBox) {
        return seam.inputBox(prompt, title, defaultText);
    }
    QInputDialog dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowTitle(QString::fromStdString(title));
    dialog.setLabelText(QString::fromStdString(prompt));
    dialog.setTextValue(QString::fromStdString(defaultText));
    // Typing replaces the offered text, as in any name prompt.
    if (auto* edit = dialog.findChild<QLineEdit*>()) {
        edit->selectAll();
    }
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.textValue().toStdString();
}

} // namespace toolkit
