// The message box and the name prompt as real Qt dialogs: whose they are and the icon they carry,
// and the window icon in every size it is offered at.
#include "game_fixture.h"
#include "shown_window.h"

#include "display/sprites.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <string>

namespace {

// Every size offered holds the 16 x 16 picture with each pixel a solid square.
void ExpectSharpSizes(const QIcon& icon, const std::string& whose) {
    const auto& pixels = sprites::Icon();
    QList<QSize> wanted;
    for (int side : toolkit::IconSides) {
        wanted.push_back(QSize(side, side));
    }
    EXPECT_EQ(icon.availableSizes(), wanted) << whose;
    for (int side : toolkit::IconSides) {
        const QImage image = icon.pixmap(QSize(side, side)).toImage();
        ASSERT_EQ(image.size(), QSize(side, side)) << whose;
        int wrong = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const Pixel expected =
                    pixels[static_cast<std::size_t>(y * 16 / side * 16 + x * 16 / side)];
                wrong += (image.pixel(x, y) & 0xFFFFFFu) != (expected & 0xFFFFFFu);
            }
        }
        EXPECT_EQ(wrong, 0) << whose << ": pixels off the picture at " << side << " x " << side;
    }
}

struct Seen {
    QWidget* parent = nullptr;
    QWindow* transientParent = nullptr;
    bool applicationModal = false;
    QIcon icon;
    QRect geometry;
    QString title;
    QFont font;
};

// Shows a box through `open` and looks at it once it is up, then closes it.
Seen SeenWhileOpen(const std::function<void()>& open) {
    Seen seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        seen.parent = dialog->parentWidget();
        seen.transientParent = dialog->windowHandle()->transientParent();
        seen.applicationModal = dialog->windowModality() == Qt::ApplicationModal;
        seen.icon = dialog->windowIcon();
        seen.geometry = dialog->frameGeometry();
        seen.title = dialog->windowTitle();
        seen.font = dialog->font();
        dialog->reject();
    });
    poll.start(10);
    open();
    return seen;
}

class Dialogs : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // The real boxes, not the recording stand-ins.
        toolkit::SetDialogSeam({});
        toolkit::SetProgramIcon(sprites::Icon().data(), sprites::IconSize, sprites::IconSize);
        snake->Form.Show();
        main = ShownWindow("Coilrun by Quonbry");
        ASSERT_NE(main, nullptr);
    }
    void TearDown() override {
        toolkit::SetProgramIcon(nullptr, 0, 0);
        GameTest::TearDown();
    }
    QWidget* main = nullptr;
};

TEST_F(Dialogs, BelongToTheMainWindowAndCarryTheIcon) {
    const struct {
        const char* name;
        std::function<void()> open;
    } boxes[] = {
        {"message box", [] { toolkit::MsgBox("Final Score: 0", "Game Over", toolkit::MB_OK); }},
        {"error box",
         [] { toolkit::MsgBox("x could not be saved.", "File Not Saved", toolkit::MB_ICONERROR); }},
        {"name prompt",
         [] {
             EXPECT_EQ(toolkit::InputBox("You made the Top Ten, please enter your name.",
                                         "Winner...", "Name"),
                       "");
         }},
    };
    for (const auto& box : boxes) {
        const Seen seen = SeenWhileOpen(box.open);
        EXPECT_EQ(seen.parent, main) << box.name;
        EXPECT_EQ(seen.transientParent, main->windowHandle()) << box.name;
        EXPECT_TRUE(seen.applicationModal) << box.name;
        ExpectSharpSizes(seen.icon, box.name);
    }
}

TEST_F(Dialogs, BelongToTheWindowThePlayerIsUsing) {
    topTen->Form.Show();
    QWidget* topTenWindow = ShownWindow("Top Ten Scores");
    ASSERT_NE(topTenWindow, nullptr);
    topTenWindow->activateWindow();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), topTenWindow);
    const Seen seen = SeenWhileOpen([] { toolkit::MsgBox("text", "title", toolkit::MB_OK); });
    EXPECT_EQ(seen.parent, topTenWindow);
    EXPECT_EQ(seen.transientParent, topTenWindow->windowHandle());
}

TEST_F(Dialogs, FormsOfferTheirIconSharpInEverySize) {
    ExpectSharpSizes(main->windowIcon(), "main window");
    topTen->Form.Show();
    QWidget* topTenWindow = ShownWindow("Top Ten Scores");
    ASSERT_NE(topTenWindow, nullptr);
    ExpectSharpSizes(topTenWindow->windowIcon(), "Top Ten window");
    // A window of no form's, with no owner, gets the program's icon.
    QWidget loose;
    loose.show();
    ExpectSharpSizes(loose.windowIcon(), "a window of its own");
}

// Window managers centre the title between their buttons: a box leaves room for
// its title in a bold title font and for three buttons of 24 pixels on either side,
// and a longer title makes a wider box. Each box opens centred over the main
// window, as far as the screen lets it.
TEST_F(Dialogs, AreWideEnoughForTheirTitleAndCentredOverTheMainWindow) {
    const std::string longTitle = "A title much longer than any text of the box";
    const struct {
        const char* name;
        std::function<void()> open;
    } boxes[] = {
        {"message box", [] { toolkit::MsgBox("Final Score:  0", "Game Over", toolkit::MB_OK); }},
        {"long message box",
         [&] { toolkit::MsgBox("Final Score:  0", longTitle, toolkit::MB_OK); }},
        {"name prompt", [] { toolkit::InputBox("Your name?", "Winner...", "Name"); }},
        {"long name prompt", [&] { toolkit::InputBox("Your name?", longTitle, "Name"); }},
    };
    for (const QPoint& at : {QPoint(30, 40), QPoint(0, 0)}) {
        main->move(at);
        QApplication::processEvents();
        const QRect owner = main->frameGeometry();
        int shortWidth = 0;
        for (const auto& box : boxes) {
            SCOPED_TRACE(box.name);
            const Seen seen = SeenWhileOpen(box.open);
            QFont bold = seen.font;
            bold.setBold(true);
            bold.setPointSizeF(bold.pointSizeF() * 1.2);
            const int needed = QFontMetrics(bold).horizontalAdvance(seen.title) + 2 * 3 * 24;
            EXPECT_GE(seen.geometry.width(), needed) << seen.title.toStdString();
            if (seen.title.toStdString() == longTitle) {
                EXPECT_GT(seen.geometry.width(), shortWidth) << "a longer title, no wider box";
            } else {
                shortWidth = seen.geometry.width();
            }
            const QRect area = main->screen()->availableGeometry();
            const int x =
                std::max(area.left(), owner.x() + (owner.width() - seen.geometry.width()) / 2);
            const int y =
                std::max(area.top(), owner.y() + (owner.height() - seen.geometry.height()) / 2);
            EXPECT_NEAR(seen.geometry.x(), x, 1);
            EXPECT_NEAR(seen.geometry.y(), y, 1);
        }
    }
}

} // namespace
