/*
 * Routes keys, mouse, focus and composed text of a spin box to a few virtual hooks that derived
 * fields fill in. An event filter sees the edit box's events before the edit box does, so entry by
 * mouse, the menu and input methods follow the field's rules. Steps from keys, arrows and stepBy
 * all pass through GuardedStep, which turns a thrown error into a box and a false result. The
 * flags for entry and for a swallowed press link a mouse press to the focus events it causes, and
 * leaving the field ends a held arrow before the exit check runs.
 */
#include "ui/spin_field.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <cstdlib>

#include "ui/arrow_repeat.h"
#include "ui/error_box.h"

namespace vantrel {

QString TypedText(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // Ctrl with Alt is AltGr on Windows, which types like any other key.
    if (!(modifiers & (Qt::AltModifier | Qt::MetaModifier))) {
        // This comes before the Ctrl test, so Ctrl+Enter still gives "\r" and Ctrl+Backspace still
        // gives "\b".
        switch (event.key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                return QStringLiteral("\r");
            case Qt::Key_Escape:
                return QStringLiteral("\x1b");
            case Qt::Key_Backspace:
                return QStringLiteral("\b");
            case Qt::Key_Tab:
                return QStringLiteral("\t");
            default:
                break;
        }
        if (modifiers & Qt::ControlModifier) {
            if (event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z) {
                // Key codes of letters are consecutive: Ctrl+C gives C - A + 1 = 3, Ctrl+Z gives
                // 26.
                return QChar(static_cast<char16_t>(event.key() - Qt::Key_A + 1));
            }
            return {};
        }
    }
    QString typed = event.text();
    // Control characters are dropped here because the named keys were handled above; Alt+Enter,
    // which skips that block, therefore types nothing.
    typed.removeIf([](QChar character) {
        return character.unicode() < u' ' || character.unicode() == u'\x7f';
    });
    return typed;
}

SpinField::SpinField(QWidget* parent)
    : QAbstractSpinBox(parent),
      m_repeat(new ArrowRepeat([this](int d) { return GuardedStep(d); }, this)) {
    // Focus comes by the Tab key, by code, and by the presses handled below; never by the
    // wheel, and never by a press of another button on the arrows.
    setFocusPolicy(Qt::TabFocus);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Layout changes can make the base class call initStyleOption, which reads m_repeat; that is
    // why m_repeat is created in the initializer list and not in this body.
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setAccelerated(false);
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent changed(this, AccessibleValue());
            QAccessible::updateAccessibility(&changed);
        }
    });
}

QRect SpinField::ArrowRect(Arrow arrow) const {
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    // The rectangle comes from the same option and style that draw the control, so hit tests in
    // ArrowAt agree with what is on screen.
    return style()->subControlRect(
        QStyle::CC_SpinBox, &option,
        arrow == Arrow::Up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, this);
}

QAbstractSpinBox::StepEnabled SpinField::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

void SpinField::stepBy(int steps) {
    // Zero steps give direction -1, but the loop below then does not run. stepBy(-3) makes three
    // single steps down.
    const int direction = steps > 0 ? 1 : -1;
    for (int i = std::abs(steps); i > 0; --i) {
        // Stops at the first failed step, so the operator sees one error box and not one for each
        // step left.
        if (!GuardedStep(direction)) {
            return;
        }
    }
}

QValidator::State SpinField::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

void SpinField::fixup(QString&) const {}

void SpinField::CutCommand() {
    lineEdit()->cut();
}

void SpinField::PasteCommand() {
    lineEdit()->paste();
}

void SpinField::DeleteCommand() {
    lineEdit()->del();
}

bool SpinField::GuardedStep(int direction) {
    return RunHandler(this, [this, direction] { Step(direction); });
}

bool SpinField::HandleStepKey(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            // Accepted even when the step fails, so the key does not travel on to the parent
            // widget.
            event->accept();
            GuardedStep(event->key() == Qt::Key_Up ? 1 : -1);
            return true;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // Ignored so that Qt offers the key to the parent, yet true is returned so that the
            // caller does not process it as typing.
            event->ignore();
            return true;
        default:
            return false;
    }
}

void SpinField::ForwardToEdit(QKeyEvent* event) {
    QKeyEvent key(event->type(), event->key(), event->modifiers(), QString(), event->isAutoRepeat(),
                  static_cast<quint16>(event->count()));
    // QObject::event is public; QAbstractSpinBox hands its keys to the edit the same way.
    static_cast<QObject*>(lineEdit())->event(&key);
    // The edit box judged a copy of the event; its verdict is carried back so that a key it did
    // not use can still reach the parent.
    event->setAccepted(key.isAccepted());
}

