#include "ui/tform1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "device/port_session.h"
#include "device/port_target.h"
#include "ui/accessibility.h"
#include "ui/bevel.h"
#include "ui/decimal_spin_field.h"
#include "ui/error_box.h"
#include "ui/integer_spin_field.h"
#include "ui/outcome_box.h"

namespace vantrel {
namespace {

// "Vantrel v0.2": the caption, the application title and the error boxes' caption.
constexpr char kApplicationTitleText[] = "Vantrel v" VANTREL_VERSION;

constexpr int kClientWidth = 361;
constexpr int kClientHeight = 167;

// "MS Sans Serif" at 8 points where it exists, else the system's sans-serif face at 8 points.
// Where the family is not there at all (most Linux desktops) it cannot match: QFontInfo would
// load a stand-in face for it only to drop it, at every start.
QFont WindowFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    if (!QFontDatabase::hasFamily(font.family()) || !QFontInfo(font).exactMatch()) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSize(8);
    }
    return font;
}

// A label sized to its caption from its stored position, as an auto-sized label is: a face
// wider than the original must not clip the text.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, QRect rect) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(rect.x(), rect.y(), std::max(rect.width(), label->sizeHint().width()),
                       std::max(rect.height(), label->sizeHint().height()));
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QRect rect) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(rect);
    // The window has no default button: Enter in a field must not press one.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// "Up Limit :": the command's label as the window's labels write it.
QString LabelCaption(Command command) {
    return QString::fromLatin1(TraitsOf(command).label) + QStringLiteral(" :");
}

template <class Field>
Field* Place(Field* field, const char* name, QRect rect) {
    field->setObjectName(QString::fromLatin1(name));
    field->setGeometry(rect);
    return field;
}

// The wait cursor for as long as the exchange blocks the window, restored for the box.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { Restore(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    void Restore() {
        if (m_active) {
            QApplication::restoreOverrideCursor();
            m_active = false;
        }
    }

private:
    bool m_active = true;
};

// Disables a button for one command and enables it again on every path. A focused button
// gives up the focus first: disabling it would otherwise pass the focus on to the next
// control (a field, whose exit check would then run), and it takes the focus back after.
class ButtonBusy {
public:
    explicit ButtonBusy(QPushButton* button) : m_button(button), m_hadFocus(button->hasFocus()) {
        if (m_hadFocus) {
            m_button->clearFocus();
        }
        m_button->setEnabled(false);
    }
    ~ButtonBusy() {
        m_button->setEnabled(true);
        if (m_hadFocus) {
            m_button->setFocus(Qt::OtherFocusReason);
        }
    }
    ButtonBusy(const ButtonBusy&) = delete;
    ButtonBusy& operator=(const ButtonBusy&) = delete;

private:
    QPushButton* m_button;
    bool m_hadFocus;
};

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    InstallAccessibility();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vantrel "));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(WindowFont());
    setFixedSize(kClientWidth, kClientHeight);
    CreateControls();
    QCoreApplication::instance()->installEventFilter(this);
    RunHandler(this, [this] { FormCreate(); });
}

void TForm1::CreateControls() {
    m_label1 = MakeLabel(this, "Label1", QStringLiteral("COM Port :"), {16, 16, 52, 13});
    m_label2 = MakeLabel(this, "Label2", QStringLiteral("ID :"), {144, 16, 17, 13});
    m_bevel1 = Place(new TopLineBevel(this), "Bevel1", {0, 64, 609, 17});
    m_label3 = MakeLabel(this, "Label3", LabelCaption(Command::UpLimit), {16, 80, 44, 13});
    m_label4 = MakeLabel(this, "Label4", LabelCaption(Command::DownLimit), {144, 80, 58, 13});
    m_label5 = MakeLabel(this, "Label5", LabelCaption(Command::Offset), {264, 80, 34, 13});

    m_spinEdit1 = Place(new IntegerSpinField(kPortNumbers.low, kPortNumbers.high, false, this),
                        "SpinEdit1", {16, 32, 81, 22});
    m_spinEdit2 = Place(new IntegerSpinField(kDeviceIds.low, kDeviceIds.high, false, this),
                        "SpinEdit2", {144, 32, 81, 22});
    m_button1 = MakeButton(this, "Button1", "Set Limit", {16, 128, 81, 25});
    m_button2 = MakeButton(this, "Button2", "Set Limit", {144, 128, 81, 25});
    m_button3 = MakeButton(this, "Button3", "Set Offset", {264, 128, 81, 25});
    m_pbSuperSpin1 = Place(
        new DecimalSpinField(FromTenths(kOffsetTenths.low), FromTenths(kOffsetTenths.high), this),
        "PBSuperSpin1", {264, 96, 81, 22});
    m_pbSpinEdit1 = Place(new IntegerSpinField(kLimits.low, kLimits.high, true, this),
                          "PBSpinEdit1", {16, 96, 81, 22});
    m_pbSpinEdit2 = Place(new IntegerSpinField(kLimits.low, kLimits.high, true, this),
                          "PBSpinEdit2", {144, 96, 81, 22});

    // What a screen reader announces: each field by its label, each "Set Limit" button by the
    // limit it sets, since the two captions alone do not tell them apart.
    const std::pair<QLabel*, QWidget*> labelled[] = {{m_label1, m_spinEdit1},
                                                     {m_label2, m_spinEdit2},
                                                     {m_label3, m_pbSpinEdit1},
                                                     {m_label4, m_pbSpinEdit2},
                                                     {m_label5, m_pbSuperSpin1}};
    for (const auto& [label, field] : labelled) {
        label->setBuddy(field);
        field->setAccessibleName(label->text().chopped(2));  // without the trailing " :"
    }
    const std::pair<QPushButton*, Command> buttons[] = {{m_button1, Command::UpLimit},
                                                        {m_button2, Command::DownLimit},
                                                        {m_button3, Command::Offset}};
    for (const auto& [button, command] : buttons) {
        button->setAccessibleName(QStringLiteral("Set ") +
                                  QString::fromLatin1(TraitsOf(command).label));
    }

    m_spinEdit1->SetValue(1);
    m_spinEdit2->SetValue(1);
    m_pbSpinEdit1->SetValue(0);
    m_pbSpinEdit2->SetValue(0);

    // The tab order runs along the top row, then the buttons, then the lower fields.
    QWidget* const order[] = {m_spinEdit1, m_spinEdit2,    m_button1,     m_button2,
                              m_button3,   m_pbSuperSpin1, m_pbSpinEdit1, m_pbSpinEdit2};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
    m_spinEdit1->setFocus(Qt::OtherFocusReason);

    connect(m_button1, &QPushButton::clicked, this,
            [this] { RunHandler(this, [this] { Button1Click(); }); });
    connect(m_button2, &QPushButton::clicked, this,
            [this] { RunHandler(this, [this] { Button2Click(); }); });
    connect(m_button3, &QPushButton::clicked, this,
            [this] { RunHandler(this, [this] { Button3Click(); }); });
}

