// What the integer and the decimal spin fields share: a one-line edit with an up and a down
// arrow inside its right edge, stepping by the Up and Down keys and by the arrows (one step on
// release, repeating while held), the exit check when the focus moves to another control, the
// selection on entry, and the edit box's context menu.
//
// QAbstractSpinBox serves only as the frame, the edit and the arrows' drawing: its own
// stepping, auto-repeat, wheel, Enter handling and text correction are all replaced here, so
// the text is never rewritten behind the field's back.
#pragma once

#include <QAbstractSpinBox>
#include <optional>

class QKeyEvent;

namespace vantrel {

class ArrowRepeat;

// The characters a key press types, as the platform's character messages would carry them:
// one control code for Enter (13), Escape (27), Backspace (8), Tab (9) and Ctrl+letter (1 to
// 26); otherwise the key's printable text, which a compose key or an input method can make
// several characters long, whatever Alt or AltGr is held with it (Alt+A types "a"). Keys that
// type nothing (arrows, Delete, function keys, Ctrl with a key other than a letter) give an
// empty text.
QString TypedText(const QKeyEvent& event);

class SpinField : public QAbstractSpinBox {
    Q_OBJECT
    // What a screen reader reads and sets through the field's Value interface: Qt's spin box
    // interface reads these four properties by name. A value-changed event goes out whenever
    // the text changes, typed or stepped.
    Q_PROPERTY(double value READ AccessibleValue WRITE SetAccessibleValue)
    Q_PROPERTY(double minimum READ AccessibleMinimum)
    Q_PROPERTY(double maximum READ AccessibleMaximum)
    Q_PROPERTY(double stepSize READ AccessibleStep)

public:
    enum class Arrow { Up, Down };

    // Where an arrow is drawn, in the field's coordinates.
    QRect ArrowRect(Arrow arrow) const;

    // Both arrows always step: a field at its bound answers for itself (stays, or beeps).
    StepEnabled stepEnabled() const override;
    // Steps |steps| times in the sign's direction, as the Up and Down keys do.
    void stepBy(int steps) override;
    // The key handling decides what is typed; whatever it lets through stands.
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

    // The number the field holds, as the command would read it (NaN where that raises), the
    // range, and the step of one arrow key.
    virtual double AccessibleValue() const = 0;
    virtual double AccessibleMinimum() const = 0;
    virtual double AccessibleMaximum() const = 0;
    virtual double AccessibleStep() const = 0;
    // A value given whole from outside (a screen reader, say), held to the field's rules as a
    // typed value is once the field is left: its grid, its range, its beep.
    virtual void SetAccessibleValue(double number) = 0;

protected:
    explicit SpinField(QWidget* parent);

    // One step up (+1) or down (-1) from the text's value. May throw; callers guard it.
    virtual void Step(int direction) = 0;
    // Runs when the focus leaves the field for another control of the window. May throw.
    virtual void ExitCheck() = 0;
    // Whether a mouse press in the text that brings the focus in selects all the text.
    virtual bool SelectsAllOnMouseEntry() const = 0;

    // The context menu's editing commands; the defaults are the edit box's own.
    virtual void CutCommand();
    virtual void PasteCommand();
    virtual void DeleteCommand();
    // Whether the edit box may handle a middle-button paste by itself.
    virtual bool AllowsSelectionPaste() const { return true; }

    // Runs one step through the window's error handling. False when it raised.
    bool GuardedStep(int direction);
    // Up and Down step (through the error handling); PageUp and PageDown do nothing, there is
    // no step by ten. True when event was one of these keys.
    bool HandleStepKey(QKeyEvent* event);
    // Hands a key event to the edit box, bypassing QAbstractSpinBox's own key handling. The
    // edit box gets the key without its text: it moves the caret and runs its commands, but
    // what is typed is the field's to decide.
    void ForwardToEdit(QKeyEvent* event);

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void initStyleOption(QStyleOptionSpinBox* option) const override;

private:
    std::optional<Arrow> ArrowAt(QPoint position) const;
    // The edit box's menu of editing commands, at the event's global position.
    void ShowEditMenu(QContextMenuEvent* event);
    void EnterByMouse(bool inText);
    void EndArrowPress();

    ArrowRepeat* m_repeat;
    // The field has been entered and not yet left: a focus-in while set is the window
    // coming back to the front, not an entry.
    bool m_entered = false;
    // Set while a press in the text brings the focus in.
    bool m_textPress = false;
    // A press that brought the focus in and selected all: its moves and release must not
    // place the caret.
    bool m_swallowPress = false;
};

}  // namespace vantrel
