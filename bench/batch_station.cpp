// Station mode under a tray of 200 simulated locators plugged one after another: each is
// plugged once the previous one's row is on disk, and unplugged then. Prints the tool's
// overhead per locator (plug, then verified row flushed; the simulated locator answers at once,
// so it adds no delay of its own), duplicates, misses and the Location IDs given.
//
// With --hub, a hub of 16 simulated locators that answer 100 ms late is filled at one moment,
// once with the slots worked at once and once with --parallel 1: the time from the plug to the
// 16th verified row on disk, duplicates and misses.
// Usage: bench_batch_station [locators] | bench_batch_station --hub [slots]

#include "Percentile.h"
#include "cli/Batch.h"
#include "platform/sources/SimDeviceSource.h"
#include "platform/sources/SimScenarioRunner.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// State shared by the tray thread and the row observer, all guarded by `mutex`. `logged` is
// notified after every row so the tray can unplug and move on. okBySerial counts ok rows per
// serial (more than one is a duplicate), and flushedAt keeps the first flush time per serial.
// locationIds lists the IDs of ok rows in arrival order, and errors counts the rows that are not
// ok.
struct Rows {
    std::mutex mutex;
    std::condition_variable logged;
    std::map<std::string, int> okBySerial;
    std::map<std::string, Clock::time_point> flushedAt;
    std::vector<int> locationIds;
    int errors = 0;
};

// Each hub locator answers this many milliseconds late; with 16 slots worked one by one that alone
// is at least 1.6 s.
constexpr int kHubLateMs = 100;
constexpr int kHubPlugMs = 300; // after the scenario starts: the station is waiting by then

// A hub of `slots` locators, all plugged at one moment; the scenario's clock starts now.
std::string hubScenario(int slots) {
    // One block per slot: slot 3 gives serial HUB-3 on port 1-1.3, 100 ms late, not attached at
    // the start, plugged at 300 ms. Every slot has the same plug time, so the whole hub arrives at
    // one moment.
    std::string text;
    for (int n = 1; n <= slots; ++n)
        text += "device locator\nserial HUB-" + std::to_string(n) + "\nport 1-1." +
                std::to_string(n) + "\nlate " + std::to_string(kHubLateMs) +
                "\nattached no\nplug " + std::to_string(kHubPlugMs) + "\n";
    return text;
}

struct HubRun {
    // Measured from the scheduled plug time, not from when BatchCommand started.
    double lastRowMs = 0; // from the plug
    int okRows = 0, duplicates = 0, misses = 0;
};

// Runs one hub scenario under BatchCommand until `slots` locators are written. The log file is
// named by `parallel`, so the two runs write separate logs.
HubRun runHub(int slots, int parallel, const std::filesystem::path& dir) {
    BatchOptions batch;
    batch.profilePath = (dir / "profile.json").string();
    batch.station.logPath = (dir / ("hub-" + std::to_string(parallel) + ".csv")).string();
    batch.station.station = "bench";
    batch.station.firstLocationId = 1;
    batch.station.count = slots;
    batch.station.parallel = parallel;

    platform::ScenarioError error;
    const auto scenario = platform::parseScenario(hubScenario(slots), error);
    // Taken just before startScenario starts the scenario's clock, so it matches the moment the
    // scenario plugs the hub.
    const auto pluggedAt = Clock::now() + std::chrono::milliseconds(kHubPlugMs);
    platform::installDeviceSource(platform::startScenario(*scenario));
    std::map<std::string, int> okBySerial;
    // Starting at the plug time makes lastRowMs 0 when no row arrives at all.
    Clock::time_point lastRow = pluggedAt;
    // The engine's progress lines are thrown away so they do not mix with the report.
    std::FILE* quiet = std::fopen("/dev/null", "w");
    BatchCommand(TCliOptions{}, batch, quiet,
                 [&](const StationRow& row, std::chrono::microseconds) {
                     // Only ok rows count for duplicates and misses, but any row, error rows
                     // included, moves lastRow.
                     if (row.result == "ok")
                         ++okBySerial[row.serial];
                     lastRow = Clock::now();
                 });
    std::fclose(quiet);
    // Removes the scenario's source before the second run installs its own.
    platform::installDeviceSource(nullptr);

    HubRun run;
    run.lastRowMs = std::chrono::duration<double, std::milli>(lastRow - pluggedAt).count();
    // Per expected serial: HUB-5 with two ok rows adds 2 ok rows and 1 duplicate; a serial with
    // none adds a miss.
    for (int n = 1; n <= slots; ++n) {
        const auto ok = okBySerial.find("HUB-" + std::to_string(n));
        run.misses += ok == okBySerial.end();
        run.duplicates += ok == okBySerial.end() ? 0 : ok->second - 1;
        run.okRows += ok == okBySerial.end() ? 0 : ok->second;
    }
    return run;
}

