/*
 * Shows one bench slot as a framed box of three centred labels (slot name, state word, details)
 * with a background in the state's colour. display is the only path that changes the tile. It
 * stores the state, builds the detail lines from the status, writes the state word and sets the
 * accessible description to the same state line. The constructor calls display with a
 * default-constructed status, so a new tile is already drawn.
 */
#include "stationui/SlotTile.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// Mismatch and Error share one red; Empty leaves the switch and gets the grey below.
QColor colourOf(SlotState state) {
    switch (state) {
    case SlotState::Ok:
        return QColor(0x2E, 0x9E, 0x44);
    case SlotState::Mismatch:
    case SlotState::Error:
        return QColor(0xD3, 0x2F, 0x2F);
    case SlotState::Refused:
        return QColor(0xF0, 0xA2, 0x02);
    case SlotState::Writing:
        return QColor(0x1E, 0x6F, 0xD9);
    case SlotState::Empty:
        break;
    }
    return QColor(0x9E, 0x9E, 0x9E);
}

QLabel* makeLabel(QWidget* parent, int pointSize, bool bold) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText); // serials and messages come from devices
    label->setWordWrap(true);
    return label;
}

// What the details say of the slot's attempt, one part a line.
QStringList detailsOf(const SlotStatus& status) {
    QStringList details;
    switch (status.state) {
    case SlotState::Ok:
        details << QString("Location ID %1").arg(status.locationId);
        break;
    case SlotState::Mismatch:
    case SlotState::Error:
    case SlotState::Refused:
        details << QString::fromStdString(status.detail);
        break;
    case SlotState::Writing:
    case SlotState::Empty:
        break;
    }
    // The serial follows the state's own line and is left out for an empty slot; Ok with Location
    // ID 104 and serial TRAY-0007 gives two lines.
    if (status.state != SlotState::Empty && !status.serial.empty())
        details << "serial " + QString::fromStdString(status.serial);
    return details;
}

} // namespace

SlotTile::SlotTile(const QString& label, QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::Box);
    setLineWidth(2);
    setMinimumSize(180, 150);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    label_ = makeLabel(this, 20, true);
    word_ = makeLabel(this, 26, true);
    details_ = makeLabel(this, 10, false);
    label_->setText(label);
    layout->addWidget(label_);
    layout->addWidget(word_);
    // Stretch 1 gives the details all the spare height.
    layout->addWidget(details_, 1);
    setAccessibleName(label);
    display({});
}

QString SlotTile::stateWord(SlotState state) {
    switch (state) {
    case SlotState::Writing:
        return "Writing";
    case SlotState::Ok:
        return "OK";
    case SlotState::Mismatch:
        return "Mismatch";
    case SlotState::Error:
        return "Error";
    case SlotState::Refused:
        return "Refused";
    case SlotState::Empty:
        break;
    }
    return "Empty";
}

void SlotTile::display(const SlotStatus& status) {
    state_ = status.state;
    const QStringList details = detailsOf(status);
    word_->setText(stateWord(status.state));
    // The Unplug hint goes only into the visible details, not into stateLine_, so the accessible
    // description does not carry it.
    details_->setText(details.join('\n') + (status.over ? "\nUnplug" : ""));
    // Mismatch with detail D and serial S gives "Mismatch, D, serial S"; an empty slot gives just
    // "Empty".
    stateLine_ = QStringList(QStringList{stateWord(status.state)} + details).join(", ");
    setAccessibleDescription(stateLine_);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colourOf(status.state));
    // Black text only on the grey of an empty slot, white on every coloured state.
    colours.setColor(QPalette::WindowText,
                     status.state == SlotState::Empty ? Qt::black : Qt::white);
    setPalette(colours);
}
