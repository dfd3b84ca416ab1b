#pragma once
// One slot of the bench as the operator reads it from a metre away: its label, its state word
// in the state's colour, and the details below. A screen reader hears the same: the tile's
// accessible name is its label, its accessible description the state line.

#include "station/StationEngine.h"

#include <QFrame>

class QLabel;

class SlotTile : public QFrame {
public:
    SlotTile(const QString& label, QWidget* parent = nullptr);

    // Once the attempt is over the details end in "Unplug".
    void display(const SlotStatus& status);
    SlotState state() const { return state_; }
    // "OK, Location ID 104, serial TRAY-0007", as the accessible description has it.
    QString stateLine() const { return stateLine_; }

    // The state words as the operator reads them.
    static QString stateWord(SlotState state);

private:
    SlotState state_ = SlotState::Empty;
    QString stateLine_;
    QLabel* label_;
    QLabel* word_;
    QLabel* details_;
};
