#pragma once
// The supervisor's set-up of a run: the fields of a station file, which can be saved as one.

#include "platform/base/Dialogs.h"
#include "station/StationFile.h"

#include <QDialog>

#include <optional>

class QLineEdit;
class QPlainTextEdit;

class StationSetupDialog : public QDialog {
public:
    StationSetupDialog(TDialogs& dialogs, QWidget* parent = nullptr);

    void fill(const StationFile& file);
    // The settings the fields hold; none, after a message box naming the field, when they
    // break a rule of station files.
    std::optional<StationFile> settings();

private:
    void saveClick();
    void startClick();

    TDialogs& dialogs_;
    QLineEdit* station_;
    QLineEdit* profile_;
    QLineEdit* log_;
    QLineEdit* locationIds_;
    QLineEdit* ledger_;
    QPlainTextEdit* slots_; // "port = name" a line
};
