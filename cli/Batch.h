#pragma once
// tarvexctl batch: the station engine in a terminal. Each line the engine says goes to
// `progress`; a failure that stops the run becomes ECliError Failure; --json adds a summary.

#include "cli/Commands.h"
#include "station/StationEngine.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

struct BatchOptions {
    std::string profilePath;
    StationOptions station; // the profile itself is read from profilePath
};

// Sees each row once it is on disk, with the time the ledger took for that device.
using RowObserver =
    std::function<void(const StationRow& row, std::chrono::microseconds ledgerTime)>;

// Runs until Count locators are written, the ID range is used up, or StopRequested. onRow, when
// set, sees each row once it is on disk (the benchmarks time it).
void BatchCommand(const TCliOptions& options, BatchOptions batch, std::FILE* progress,
                  const RowObserver& onRow = {});