bool SpinField::event(QEvent* event) {
    if (event->type() == QEvent::InputMethod) {
        // QAbstractSpinBox hands composed text straight to the edit box, past inputMethodEvent:
        // the field types it by its own rules first.
        inputMethodEvent(static_cast<QInputMethodEvent*>(event));
        return true;
    }
    // A disabled widget may not receive the mouse release, so the held arrow is ended here, or it
    // would go on repeating.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        EndArrowPress();
    }
    return QAbstractSpinBox::event(event);
}

bool SpinField::eventFilter(QObject* watched, QEvent* event) {
    if (watched != lineEdit()) {
        return QAbstractSpinBox::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::MiddleButton && !AllowsSelectionPaste()) {
                return true;
            }
            if ((mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) &&
                !hasFocus()) {
                EnterByMouse(true);
                // Focus is tested again because moving it runs the previous field's exit check,
                // which may open a box and leave the focus elsewhere. Without the focus, or in a
                // field that does not select all, the press goes on to the edit box and places the
                // caret.
                if (mouse->button() == Qt::LeftButton && hasFocus() && SelectsAllOnMouseEntry()) {
                    m_swallowPress = true;
                    return true;
                }
            }
            break;
        }
        case QEvent::MouseMove:
            if (m_swallowPress) {
                return true;
            }
            break;
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::MiddleButton && !AllowsSelectionPaste()) {
                return true;
            }
            if (m_swallowPress) {
                // The left release ends the swallowing; the release of another button is swallowed
                // too but leaves the flag set.
                m_swallowPress = mouse->button() != Qt::LeftButton;
                return true;
            }
            break;
        }
        case QEvent::ContextMenu:
            // A menu request from the edit box is already in the text, so it needs no arrow test
            // as in contextMenuEvent.
            ShowEditMenu(static_cast<QContextMenuEvent*>(event));
            return true;
        case QEvent::InputMethod:
            // The edit box has the focus, so an input method commits its text straight to it:
            // the field types that text by its own rules first.
            inputMethodEvent(static_cast<QInputMethodEvent*>(event));
            return true;
        default:
            break;
    }
    return QAbstractSpinBox::eventFilter(watched, event);
}

void SpinField::EnterByMouse(bool inText) {
    // The flag needs to hold only during setFocus, since focusInEvent runs inside that call and
    // reads it there.
    m_textPress = inText;
    setFocus(Qt::MouseFocusReason);
    m_textPress = false;
}

void SpinField::focusInEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusInEvent(event);
    const bool reentered = m_entered;
    m_entered = true;
    if (reentered) {
        return;  // the window came back to the front, or a popup closed
    }
    // Entry by Tab, by code or by an arrow press falls through to selectAll, as does a text press
    // in a field that selects all on mouse entry.
    if (event->reason() == Qt::MouseFocusReason && m_textPress && !SelectsAllOnMouseEntry()) {
        return;  // the press places the caret
    }
    selectAll();
}

void SpinField::focusOutEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusOutEvent(event);
    // Done for every focus loss, even when the window merely goes to the back and the exit check
    // below is skipped.
    EndArrowPress();
    m_swallowPress = false;
    // The window going to the back or a popup opening leaves the focus where it is.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason ||
        !m_entered) {
        return;
    }
    // Cleared before the check, because a failing check opens a modal box; a focus-out arriving
    // meanwhile finds the field already left and does not check again.
    m_entered = false;
    RunHandler(this, [this] { ExitCheck(); });
}

void SpinField::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // While an arrow is held, a press of another button is ignored, so it cannot restart or
    // redirect the repeat.
    if (m_repeat->PressedDirection() != 0) {
        return;
    }
    const std::optional<Arrow> arrow = ArrowAt(event->position().toPoint());
    if (!arrow) {
        // The frame around the text behaves as the text does.
        if ((event->button() == Qt::LeftButton || event->button() == Qt::RightButton) &&
            !hasFocus()) {
            EnterByMouse(true);
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The field that had the focus runs its exit check first; if it keeps the focus, the
    // press does nothing.
    EnterByMouse(false);
    // Asks for the window's focus widget and not hasFocus(), which would also require the window
    // to be active.
    if (window()->focusWidget() != this) {
        return;
    }
    m_repeat->Press(*arrow == Arrow::Up ? 1 : -1);
    update();
}

void SpinField::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a press like the first.
    mousePressEvent(event);
}

