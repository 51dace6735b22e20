// The modal message box and text-input box as Qt dialogs.
#include "app/toolkit/back_end.h"
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QValidator>

#include <algorithm>

namespace toolkit {

namespace {

// Counts code points, not the UTF-16 units QLineEdit's own limit counts, so a
// name of emoji gets as many characters as any other.
class CharacterLimit : public QValidator {
public:
    CharacterLimit(std::size_t limit, QObject* parent) : QValidator(parent), limit_(limit) {}
    State validate(QString& input, int&) const override {
        return Count(input) <= limit_ ? Acceptable : Invalid;
    }
    void fixup(QString& input) const override { input = Cut(input, limit_); }

    static std::size_t Count(const QString& text) {
        return static_cast<std::size_t>(text.toUcs4().size());
    }
    static QString Cut(const QString& text, std::size_t limit) {
        const QList<uint> points = text.toUcs4();
        if (points.size() <= static_cast<qsizetype>(limit)) {
            return text;
        }
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()),
                                 static_cast<qsizetype>(limit));
    }

private:
    std::size_t limit_;
};

// The width a title bar needs for `title`: the text in a bold title font, with
// room on both sides for the buttons of the broadest common window-manager themes,
// since they centre the title.
int TitleWidth(const QWidget* box, const QString& title) {
    QFont font = box->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    return QFontMetrics(font).horizontalAdvance(title) + 2 * 96;
}

// The box sizes itself from what its layout needs at least; the buttons' row,
// which runs the whole width, asks for the title's room.
void WideEnoughForTitle(QDialog* box, QWidget* buttonRow) {
    if (buttonRow == nullptr || box->layout() == nullptr) {
        return;
    }
    const QMargins margins = box->layout()->contentsMargins();
    buttonRow->setMinimumWidth(TitleWidth(box, box->windowTitle()) - margins.left() -
                               margins.right());
}

// A box centred over the window it belongs to before the window manager sees it,
// once its own show event has given it its size. A box that makes its controls
// only then is widened for its title there.
template <typename Box> class OwnedBox : public Box {
public:
    using Box::Box;

protected:
    void showEvent(QShowEvent* event) override {
        Box::showEvent(event);
        auto* row = this->template findChild<QDialogButtonBox*>();
        if (row != nullptr && this->layout() != nullptr &&
            this->width() < TitleWidth(this, this->windowTitle())) {
            WideEnoughForTitle(this, row);
            this->layout()->activate();
            this->resize(std::max(this->width(), this->minimumSizeHint().width()), this->height());
        }
        PlaceCentred(this, this->parentWidget());
    }

public:
    // Closing hides the box, which is then deleted at once.
    void done(int result) override {
        AwaitOwedFrame(this);
        Box::done(result);
    }
};

} // namespace

std::string LimitedText(const std::string& text, std::size_t maxCharacters) {
    if (maxCharacters == 0) {
        return text;
    }
    return CharacterLimit::Cut(QString::fromStdString(text), maxCharacters).toStdString();
}

void ShowMessageBox(const std::string& text, const std::string& title, int style) {
    const auto icon = (style & MB_ICONERROR) != 0 ? QMessageBox::Critical : QMessageBox::NoIcon;
    // Owned by the game's window, so the window manager keeps it on that window.
    // Guarded: the owner may close while the box waits, and takes the box with it.
    QPointer<QMessageBox> box =
        new OwnedBox<QMessageBox>(icon, QString::fromStdString(title), QString::fromStdString(text),
                                  QMessageBox::Ok, DialogOwner());
    box->setWindowModality(Qt::ApplicationModal);
    WideEnoughForTitle(box, box->findChild<QDialogButtonBox*>());
    box->exec();
    delete box.data();
}

std::string AskForText(const std::string& prompt, const std::string& title,
                       const std::string& defaultText, std::size_t maxCharacters) {
    QPointer<QInputDialog> dialog = new OwnedBox<QInputDialog>(DialogOwner());
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(QString::fromStdString(title));
    dialog->setLabelText(QString::fromStdString(prompt));
    dialog->setTextValue(QString::fromStdString(defaultText));
    // Typing replaces the offered text, as in any name prompt.
    if (auto* edit = dialog->findChild<QLineEdit*>()) {
        if (maxCharacters != 0) {
            edit->setValidator(new CharacterLimit(maxCharacters, edit));
        }
        edit->selectAll();
    }
    const bool accepted = dialog->exec() == QDialog::Accepted;
    std::string text = accepted && dialog
                           ? LimitedText(dialog->textValue().toStdString(), maxCharacters)
                           : std::string();
    delete dialog.data();
    return text;
}

} // namespace toolkit
