// The modal message box and text-input box, and the seam tests answer them through.
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>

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
    // Owned by the game's window, so the window manager keeps it on that window.
    // Guarded: the owner may close while the box waits, and takes the box with it.
    QPointer box = new QMessageBox(icon, QString::fromStdString(title),
                                   QString::fromStdString(text), QMessageBox::Ok, DialogOwner());
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    delete box.data();
}

std::string InputBox(const std::string& prompt, const std::string& title,
                     const std::string& defaultText) {
    if (seam.inputBox) {
        return seam.inputBox(prompt, title, defaultText);
    }
    QPointer dialog = new QInputDialog(DialogOwner());
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(QString::fromStdString(title));
    dialog->setLabelText(QString::fromStdString(prompt));
    dialog->setTextValue(QString::fromStdString(defaultText));
    // Typing replaces the offered text, as in any name prompt.
    if (auto* edit = dialog->findChild<QLineEdit*>()) {
        edit->selectAll();
    }
    const bool accepted = dialog->exec() == QDialog::Accepted;
    std::string text = accepted && dialog ? dialog->textValue().toStdString() : std::string();
    delete dialog.data();
    return text;
}

} // namespace toolkit