void SpinField::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    const int direction = m_repeat->PressedDirection();
    if (direction == 0) {
        return;
    }
    const std::optional<Arrow> arrow = ArrowAt(event->position().toPoint());
    // Only the arrow that was pressed counts: with direction +1, a pointer over the down arrow
    // gives false == true, so it counts as outside.
    const bool over = arrow && (*arrow == Arrow::Up) == (direction > 0);
    // Repaints only when the pointer crosses the arrow's edge, not on every move.
    if (over != m_repeat->PointerOver()) {
        m_repeat->SetPointerOver(over);
        update();
    }
}

void SpinField::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const int direction = m_repeat->PressedDirection();
    if (event->button() != Qt::LeftButton || direction == 0) {
        return;
    }
    const std::optional<Arrow> arrow = ArrowAt(event->position().toPoint());
    // The direction was read above because this call ends the press. Ending it before the step
    // also keeps the repeat from running on behind an error box the step may open.
    EndArrowPress();
    // Releasing away from the pressed arrow cancels this last step.
    if (arrow && (*arrow == Arrow::Up) == (direction > 0)) {
        GuardedStep(direction);
    }
}

void SpinField::wheelEvent(QWheelEvent* event) {
    // Left unaccepted so that a surrounding scroll area can use the wheel; the value does not
    // change.
    event->ignore();
}

void SpinField::contextMenuEvent(QContextMenuEvent* event) {
    // The arrows have no menu: a right click on them does nothing at all.
    if (event->reason() != QContextMenuEvent::Keyboard && ArrowAt(event->pos())) {
        event->accept();
        return;
    }
    ShowEditMenu(event);
}

void SpinField::ShowEditMenu(QContextMenuEvent* event) {
    event->accept();
    QLineEdit* const edit = lineEdit();
    const bool selection = edit->hasSelectedText();
    // The menu of a Windows edit box; QAbstractSpinBox's adds steps, which the field has not.
    const QPointer<QMenu> menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("EditMenu"));
    QAction* const undo = menu->addAction(tr("&Undo"));
    undo->setEnabled(!edit->isReadOnly() && edit->isUndoAvailable());
    connect(undo, &QAction::triggered, edit, &QLineEdit::undo);
    menu->addSeparator();
    QAction* const cut = menu->addAction(tr("Cu&t"));
    cut->setEnabled(selection);
    // Cut, Paste and Delete go through virtual methods so that a derived field's rules apply; in
    // an integer limit field, Delete sets the lower bound.
    connect(cut, &QAction::triggered, this, [this] { CutCommand(); });
    QAction* const copy = menu->addAction(tr("&Copy"));
    copy->setEnabled(selection);
    connect(copy, &QAction::triggered, edit, &QLineEdit::copy);
    QAction* const paste = menu->addAction(tr("&Paste"));
    paste->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    connect(paste, &QAction::triggered, this, [this] { PasteCommand(); });
    QAction* const remove = menu->addAction(tr("&Delete"));
    remove->setEnabled(selection);
    connect(remove, &QAction::triggered, this, [this] { DeleteCommand(); });
    menu->addSeparator();
    QAction* const all = menu->addAction(tr("Select &All"));
    all->setEnabled(!edit->text().isEmpty());
    connect(all, &QAction::triggered, this, &QAbstractSpinBox::selectAll);
    menu->exec(event->globalPos());
    // exec runs its own event loop. If the field is destroyed meanwhile, its child menu goes too
    // and the QPointer becomes null, which delete accepts.
    delete menu.data();
}

void SpinField::hideEvent(QHideEvent* event) {
    // A hidden field may miss the release, so the repeat is stopped here as well.
    EndArrowPress();
    QAbstractSpinBox::hideEvent(event);
}

void SpinField::initStyleOption(QStyleOptionSpinBox* option) const {
    QAbstractSpinBox::initStyleOption(option);
    const int direction = m_repeat->PressedDirection();
    if (direction != 0) {
        // The pressed arrow stays the active one while the pointer is elsewhere, but it is drawn
        // sunken only while the pointer is over it.
        option->activeSubControls = direction > 0 ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown;
        if (m_repeat->PointerOver()) {
            option->state |= QStyle::State_Sunken;
        }
    }
}

std::optional<SpinField::Arrow> SpinField::ArrowAt(QPoint position) const {
    for (const Arrow arrow : {Arrow::Up, Arrow::Down}) {
        if (ArrowRect(arrow).contains(position)) {
            return arrow;
        }
    }
    // Empty for the text and the frame, which callers treat as not on an arrow.
    return std::nullopt;
}

void SpinField::EndArrowPress() {
    // With nothing pressed this does nothing, so the focus, hide and disable handlers can call it
    // unconditionally.
    if (m_repeat->PressedDirection() != 0) {
        m_repeat->Release();
        update();
    }
}

}  // namespace vantrel