int hubMain(int slots, const std::filesystem::path& dir) {
    // Both runs share `dir` and its profile.json.
    const HubRun atOnce = runHub(slots, 16, dir);
    const HubRun oneByOne = runHub(slots, 1, dir);
    std::printf("hub of %d locators answering %d ms late, plugged at one moment\n", slots,
                kHubLateMs);
    for (const auto& [name, run] : {std::pair{"--parallel 16", atOnce}, {"--parallel 1", oneByOne}})
        std::printf("%-14s plug to last verified row: %7.1f ms  ok: %d  duplicates: %d  misses: "
                    "%d\n",
                    name, run.lastRowMs, run.okRows, run.duplicates, run.misses);
    // Only the run with all slots at once must finish within 500 ms. The one-by-one run must only
    // be complete and free of duplicates, since its 100 ms answers in a row cannot meet that
    // bound.
    const bool met = atOnce.lastRowMs < 500.0 && atOnce.duplicates == 0 && atOnce.misses == 0 &&
                     oneByOne.duplicates == 0 && oneByOne.misses == 0;
    std::printf("target (all verified within 500 ms of the plug, 0 duplicates, 0 misses): %s\n",
                met ? "met" : "NOT met");
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    // --hub is recognised only as the first argument; its slot count is the second.
    const bool hub = argc > 1 && std::strcmp(argv[1], "--hub") == 0;
    // Named by process ID, so two benchmarks running at once do not share files.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tarvex-bench-station-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "profile.json")
        << R"({"format": "tarvex-profile", "version": 1, "fields": {"Frequency": "869 Single"}})";
    if (hub) {
        // A slot count that is not a number gives atoi's 0.
        const int result = hubMain(argc > 2 ? std::atoi(argv[2]) : 16, dir);
        std::filesystem::remove_all(dir);
        return result;
    }
    const int locators = argc > 1 ? std::atoi(argv[1]) : 200;
    // A reference is kept before ownership moves to installDeviceSource, so the tray thread can
    // plug and unplug through it while it stays installed.
    auto owned = std::make_unique<platform::SimDeviceSource>();
    platform::SimDeviceSource& source = *owned;
    platform::installDeviceSource(std::move(owned));

    BatchOptions batch;
    batch.profilePath = (dir / "profile.json").string();
    batch.station.logPath = (dir / "run.csv").string();
    batch.station.station = "bench";
    batch.station.firstLocationId = 1;
    // IDs 1 to 4095 give room for the default 200 locators; the target expects them handed out
    // from 1 without gaps.
    batch.station.lastLocationId = 4095;
    batch.station.count = locators;

    Rows rows;
    std::map<std::string, Clock::time_point> pluggedAt;
    // Plugs one locator at a time and unplugs it only after its row has been flushed or 10 s have
    // passed, so at most one simulated locator is attached at once.
    std::thread tray([&] {
        for (int n = 0; n < locators; ++n) {
            auto model = platform::makeSimLocator();
            char serial[24];
            std::snprintf(serial, sizeof serial, "BENCH-%03d", n);
            model.info.serialNumber = std::u16string(serial, serial + std::strlen(serial));
            // Holding the mutex from the plug through the start of the wait means the observer's
            // emplace and notify cannot slip in between the plug and the predicate's first check.
            std::unique_lock lock(rows.mutex);
            // Stamped before plug(), so the measured overhead includes the plug's own handling.
            pluggedAt[serial] = Clock::now();
            const std::string path = source.plug(std::move(model));
            // The predicate looks at flushedAt, so an error row also releases the tray. A timeout
            // only prints and moves on, and that serial later counts as a miss.
            const bool done = rows.logged.wait_for(lock, std::chrono::seconds(10),
                                                   [&] { return rows.flushedAt.contains(serial); });
            lock.unlock();
            source.unplug(path);
            if (!done)
                std::fprintf(stderr, "no row for %s within 10 s\n", serial);
        }
    });

    std::FILE* quiet = std::fopen("/dev/null", "w");
    TCliOptions options;
    // Runs on the main thread and returns once `locators` rows are written. Only then is the tray
    // joined.
    BatchCommand(options, batch, quiet, [&rows](const StationRow& row, std::chrono::microseconds) {
        std::lock_guard lock(rows.mutex);
        // emplace keeps the first flush time if a serial is logged again.
        rows.flushedAt.emplace(row.serial, Clock::now());
        if (row.result == "ok") {
            ++rows.okBySerial[row.serial];
            rows.locationIds.push_back(row.locationId);
        } else {
            ++rows.errors;
        }
        rows.logged.notify_all();
    });
    tray.join();
    std::fclose(quiet);

    std::vector<double> overheadMs;
    int duplicates = 0, misses = 0;
    // Driven by what was plugged: a serial without a flush time or without any ok row is a miss,
    // so a serial that logged only errors counts as a miss too.
    for (const auto& [serial, plugged] : pluggedAt) {
        const auto flushed = rows.flushedAt.find(serial);
        const auto ok = rows.okBySerial.find(serial);
        if (flushed == rows.flushedAt.end() || ok == rows.okBySerial.end()) {
            ++misses;
            continue;
        }
        duplicates += ok->second - 1;
        overheadMs.push_back(
            std::chrono::duration<double, std::milli>(flushed->second - plugged).count());
    }
    std::set<int> ids(rows.locationIds.begin(), rows.locationIds.end());
    // IDs are consecutive when the smallest is 1, the largest equals the number of distinct IDs,
    // and no ID repeats. For example, 200 ok rows with IDs 1 to 200 pass; a repeated ID makes the
    // set smaller than locationIds.
    const bool consecutive = !ids.empty() && *ids.begin() == 1 &&
                             *ids.rbegin() == static_cast<int>(ids.size()) &&
                             ids.size() == rows.locationIds.size();
    std::printf("locators plugged:            %d\n", locators);
    std::printf("overhead per locator median: %.2f ms\n", percentile(overheadMs, 0.5));
    std::printf("overhead per locator p99:    %.2f ms\n", percentile(overheadMs, 0.99));
    std::printf("duplicates: %d  misses: %d  error rows: %d\n", duplicates, misses, rows.errors);
    std::printf("Location IDs used: %zu unique, %d to %d, %s\n", ids.size(),
                ids.empty() ? 0 : *ids.begin(), ids.empty() ? 0 : *ids.rbegin(),
                consecutive ? "consecutive" : "NOT consecutive");
    std::filesystem::remove_all(dir);
    // The target also needs exactly one distinct ID per plugged locator.
    const bool met = percentile(overheadMs, 0.5) < 50.0 && duplicates == 0 && misses == 0 &&
                     consecutive && static_cast<int>(ids.size()) == locators;
    std::printf("target (median < 50 ms, 0 duplicates, 0 misses, %d consecutive IDs): %s\n",
                locators, met ? "met" : "NOT met");
    return met ? 0 : 1;
}
