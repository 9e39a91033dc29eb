/*
 * Two input dialogs that turn operator input into unit commands, and the pair of arrows that steps
 * a hexadecimal address. An arrow click or an Up/Down key goes to the byte writer, which first
 * brings the arrows' position in line with the typed text and then steps it; the new position
 * comes back as text. Accepting a dialog packs the input into command arguments, creates a run in
 * m_pRun and starts it. Neither dialog waits for the run: the input is settled before the start,
 * and the window closes right after it.
 */
#include "ui/CommandInputDialogs.h"

#include "app/CMainApp.h"
#include "app/CommandRun.h"
#include "comm/ClockSetting.h"
#include "comm/HexOperand.h"
#include "platform/OperatorMessages.h"
#include "ui/DialogUnits.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The width is in dialog units and is only a minimum, so a longer caption still widens the label.
QLabel* MakeLabel(QDialog* dialog, const QString& text, int width) {
    auto* label = new QLabel(text, dialog);
    label->setMinimumWidth(dlu::X(dialog, width));
    return label;
}

}  // namespace

// --- the up-down arrows -------------------------------------------------------------------

CUpDownControl::CUpDownControl(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("spin"));
    m_pUp = new QToolButton(this);
    m_pDown = new QToolButton(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The order of the pairs is the order on screen, up above down; the third member is the step
    // that the button asks for.
    for (auto [button, arrow, delta] :
         {std::tuple{m_pUp, Qt::UpArrow, 1}, std::tuple{m_pDown, Qt::DownArrow, -1}}) {
        button->setArrowType(arrow);
        button->setAutoRepeat(true);
        // A click leaves the keyboard focus where it was, so the operator can go on typing in the
        // edit beside the arrows.
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // A click only asks for a step and moves nothing itself: the owner has to call StepBy,
        // which lets it set the position from its own text first. The delta is copied into the
        // lambda because the loop variable is gone by the time of a click.
        connect(button, &QToolButton::clicked, this,
                [this, delta = delta] { emit StepRequested(delta); });
        layout->addWidget(button);
    }
}

// Reversed limits collapse to the lower one, so (5, 2) gives 5..5; std::clamp needs its limits in
// order. A position outside the new range is pulled in without a Scrolled signal.
void CUpDownControl::SetRange(int lowest, int highest) {
    m_nLowest = lowest;
    m_nHighest = std::max(lowest, highest);
    m_nPosition = std::clamp(m_nPosition, m_nLowest, m_nHighest);
}

// Clamps and stays silent: without Scrolled, the text that the operator typed is not rewritten.
void CUpDownControl::SetPosition(int position) {
    m_nPosition = std::clamp(position, m_nLowest, m_nHighest);
}

// Scrolled is emitted even when the position is already at its limit. With 0..255, a step up from
// 255 stays at 255, and the edit is still rewritten in its uniform form.
void CUpDownControl::StepBy(int delta) {
    SetPosition(m_nPosition + delta);
    emit Scrolled(m_nPosition);
}

// --- the byte writer ----------------------------------------------------------------------

