// The window toolkit the game is written against: forms with menus, picture
// surfaces with device contexts, labels, lines, frames, a periodic timer, the
// message and text-input boxes, "let events run", the program folder and ending
// the program. Qt stays inside the toolkit: the library links it privately, and
// this header names no Qt type but a forward-declared QWidget, so the code above
// builds without Qt's headers and cannot include them.
//
// Controls are described by objects that outlive their windows: a control keeps
// its settings (position, text, pixels) and gets a widget only while its form is
// loaded. Closing a form destroys the widgets; loading it again makes new ones
// from the same settings.
#pragma once

#include "platform/gdi/gdi.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace toolkit {

// The Qt application object and its event loop. Exactly one exists while any
// window is in use. It takes no command line.
class Application {
public:
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    int Run();
    // Makes Run return once the event being handled is done.
    void Quit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Waits for the fonts read ahead on a thread of their own as the application starts
// (the first window waits for them too). That thread reads the environment: change it
// only after this.
void FinishReadingFonts();

// The folder that holds the executable, as bytes, without a trailing separator
// ("" for the root folder). When the system cannot tell, the player is told and
// the program ends with status 1.
const std::string& ProgramFolder();
// Points ProgramFolder elsewhere; an empty text restores the real folder.
void SetProgramFolder(const std::string& folder);

// The icon of every window the program opens, message boxes and prompts
// included; a form's own icon takes its place on that form. Both are offered at
// their own size and at each larger one of IconSides that is a whole multiple:
// the sizes a window manager shows a window's icon at. Larger ones come from the
// installed icon theme, so a window does not send them to the X server. A 0 x 0
// picture takes the program's icon away.
inline constexpr int IconSides[] = {16, 32, 48};
void SetProgramIcon(const Pixel* pixels, int width, int height);

// Handles every event waiting on the thread, then returns.
void DoEvents();

// Ends the process at once with status 0: no handler, timer or destructor runs.
[[noreturn]] void EndProgram();

// --- Dialogs ---------------------------------------------------------------

inline constexpr int MB_OK = 0;
inline constexpr int MB_ICONERROR = 16;

// Modal: returns when the player has closed the box.
void MsgBox(const std::string& text, const std::string& title, int style);
// Modal: the text of the field when confirmed, empty text when cancelled. The
// field takes at most `maxCharacters` characters (code points) when that is not 0.
std::string InputBox(const std::string& prompt, const std::string& title,
                     const std::string& defaultText, std::size_t maxCharacters = 0);

// Lets a test answer the boxes instead of a player. Unset members fall back to
// the real boxes.
struct DialogSeam {
    std::function<void(const std::string& text, const std::string& title, int style)> messageBox;
    std::function<std::string(const std::string& prompt, const std::string& title,
                              const std::string& defaultText)>
        inputBox;
};
void SetDialogSeam(DialogSeam seam);

// --- Keys ------------------------------------------------------------------

// Shift state as the key-down hook receives it.
inline constexpr std::int16_t ShiftMask = 1;
inline constexpr std::int16_t CtrlMask = 2;
inline constexpr std::int16_t AltMask = 4;

// --- Controls --------------------------------------------------------------

class Container;
class Form;

// Anything placed on a form or inside a frame. The control owns the widget's
// lifecycle: Create makes it through MakeWidget, places it and shows it; Destroy
// and the destructor let it go. The hooks let each kind add what it needs.
class Control {
public:
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    void Move(int left, int top, int width, int height);
    // Brings the control in front of the others in its form or frame.
    void ZOrder();
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // What assistive technology reads for the control: a name, and a description
    // asked for each time it is read (none when unset).
    void SetAccessibleText(std::string name, std::function<std::string()> describe = {});

protected:
    explicit Control(Container& parent);
    // The widget while the control's form is loaded; null otherwise.
    QWidget* Widget() const { return widget_; }
    // Runs Placing, then gives the widget, if any, the control's position and size.
    void ApplyGeometry();
    Container& parent_;
    int left_ = 0;
    int top_ = 0;
    int width_ = 0;
    int height_ = 0;

private:
    friend class Container;
    // A new widget inside `parentWidget`, or null for a control with nothing on screen.
    virtual QWidget* MakeWidget(QWidget* parentWidget) = 0;
    // After the widget is made and placed, before it is shown.
    virtual void Made() {}
    // Before the widget goes.
    virtual void Unmaking() {}
    // On every change of position or size, widget or not, before the widget is placed.
    virtual void Placing() {}
    void Create(QWidget* parentWidget);
    void Destroy();
    void Raise();
    QWidget* widget_ = nullptr;
    std::string accessibleName_;
    std::function<std::string()> describe_;
};

// A form or a frame: something controls are placed in.
class Container {
public:
    virtual ~Container() = default;

protected:
    friend class Control;
    friend class Form;
    void Adopt(Control* control) { children_.push_back(control); }
    void Abandon(Control* control);
    void CreateChildren(QWidget* parentWidget);
    void DestroyChildren();
    std::vector<Control*> children_;
};

class Label;

class Frame : public Control, public Container {
public:
    explicit Frame(Container& parent);
    // Shows assistive technology the frame as one table with these column headers
    // and the labels, row by row, as its cells, in place of what lies in it; the
    // frame can then take the keyboard focus.
    void SetAccessibleTable(std::vector<std::string> headers, std::vector<const Label*> cells);

private:
    std::vector<std::string> tableHeaders_;
    std::vector<const Label*> tableCells_;
    QWidget* MakeWidget(QWidget* parentWidget) override;
    void Made() override;
    void Unmaking() override;
};

class Label : public Control {
public:
    enum class Border { None, FixedSingle };
    enum class Align { Left, Centre };