void TForm1::FormCreate() {
    setWindowTitle(QString::fromLatin1(kApplicationTitleText));
    SetApplicationTitle(windowTitle());
    LoadSettings();
}

void TForm1::FormClose() {
    SaveSettings();
}

void TForm1::LoadSettings() {
    vantrel::LoadSettings(*this);
}

void TForm1::SaveSettings() {
    vantrel::SaveSettings(*this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Nothing in the program asks the application to quit: it ends when its window closes.
    // A Quit comes when the session ends (Qt's answer to the Windows end-of-session message,
    // the X session manager's "die"), and Qt then closes every window. The program ends
    // without saving, as it does when the system ends it.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        m_sessionEnding = true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (m_sessionEnding) {
        event->accept();
        return;
    }
    // A failed save keeps the window open; the next close saves again.
    if (RunHandler(this, [this] { FormClose(); })) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::showEvent(QShowEvent* event) {
    if (!m_centred) {
        m_centred = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

void TForm1::Button1Click() {
    RunCommand(m_button1, Command::UpLimit);
}

void TForm1::Button2Click() {
    RunCommand(m_button2, Command::DownLimit);
}

void TForm1::Button3Click() {
    RunCommand(m_button3, Command::Offset);
}

void TForm1::RunCommand(QPushButton* button, Command command) {
    const ButtonBusy busy(button);
    WaitCursor waitCursor;
    const PortTarget port = TargetForPort(m_spinEdit1->Value());
    // Closes the port when it goes, after the box; the button is enabled after that.
    const std::unique_ptr<PortSession> session = OpenPort(port);
    TransactionOutcome outcome = TransactionOutcome::PortOpenFailed;
    if (session && session->IsOpen()) {
        // The values are read once the port is open: the window cannot change in between, since
        // the exchange blocks it.
        const std::int32_t id = m_spinEdit2->Value();
        const CommandFrame frame = BuildCommandFrame(command, id, FieldValue(command));
        outcome = session->Exchange(frame, m_spinEdit2->Value());
    }
    waitCursor.Restore();
    ShowOutcomeBox(this, outcome, port.label);
}

CommandValue TForm1::FieldValue(Command command) const {
    switch (command) {
        case Command::UpLimit:
            return m_pbSpinEdit1->Value();
        case Command::DownLimit:
            return m_pbSpinEdit2->Value();
        case Command::Offset:
            break;
    }
    return m_pbSuperSpin1->Value();
}

void TForm1::SetComPort(std::int32_t value) {
    m_spinEdit1->SetValue(value);
}
void TForm1::SetDeviceId(std::int32_t value) {
    m_spinEdit2->SetValue(value);
}
void TForm1::SetUpLimit(std::int32_t value) {
    m_pbSpinEdit1->SetValue(value);
}
void TForm1::SetDownLimit(std::int32_t value) {
    m_pbSpinEdit2->SetValue(value);
}
void TForm1::SetOffset(long double value) {
    m_pbSuperSpin1->SetValue(value);
}
std::int32_t TForm1::ComPort() const {
    return m_spinEdit1->Value();
}
std::int32_t TForm1::DeviceId() const {
    return m_spinEdit2->Value();
}
std::int32_t TForm1::UpLimit() const {
    return m_pbSpinEdit1->Value();
}
std::int32_t TForm1::DownLimit() const {
    return m_pbSpinEdit2->Value();
}
long double TForm1::Offset() const {
    return m_pbSuperSpin1->Value();
}

}  // namespace vantrel