CByteWriterDialog::CByteWriterDialog(CMainApp& app, QWidget* parent) : QDialog(parent), m_app(app) {
    setObjectName(QStringLiteral("byteWriterDialog"));
    setWindowTitle(QStringLiteral("Записать байт по адресу"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFont dialogFont = font();
    dialogFont.setPointSize(10);
    setFont(dialogFont);

    m_pAddress = new QLineEdit(this);
    m_pAddress->setObjectName(QStringLiteral("address"));
    m_pAddress->setFixedSize(dlu::Size(this, 30, 14));
    // The filter sees the edit's key presses before the edit does, which is how Up and Down become
    // steps.
    m_pAddress->installEventFilter(this);
    m_pSpin = new CUpDownControl(this);
    m_pSpin->setFixedSize(dlu::Size(this, 11, 14));
    m_pSpin->SetRange(0, 255);
    m_pSpin->SetPosition(0);
    // The buddy shows the starting position as a plain integer; steps show it as "%3X".
    m_pAddress->setText(QStringLiteral("0"));
    connect(m_pSpin, &CUpDownControl::StepRequested, this, &CByteWriterDialog::OnSpin);
    connect(m_pSpin, &CUpDownControl::Scrolled, this, [this](int position) {
        // Padded with blanks to three places: 10 becomes "  A" and 255 becomes " FF". This text
        // goes back through ParseHexByte at the next step and on accept, so format and parser must
        // agree.
        m_pAddress->setText(QString::asprintf("%3X", static_cast<unsigned>(position)));
    });
    m_pValue = new QLineEdit(this);
    m_pValue->setObjectName(QStringLiteral("value"));
    m_pValue->setFixedSize(dlu::Size(this, 42, 14));

    m_pWrite = dlu::Button(this, QStringLiteral("Записать"), "write", 52, 14);
    m_pClose = dlu::Button(this, QStringLiteral("Закрыть"), "close", 52, 14);
    // Enter in an edit closes the window without writing; a write takes a press of its own button.
    m_pClose->setDefault(true);
    connect(m_pWrite, &QPushButton::clicked, this, &CByteWriterDialog::accept);
    connect(m_pClose, &QPushButton::clicked, this, &CByteWriterDialog::reject);

    auto* address = new QHBoxLayout;
    address->setSpacing(dlu::X(this, 2));
    address->addWidget(m_pAddress);
    address->addWidget(m_pSpin);
    address->addStretch();
    auto* form = new QGridLayout;
    form->setHorizontalSpacing(dlu::X(this, 10));
    form->setVerticalSpacing(dlu::Y(this, 13));
    form->addWidget(MakeLabel(this, QStringLiteral("Адрес памяти :"), 58), 0, 0);
    form->addLayout(address, 0, 1);
    form->addWidget(MakeLabel(this, QStringLiteral("Значение :"), 58), 1, 0);
    form->addWidget(m_pValue, 1, 1, Qt::AlignLeft);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(dlu::X(this, 11));
    buttons->addWidget(m_pWrite);
    buttons->addWidget(m_pClose);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(dlu::X(this, 7), dlu::Y(this, 20), dlu::X(this, 7),
                               dlu::Y(this, 14));
    layout->setSpacing(dlu::Y(this, 13));
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_pAddress->setFocus();
}

bool CByteWriterDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pAddress && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            OnSpin(key == Qt::Key_Up ? 1 : -1);
            // The key is consumed here; other keys go on to the edit as usual.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Steps from what the edit shows, not from the last step. With "1F" typed, the position becomes
// 31, a step up makes it 32, and the edit shows " 20". Text that does not parse is ignored: the
// step starts from the last position and its result replaces the text.
void CByteWriterDialog::OnSpin(int delta) {
    if (const std::optional<std::uint8_t> typed = ParseHexByte(m_pAddress->text())) {
        m_pSpin->SetPosition(*typed);
    }
    m_pSpin->StepBy(delta);
}

// The address is checked before the value, so at most one message appears per press. Each refusal
// leaves the dialog open with its text and m_pRun untouched.
void CByteWriterDialog::accept() {
    const std::optional<std::uint8_t> address = ParseHexByte(m_pAddress->text());
    if (!address) {
        platform::ShowOperatorMessage(kAddressRange);
        return;
    }
    const std::optional<std::uint8_t> value = ParseHexByte(m_pValue->text());
    if (!value) {
        platform::ShowOperatorMessage(kValueRange);
        return;
    }
    // Checked last, just before the run is created: while the program is busy, the press does
    // nothing and the input stays for another try.
    if (m_app.IsBusy()) {
        return;
    }
    UnitCommandArguments arguments;
    arguments.memoryAddress = *address;
    arguments.value = *value;
    m_pRun = std::make_shared<CommandRun>(m_app, UnitCommand::WriteByte, arguments);
    m_pRun->Start();
    // The base class call closes the dialog; an unqualified accept() would call this override
    // again.
    QDialog::accept();
}

// --- the date and time --------------------------------------------------------------------

CDateTimeInputDialog::CDateTimeInputDialog(CMainApp& app, QWidget* parent)
    : QDialog(parent), m_app(app) {
    setObjectName(QStringLiteral("dateTimeInputDialog"));
    setWindowTitle(QStringLiteral("Установить дату/время"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // One reading of the clock fills both pickers. Two readings around midnight could pair the old
    // date with the new day's time.
    const QDateTime now = QDateTime::currentDateTime();
    m_pDate = new QDateEdit(now.date(), this);
    m_pDate->setObjectName(QStringLiteral("date"));
    m_pDate->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    m_pDate->setCalendarPopup(true);
    m_pDate->setMinimumSize(dlu::Size(this, 61, 13));
    m_pTime = new QTimeEdit(now.time(), this);
    m_pTime->setObjectName(QStringLiteral("time"));
    m_pTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_pTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pTime->setMinimumSize(dlu::Size(this, 61, 13));

    m_pSet = dlu::Button(this, QStringLiteral("Установить"), "set", 76, 15);
    m_pClose = dlu::Button(this, QStringLiteral("Закрыть"), "close", 76, 15);
    // Enter in a picker means "Установить".
    m_pSet->setDefault(true);
    connect(m_pSet, &QPushButton::clicked, this, &CDateTimeInputDialog::accept);
    connect(m_pClose, &QPushButton::clicked, this, &CDateTimeInputDialog::reject);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(dlu::X(this, 30), dlu::Y(this, 17), dlu::X(this, 29),
                             dlu::Y(this, 17));
    grid->setHorizontalSpacing(dlu::X(this, 10));
    grid->setVerticalSpacing(dlu::Y(this, 14));
    grid->addWidget(new QLabel(QStringLiteral("ДАТА :"), this), 0, 0);
    grid->addWidget(m_pDate, 0, 1);
    grid->addWidget(m_pSet, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("ВРЕМЯ :"), this), 1, 0);
    grid->addWidget(m_pTime, 1, 1);
    grid->addWidget(m_pClose, 1, 3);
    // Column 2 holds no widget; it is the gap between the pickers and the buttons.
    grid->setColumnMinimumWidth(2, dlu::X(this, 26));
    grid->setSizeConstraint(QLayout::SetFixedSize);

    // The pickers may be gone by the time a worker reads the setting; the workers read only
    // the captured values, and a capture after that finds no value.
    const QPointer<QDateEdit> date(m_pDate);
    const QPointer<QTimeEdit> time(m_pTime);
    // The first reader gives the date alone, the second the date with the time. The setting is
    // shared because accept also hands it to the command's arguments.
    m_pSetting = std::make_shared<ClockSetting>(
        [date]() -> std::optional<QDateTime> {
            // Noon: a whole day away from any midnight that a clock change skips.
            return date ? std::optional(QDateTime(date->date(), QTime(12, 0))) : std::nullopt;
        },
        [date, time]() -> std::optional<QDateTime> {
            return date && time ? std::optional(QDateTime(date->date(), time->time()))
                                : std::nullopt;
        });
}

void CDateTimeInputDialog::accept() {
    // The capture has to come before Start, since the workers read the captured values and not the
    // pickers. When it yields nothing, no run is created and no action is logged, yet the dialog
    // closes all the same.
    if (m_pSetting->Capture()) {
        UnitCommandArguments arguments;
        arguments.clock = m_pSetting;
        m_pRun = std::make_shared<CommandRun>(m_app, UnitCommand::SetDate, arguments);
        m_pRun->Start();
        m_app.LogUserAction(kSetDateAction);
    }
    QDialog::accept();
}