    explicit Label(Container& parent);

    void SetCaption(const std::string& text);
    const std::string& Caption() const { return caption_; }
    void SetBorder(Border border);
    void SetAlignment(Align align);
    void SetFont(const std::string& family, double points, bool bold);
    void SetForeColor(Pixel colour);
    Pixel ForeColor() const { return foreColor_; }
    const std::string& FontFamily() const { return fontFamily_; }
    double FontPoints() const { return fontPoints_; }
    bool FontBold() const { return fontBold_; }

private:
    QWidget* MakeWidget(QWidget* parentWidget) override;
    void Made() override;
    void ApplyLook();
    std::string caption_;
    Border border_ = Border::None;
    Align align_ = Align::Left;
    std::string fontFamily_;
    double fontPoints_ = 0;
    bool fontBold_ = false;
    Pixel foreColor_ = Black;
};

// A straight line one pixel wide, drawn in the default line colour.
class Line : public Control {
public:
    explicit Line(Container& parent);
    void SetEnds(int x1, int y1, int x2, int y2);
    int X1() const { return x1_; }
    int Y1() const { return y1_; }
    int X2() const { return x2_; }
    int Y2() const { return y2_; }

private:
    QWidget* MakeWidget(QWidget* parentWidget) override;
    int x1_ = 0, y1_ = 0, x2_ = 0, y2_ = 0;
};

// Like controls under one name, indexed from First to Last, made in index order.
template <typename T, int First, int Last> class ControlArray {
public:
    explicit ControlArray(Container& parent)
        : items_(Make(parent, std::make_integer_sequence<int, Last - First + 1>{})) {}

    T& operator[](int index) { return items_.at(static_cast<std::size_t>(index - First)); }
    const T& operator[](int index) const {
        return items_.at(static_cast<std::size_t>(index - First));
    }

private:
    template <int... I>
    static std::array<T, sizeof...(I)> Make(Container& parent, std::integer_sequence<int, I...>) {
        return {{((void)I, T{parent})...}};
    }
    std::array<T, Last - First + 1> items_;
};

// A picture surface. With a persistent image, what is drawn stays in its device
// context even while hidden. Without one, it shows what was copied onto it until
// it is cleared or the window system asks for it to be drawn again: then it is
// black until the next copy.
class PictureBox : public Control {
public:
    explicit PictureBox(Container& parent);

    void SetVisible(bool visible) { visible_ = visible; }
    bool Visible() const { return visible_; }
    void SetPersistentImage(bool persistent) { persistent_ = persistent; }
    bool PersistentImage() const { return persistent_; }
    void SetBackColor(Pixel colour) { backColor_ = colour; }
    Pixel BackColor() const { return backColor_; }
    // Takes the size of `pixels` (w × h, row by row) and keeps them as its image.
    void SetPicture(const Pixel* pixels, int width, int height);

