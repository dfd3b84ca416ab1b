#pragma once
// The station window: one tile per slot, the shift's counters, the last results, the ledger's
// state and a chart of the run. It runs the same engine as tarvexctl batch, on the window's
// event loop; nothing that decides what is written can be changed once a run has started.

#include "platform/base/Dialogs.h"
#include "station/StationFile.h"

#include <QDateTime>
#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;
class QTableWidget;
class QtEventLoop;
class ShiftChart;
class SlotTile;

class StationWindow : public QMainWindow, private StationObserver {
public:
    explicit StationWindow(TDialogs& dialogs, QWidget* parent = nullptr);
    ~StationWindow() override;

    // Starts a run with these settings; false, after a message box that says why, when the
    // profile, the log or the IDs cannot be used (nothing is written then).
    bool startRun(const StationFile& file);
    bool running() const;
    // What the run came to once it is over; none before.
    const std::optional<StationOutcome>& outcome() const { return outcome_; }

    // Called with true after an OK row, false after any other: the window's sounds.
    std::function<void(bool ok)> chime;

    // The tiles in the order they are shown.
    std::vector<SlotTile*> tiles() const;
    int count(SlotState result) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void said(const std::string& line) override;
    void slotChanged(const SlotStatus& status) override;
    void rowLogged(const StationRow& row, std::chrono::microseconds ledgerTime) override;
    void ledgerChanged(const LedgerStatus& status) override;
    void finished(const StationOutcome& outcome) override;
    void wakeAt(std::optional<std::chrono::steady_clock::time_point> at) override;

    void stopClick();
    // Asks; true when the operator wants to stop.
    bool confirmStop();
    SlotTile* tileFor(const std::string& port);
    void showSettings(const StationFile& file);
    void showLedger();
    void showCounters();
    void addResult(const StationRow& row);
    void endRun();

    TDialogs& dialogs_;
    std::unique_ptr<QtEventLoop> eventLoop_;
    std::unique_ptr<LocatorDevices> devices_;
    std::unique_ptr<StationEngine> engine_;
    std::optional<StationOutcome> outcome_;
    bool closeWhenStopped_ = false;

    std::map<std::string, QString> labels_; // port -> name on the fixture
    std::map<std::string, SlotTile*> tilesByPort_;
    std::vector<SlotTile*> tiles_;
    std::map<SlotState, int> counts_;
    LedgerStatus ledger_;
    bool ledgerUsed_ = false;
    QDateTime started_;

    QTimer engineTimer_;
    QTimer clockTimer_; // the ledger's countdown and the rate per hour
    QLabel* stationName_;
    QLabel* settings_;
    QLabel* ledgerState_;
    QPushButton* stopButton_;
    QGridLayout* tileGrid_;
    std::map<SlotState, QLabel*> counters_;
    QLabel* perHour_;
    QTableWidget* results_;
    ShiftChart* chart_;
};
