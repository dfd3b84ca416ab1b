/*
 * The main window of a provisioning run, with slot tiles on the left and counters, a shift chart
 * and a table of recent results on the right. startRun builds the devices and an engine that has
 * the window as its observer. From then on the engine calls back into the window through said,
 * slotChanged, rowLogged, ledgerChanged, wakeAt and finished. The window drives the engine through
 * devicesChanged, timersDue and stop. A one-second clock refreshes the ledger line and the hourly
 * rate. finished defers endRun to the event loop; endRun tidies up and closes the window if a
 * close was waiting on the stop.
 */
#include "stationui/StationWindow.h"

#include "platform/uithread/QtEventLoop.h"
#include "stationui/ShiftChart.h"
#include "stationui/SlotTile.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTileColumns = 4;
constexpr int kResultRows = 500; // the table keeps the newest; the log keeps them all

// The four results that get a counter, in the order of their columns.
const SlotState kCounted[] = {SlotState::Ok, SlotState::Mismatch, SlotState::Error,
                              SlotState::Refused};

QLabel* boldLabel(int pointSize, QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(true);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

StationWindow::StationWindow(TDialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), eventLoop_(std::make_unique<QtEventLoop>()) {
    setWindowTitle("Tarvex Station");
    auto* central = new QWidget(this);
    auto* columns = new QHBoxLayout(central);

    auto* left = new QVBoxLayout;
    auto* header = new QHBoxLayout;
    stationName_ = boldLabel(18, central);
    stationName_->setObjectName("stationName");
    settings_ = new QLabel(central);
    settings_->setTextFormat(Qt::PlainText);
    settings_->setObjectName("settings");
    // Long paths wrap rather than widen the window.
    settings_->setWordWrap(true);
    settings_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ledgerState_ = boldLabel(11, central);
    ledgerState_->setObjectName("ledgerState");
    stopButton_ = new QPushButton("Stop", central);
    stopButton_->setObjectName("stopButton");
    stopButton_->setEnabled(false);
    connect(stopButton_, &QPushButton::clicked, this, [this] { stopClick(); });
    header->addWidget(stationName_);
    header->addWidget(settings_, 1);
    header->addWidget(ledgerState_);
    header->addWidget(stopButton_);
    left->addLayout(header);

    auto* tileArea = new QScrollArea(central);
    tileArea->setWidgetResizable(true);
    auto* tileHolder = new QWidget(tileArea);
    tileHolder->setObjectName("tiles");
    tileGrid_ = new QGridLayout(tileHolder);
    tileGrid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    tileArea->setWidget(tileHolder);
    left->addWidget(tileArea, 1);
    columns->addLayout(left, 3);

    auto* rightPanel = new QWidget(central);
    rightPanel->setMinimumWidth(460);
    rightPanel->setMaximumWidth(560);
    auto* right = new QVBoxLayout(rightPanel);
    right->setContentsMargins(0, 0, 0, 0);
    auto* counters = new QGridLayout;
    int column = 0;
    for (const SlotState state : kCounted) {
        auto* name = new QLabel(SlotTile::stateWord(state), central);
        auto* value = boldLabel(22, central);
        value->setObjectName("count" + SlotTile::stateWord(state));
        value->setAlignment(Qt::AlignCenter);
        name->setAlignment(Qt::AlignCenter);
        counters->addWidget(value, 0, column);
        counters->addWidget(name, 1, column++);
        // Every counted state gets its entry here, which showCounters relies on when it indexes
        // counters_.
        counters_[state] = value;
    }
    perHour_ = boldLabel(12, central);
    perHour_->setObjectName("perHour");
    // The rate line spans all counter columns beneath them.
    counters->addWidget(perHour_, 2, 0, 1, column);
    right->addLayout(counters);

    chart_ = new ShiftChart(central);
    chart_->setObjectName("chart");
    right->addWidget(chart_, 1);

    results_ = new QTableWidget(0, 6, central);
    results_->setObjectName("results");
    results_->setHorizontalHeaderLabels(
        {"Time", "Slot", "Serial", "Location ID", "Result", "Message"});
    results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_->verticalHeader()->hide();
    results_->horizontalHeader()->setStretchLastSection(true);
    right->addWidget(results_, 1);
    columns->addWidget(rightPanel, 2);

    setCentralWidget(central);
    resize(1360, 860);

    // Single shot: wakeAt sets it again for each deadline the engine asks for.
    engineTimer_.setSingleShot(true);
    connect(&engineTimer_, &QTimer::timeout, this, [this] {
        if (engine_)
            engine_->timersDue();
    });
    clockTimer_.setInterval(1000);
    connect(&clockTimer_, &QTimer::timeout, this, [this] {
        showLedger();
        showCounters();
    });
    // Before any run this shows zeros and a rate of 0, because started_ is still invalid.
    showCounters();
}

StationWindow::~StationWindow() {
    // The engine was built on *devices_, so it is reset before the devices.
    engine_.reset();
    devices_.reset();
}

bool StationWindow::running() const {
    // True from a successful startRun until the engine reports finished; false before any run.
    return engine_ && !engine_->finished();
}

bool StationWindow::startRun(const StationFile& file) {
    StationOptions options;
    try {
        // Bad options are reported and the window stays as it was; no devices are made.
        options = stationOptionsFrom(file);
    } catch (const std::exception& error) {
        dialogs_.ShowError(error.what());
        return false;
    }
    devices_ = std::make_unique<LocatorDevices>();
    try {
        StationObserver& observer = *this;
        engine_ = std::make_unique<StationEngine>(options, *devices_, observer);
    } catch (const StationError& error) {
        // Devices made for an engine that failed are dropped, so no half-built run is left.
        devices_.reset();
        dialogs_.ShowError(error.what());
        return false;
    }
    // Set only once the engine exists; the check covers calls that arrive after it is gone.
    devices_->onDevicesChanged = [this] {
        if (engine_)
            engine_->devicesChanged();
    };
    showSettings(file);
    // Configured slots get their tiles up front, in the file's order; a port not listed gets a
    // tile on its first report, labelled with the port itself.
    for (const auto& [port, label] : file.slotLabels)
        tileFor(port);
    // started_ anchors both the chart's buckets and the hourly rate.
    started_ = QDateTime::currentDateTime();
    chart_->start(started_);
    stopButton_->setEnabled(true);
    clockTimer_.start();
    // The engine starts last, once the tiles, chart and timers its callbacks reach are in place.
    engine_->start();
    return true;
}

void StationWindow::showSettings(const StationFile& file) {
    for (const auto& [port, label] : file.slotLabels)
        labels_[port] = QString::fromStdString(label);
    ledgerUsed_ = !file.ledger.empty();
    stationName_->setText(QString::fromStdString(file.station));
    setWindowTitle("Tarvex Station - " + QString::fromStdString(file.station));
    settings_->setText(
        QString("Profile: %1    Log: %2    Location IDs: %3")
            .arg(QString::fromStdString(file.profile), QString::fromStdString(file.log),
                 file.locationIds.empty() ? "from the profile"
                                          : QString::fromStdString(file.locationIds)));
    showLedger();
}

SlotTile* StationWindow::tileFor(const std::string& port) {
    if (const auto found = tilesByPort_.find(port); found != tilesByPort_.end())
        return found->second;
    const auto label = labels_.find(port);
    auto* tile =
        new SlotTile(label != labels_.end() ? label->second : QString::fromStdString(port), this);
    tile->setObjectName(QString::fromStdString("tile:" + port));
    const int at = static_cast<int>(tiles_.size());
    // Tiles fill rows of four in the order they are made: index 5 goes to row 1, column 1.
    tileGrid_->addWidget(tile, at / kTileColumns, at % kTileColumns);
    tiles_.push_back(tile);
    tilesByPort_[port] = tile;
    return tile;
}

std::vector<SlotTile*> StationWindow::tiles() const {
    return tiles_;
}

int StationWindow::count(SlotState result) const {
    const auto found = counts_.find(result);
    return found == counts_.end() ? 0 : found->second;
}

void StationWindow::said(const std::string& line) {
    statusBar()->showMessage(QString::fromStdString(line));
}

void StationWindow::slotChanged(const SlotStatus& status) {
    tileFor(status.port)->display(status);
}

void StationWindow::rowLogged(const StationRow& row, std::chrono::microseconds) {
    const SlotState result = slotStateOf(row.result);
    ++counts_[result];
    // The chart takes the local time the row arrives, not the row's own timestamp.
    chart_->add(result, QDateTime::currentDateTime());
    addResult(row);
    showCounters();
    // chime is optional; when set, it gets true only for an OK row.
    if (chime)
        chime(result == SlotState::Ok);
}

void StationWindow::addResult(const StationRow& row) {
    const auto label = labels_.find(row.port);
    const QString slot = label != labels_.end() ? label->second : QString::fromStdString(row.port);
    // The row's UTC time is shown as local time; an unparsable time gives an invalid QDateTime and
    // an empty cell.
    const QDateTime time =
        QDateTime::fromString(QString::fromStdString(row.timeUtc), Qt::ISODate).toLocalTime();
    const QStringList cells = {time.toString("HH:mm:ss"),
                               slot,
                               QString::fromStdString(row.serial),
                               row.locationId ? QString::number(row.locationId) : QString(),
                               SlotTile::stateWord(slotStateOf(row.result)),
                               QString::fromStdString(row.error)};
    // Newest on top; past 500 rows the oldest, at the bottom, is dropped.
    results_->insertRow(0);
    for (int column = 0; column < cells.size(); ++column)
        results_->setItem(0, column, new QTableWidgetItem(cells[column]));
    if (results_->rowCount() > kResultRows)
        results_->removeRow(results_->rowCount() - 1);
    // Every column but the last is fitted to its contents; the message column stretches.
    for (int column = 0; column < cells.size() - 1; ++column)
        results_->resizeColumnToContents(column);
}

void StationWindow::showCounters() {
    for (const SlotState state : kCounted)
        counters_[state]->setText(QString::number(count(state)));
    const int written = count(SlotState::Ok) + count(SlotState::Mismatch);
    // Elapsed time has a floor of 60 s, so the first minute does not give a huge rate: 30 OK and
    // 10 mismatch after 30 minutes gives 40 / 0.5 = 80 per hour. Before a run, hours is 0 and the
    // rate shows 0.
    const double hours =
        started_.isValid() ? std::max(started_.secsTo(QDateTime::currentDateTime()), 60LL) / 3600.0
                           : 0.0;
    perHour_->setText(
        QString("%1 locators per hour").arg(hours > 0 ? std::lround(written / hours) : 0));
}

void StationWindow::ledgerChanged(const LedgerStatus& status) {
    ledger_ = status;
    showLedger();
}

void StationWindow::showLedger() {
    if (!ledgerUsed_) {
        ledgerState_->setText("Ledger: not used");
        return;
    }
    // Any state but Unreachable reads as connected or connecting; only Unreachable gets a
    // countdown and the reason as a tooltip.
    if (ledger_.state != LedgerStatus::State::Unreachable) {
        ledgerState_->setText(ledger_.state == LedgerStatus::State::Connected
                                  ? "Ledger: connected"
                                  : "Ledger: connecting");
        return;
    }
    const auto left = ledger_.retryAt - std::chrono::steady_clock::now();
    // Rounded up and never below 0: 2.1 s left shows 3 s, and a retry time already past shows 0.
    const long long seconds =
        std::max<long long>(0, std::chrono::ceil<std::chrono::seconds>(left).count());
    ledgerState_->setText(QString("Ledger: unreachable, retrying in %1 s").arg(seconds));
    ledgerState_->setToolTip(QString::fromStdString(ledger_.why));
}

void StationWindow::wakeAt(std::optional<std::chrono::steady_clock::time_point> at) {
    if (!at) {
        engineTimer_.stop();
        return;
    }
    // Rounded up so the timer never fires before the deadline, and clamped to 0..1 hour to fit
    // QTimer's int; a deadline further off wakes the engine after an hour.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*at - std::chrono::steady_clock::now());
    engineTimer_.start(static_cast<int>(std::clamp<long long>(wait.count(), 0, 60 * 60 * 1000)));
}

bool StationWindow::confirmStop() {
    return dialogs_.AskYesNo("Stop provisioning? Locators being written now are finished "
                             "first; no other locator is started.") == TDialogs::Answer::Yes;
}

void StationWindow::stopClick() {
    // Does nothing when no run is going or the operator answers no.
    if (running() && confirmStop())
        engine_->stop();
}

void StationWindow::closeEvent(QCloseEvent* event) {
    if (!running()) {
        event->accept();
        return;
    }
    // The close is refused while a run is going; if the operator confirms, endRun closes the
    // window once the engine has finished.
    event->ignore();
    if (!confirmStop())
        return;
    closeWhenStopped_ = true;
    engine_->stop();
}

void StationWindow::finished(const StationOutcome& outcome) {
    // Kept so that endRun can read it after this call has returned.
    outcome_ = outcome;
    // The engine is still on the stack here: the run ends once this call has returned.
    QTimer::singleShot(0, this, [this] { endRun(); });
}

void StationWindow::endRun() {
    stopButton_->setEnabled(false);
    clockTimer_.stop();
    engineTimer_.stop();
    showCounters();
    // A failure goes both to the status bar and to an error box; otherwise the number written is
    // reported.
    if (!outcome_->failure.empty()) {
        statusBar()->showMessage(QString::fromStdString(outcome_->failure));
        dialogs_.ShowError(outcome_->failure);
    } else {
        statusBar()->showMessage(QString("Stopped: %1 locators written.").arg(outcome_->written));
    }
    if (closeWhenStopped_)
        close();
}