    // Width and height in pixels; setting either loses the picture.
    float ScaleWidth() const { return static_cast<float>(dc_.Width()); }
    float ScaleHeight() const { return static_cast<float>(dc_.Height()); }
    void SetWidth(int width);
    void SetHeight(int height);

    HDC hDC() { return &dc_; }
    // Fills the surface with its background colour.
    void Cls();
    void SetFocus();
    bool HasFocus() const;

    std::function<void(std::int16_t keyCode, std::int16_t shift)> onKeyDown;

private:
    friend class Form;
    QWidget* MakeWidget(QWidget* parentWidget) override;
    void Made() override;
    void Unmaking() override;
    void Placing() override;
    void Expose();
    bool visible_ = true;
    bool persistent_ = false;
    Pixel backColor_ = Black;
    DeviceContext dc_{0, 0};
};

// A periodic timer. Its hook never runs inside itself: a tick that is due while
// the previous one is still running is dropped.
class Timer {
public:
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    int Interval() const { return interval_; }
    // A new value restarts the countdown; the same value changes nothing.
    void SetInterval(int milliseconds);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    std::function<void()> onTimer;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int interval_ = 0;
    bool enabled_ = false;
};

class Menu;

class MenuItem {
public:
    // `shortcut` is written as "F2" or "Ctrl+Q"; empty for none.
    MenuItem(Menu& menu, std::string caption, std::string shortcut = {});
    const std::string& Caption() const { return caption_; }
    const std::string& Shortcut() const { return shortcut_; }

    std::function<void()> onClick;

private:
    std::string caption_;
    std::string shortcut_;
};

class Menu {
public:
    Menu(Form& form, std::string caption);
    const std::string& Caption() const { return caption_; }
    const std::vector<MenuItem*>& Items() const { return items_; }

private:
    friend class MenuItem;
    std::string caption_;
    std::vector<MenuItem*> items_;
};

// A top-level window with a fixed single border.
class Form : public Container {
public:
    enum class TitleButtons { MinimizeAndClose, CloseOnly };

    Form();
    ~Form() override;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    void SetCaption(const std::string& caption);
    const std::string& Caption() const { return caption_; }
    void SetClientSize(int width, int height);
    int ClientWidth() const { return clientWidth_; }
    int ClientHeight() const { return clientHeight_; }
    void SetTitleButtons(TitleButtons buttons) { buttons_ = buttons; }
    TitleButtons Buttons() const { return buttons_; }
    // A window that only displays can come to the front without taking the keys
    // from the window the player is using.
    void SetTakesFocusWhenShown(bool takesFocus) { takesFocus_ = takesFocus; }
    void SetIcon(const Pixel* pixels, int width, int height);
    const std::vector<Pixel>& IconPixels() const { return icon_; }
    const std::vector<Menu*>& Menus() const { return menus_; }

    // Creates the window hidden and runs onLoad; nothing when already loaded.
    void Load();
    // Loads if need be, then shows without waiting; centred on the screen the
    // first time after each load.
    void Show();
    // Runs onUnload and destroys the window; nothing when not loaded or already
    // closing. The player's close box comes here too.
    void Close();
    bool Loaded() const { return loaded_; }
    bool IsShown() const;

    std::function<void()> onLoad;
    std::function<void()> onUnload;

private:
    friend class Menu;
    // Shows what every picture box under the form has drawn, once its window is up.
    void ExposePictures();
    // The back end's part of Close: takes the window down once the children are gone.
    void ReleaseWindow();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string caption_;
    int clientWidth_ = 0;
    int clientHeight_ = 0;
    TitleButtons buttons_ = TitleButtons::MinimizeAndClose;
    bool takesFocus_ = true;
    std::vector<Pixel> icon_;
    int iconWidth_ = 0;
    int iconHeight_ = 0;
    std::vector<Menu*> menus_;
    bool loaded_ = false;
    bool closing_ = false;
};

} // namespace toolkit
