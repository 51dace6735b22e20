// Keys pressed on the board's widget as the game's key handler receives them:
// Windows virtual-key codes and the shift state.
#include "game_fixture.h"

#include "platform/system/virtual_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QWidget>

namespace {

// The codes the game is written against are the platform's own.
static_assert(VK_LEFT == 37 && VK_UP == 38 && VK_RIGHT == 39 && VK_DOWN == 40);
// The ends of the two runs are checked: ten keypad digits from 96 to 105, and twenty-four function
// keys from 112 to 135.
static_assert(VK_NUMPAD0 == 96 && VK_NUMPAD9 == 105 && VK_F1 == 112 && VK_F24 == 135);

// Tells the loop to skip the shift comparison. It differs from 0, which is an expectation of its
// own: no modifier held.
constexpr std::int16_t kUnchecked = -1;

// The Qt key and modifiers are what is sent to the board; code and shift are what its handler has
// to be given for them.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    std::int16_t code;
    std::int16_t shift;
};

// The keypad flag changes digits but not arrows: Key_5 with it becomes 96 + 5 = 101, while
// Key_Left stays VK_LEFT. Letters and main-row digits use their capital ASCII codes, and both
// Enter keys give VK_RETURN.
const KeyCase kKeys[] = {
    {"Left", Qt::Key_Left, Qt::NoModifier, VK_LEFT, 0},
    {"Up", Qt::Key_Up, Qt::NoModifier, VK_UP, 0},
    {"Right", Qt::Key_Right, Qt::NoModifier, VK_RIGHT, 0},
    {"Down", Qt::Key_Down, Qt::NoModifier, VK_DOWN, 0},
    {"keypad Left (Num Lock off)", Qt::Key_Left, Qt::KeypadModifier, VK_LEFT, 0},
    {"A", Qt::Key_A, Qt::NoModifier, 'A', 0},
    {"Shift+Z", Qt::Key_Z, Qt::ShiftModifier, 'Z', toolkit::ShiftMask},
    {"Ctrl+Alt+A", Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, 'A',
     toolkit::CtrlMask | toolkit::AltMask},
    {"0", Qt::Key_0, Qt::NoModifier, '0', 0},
    {"9", Qt::Key_9, Qt::NoModifier, '9', 0},
    {"keypad 0", Qt::Key_0, Qt::KeypadModifier, 96, 0},
    {"keypad 5", Qt::Key_5, Qt::KeypadModifier, 101, 0},
    {"keypad 9", Qt::Key_9, Qt::KeypadModifier, 105, 0},
    {"F1", Qt::Key_F1, Qt::NoModifier, 112, 0},
    {"F3", Qt::Key_F3, Qt::NoModifier, 114, 0},
    {"F24", Qt::Key_F24, Qt::NoModifier, 135, 0},
    // Qt reports a modifier key's own state in ways of its own: left unchecked.
    {"Shift", Qt::Key_Shift, Qt::ShiftModifier, VK_SHIFT, kUnchecked},
    {"Ctrl", Qt::Key_Control, Qt::ControlModifier, VK_CONTROL, kUnchecked},
    {"Alt", Qt::Key_Alt, Qt::AltModifier, VK_MENU, kUnchecked},
    {"Return", Qt::Key_Return, Qt::NoModifier, VK_RETURN, 0},
    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, VK_RETURN, 0},
    {"Escape", Qt::Key_Escape, Qt::NoModifier, VK_ESCAPE, 0},
    {"Space", Qt::Key_Space, Qt::NoModifier, VK_SPACE, 0},
    {"Tab", Qt::Key_Tab, Qt::NoModifier, VK_TAB, 0},
    {"Page Down", Qt::Key_PageDown, Qt::NoModifier, VK_NEXT, 0},
    {"Delete", Qt::Key_Delete, Qt::NoModifier, VK_DELETE, 0},
    {"a key with no code", Qt::Key_VolumeUp, Qt::NoModifier, 0, 0},
};

struct Received {
    std::int16_t code;
    std::int16_t shift;
};

} // namespace

using KeyTest = GameTest;

TEST_F(KeyTest, TheBoardReceivesWindowsKeyCodesAndTheShiftState) {
    snake->LoadAndShow();
    toolkit::DoEvents();
    std::vector<Received> received;
    // Holds the local vector by reference, so it may run only while this test does.
    snake->PlayArea.onKeyDown = [&](std::int16_t code, std::int16_t shift) {
        received.push_back({code, shift});
    };
    // The widget is found through Qt's keyboard focus. The check on PlayArea below confirms that
    // the focus lies on the board and not on some other control.
    QWidget* board = QApplication::focusWidget();
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(snake->PlayArea.HasFocus());

    for (const KeyCase& c : kKeys) {
        SCOPED_TRACE(c.name);
        received.clear();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        // sendEvent delivers before it returns, so the result can be read at once.
        QCoreApplication::sendEvent(board, &press);
        // Fatal, because element 0 is read next. A key with no code still has to arrive once, with
        // code 0.
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].code, c.code);
        if (c.shift != kUnchecked) {
            EXPECT_EQ(received[0].shift, c.shift);
        }
    }
}

TEST_F(KeyTest, ArrowsOnTheBoardSteerTheSnake) {
    snake->LoadAndShow();
    snake->mnuNewGame_Click();
    // With the timer off, no game step can come between a key press and the check on it.
    snake->Timer1.SetEnabled(false);
    QWidget* board = QApplication::focusWidget();
    ASSERT_NE(board, nullptr);

    // Set by hand so that the next press is accepted without waiting for a game step.
    modSnake::KeyReady = true;
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(board, &down);
    EXPECT_EQ(modSnake::Direction, DirDown);

    // The keypad's 8 with Num Lock on is a digit, not Up.
    modSnake::KeyReady = true;
    // As a digit this is code 96 + 8 = 104, where Up is 38.
    QKeyEvent keypadEight(QEvent::KeyPress, Qt::Key_8, Qt::KeypadModifier);
    QCoreApplication::sendEvent(board, &keypadEight);
    EXPECT_EQ(modSnake::Direction, DirDown);
    // KeyReady was true before the press, so finding it false shows that the digit did reach the
    // handler, although it did not steer.
    EXPECT_FALSE(modSnake::KeyReady);
}
