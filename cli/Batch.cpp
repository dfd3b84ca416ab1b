/*
 * Runs the station engine from a terminal on the calling thread. BatchCommand reads and parses the
 * profile into the station options, builds the engine over LocatorDevices with a BatchPrinter as
 * its observer, then drives it through runUntilFinished, which pumps posted work and fires the
 * engine's timers until the run is over. BatchPrinter sends each spoken line to `progress` and
 * each logged row to the caller's RowObserver. A construction failure or a failed outcome becomes
 * ECliError Failure, and --json prints the written and error counts with the log path afterwards.
 */
#include "cli/Batch.h"

#include "platform/uithread/EventLoop.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace {

// How long the loop sleeps at most between looks at StopRequested: a signal handler cannot
// wake the wait for posted work.
constexpr std::chrono::milliseconds kStopCheck{100};

// Holds onRow by reference, so the observer must outlive the printer; in BatchCommand both live
// until it returns.
class BatchPrinter : public StationObserver {
public:
    BatchPrinter(std::FILE* progress, const RowObserver& onRow)
        : progress_(progress), onRow_(onRow) {}

    void said(const std::string& line) override {
        std::fprintf(progress_, "%s\n", line.c_str());
        std::fflush(progress_);
    }
    void rowLogged(const StationRow& row, std::chrono::microseconds ledgerTime) override {
        if (onRow_)
            onRow_(row, ledgerTime);
    }

private:
    std::FILE* progress_;
    const RowObserver& onRow_;
};

// Runs the UI thread's queue for the engine until its run is over: answers, unplugs and list
// changes as they are posted, and the engine's timers when they are due.
void runUntilFinished(StationEngine& engine) {
    using Clock = StationEngine::Clock;
    while (!engine.finished()) {
        // Checked on every pass; stop() only asks the engine to end, so the loop keeps pumping
        // until finished() turns true.
        if (StopRequested)
            engine.stop();
        platform::PumpMessages();
        if (engine.finished())
            break;
        const auto now = Clock::now();
        auto wait = kStopCheck;
        if (const auto deadline = engine.nextDeadline()) {
            // A deadline already reached fires the timers and loops again without waiting. A later
            // one shortens the wait, rounded up so the loop never wakes early: 37.2 ms ahead gives
            // a 38 ms wait. The wait is never more than kStopCheck.
            if (*deadline <= now) {
                engine.timersDue();
                continue;
            }
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
        }
        platform::WaitForPostedWork(static_cast<DWORD>(wait.count()));
    }
}

} // namespace

void BatchCommand(const TCliOptions& options, BatchOptions batch, std::FILE* progress,
                  const RowObserver& onRow) {
    StationOptions& station = batch.station;
    // The raw bytes are kept next to the parsed profile. Both calls raise ECliError Usage for a
    // file that is unreadable or refused.
    station.profileText = ReadProfileFile(batch.profilePath);
    station.profile = ParseProfileFile(batch.profilePath, station.profileText);
    station.profileName = std::filesystem::path(batch.profilePath).filename().string();
    station.answerTimeout = options.Timeout;

    BatchPrinter printer(progress, onRow);
    LocatorDevices devices;
    // An optional, so a StationError from the constructor can be turned into ECliError, and so the
    // engine can be destroyed at a chosen point.
    std::optional<StationEngine> engine;
    try {
        engine.emplace(station, devices, printer);
    } catch (const StationError& error) {
        throw ECliError(TExitCode::Failure, error.what());
    }
    // The callback reaches the engine through the optional. It is cleared after the run and before
    // engine.reset(), so no device change reaches a destroyed engine.
    devices.onDevicesChanged = [&engine] { engine->devicesChanged(); };
    engine->start();
    runUntilFinished(*engine);
    devices.onDevicesChanged = nullptr;
    // Copied out before the engine is destroyed, because the failure text and counts are read
    // after the reset.
    const StationOutcome outcome = engine->outcome();
    engine.reset();
    if (!outcome.failure.empty())
        throw ECliError(TExitCode::Failure, outcome.failure);
    if (options.Json)
        std::cout << nlohmann::ordered_json{{"written", outcome.written},
                                            {"errors", outcome.errors},
                                            {"log", station.logPath}}
                         .dump(2)
                  << std::endl;
}
