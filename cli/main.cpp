// tarvexctl: the locator's commands without the window, for scripts and provisioning stations.
// The devices are chosen as for the window, by TARVEX_HID_PLATFORM (native, sim, sim:FILE).

#include "cli/Batch.h"
#include "cli/Commands.h"
#include "cli/LedgerReport.h"
#include "platform/sources/DeviceSourceFromEnvironment.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace {

// Signal handler for SIGINT and SIGTERM: it does nothing but set StopRequested.
void requestStop(int) {
    StopRequested = true;
}

// The message always goes to stderr. With --json, an {"error": {code, message}} document also goes
// to stdout, so a script reading stdout still gets one JSON document. The returned code becomes
// the process exit status.
int fail(const TCliOptions& options, TExitCode code, const std::string& message) {
    std::fprintf(stderr, "tarvexctl: %s\n", message.c_str());
    if (options.Json)
        std::cout << nlohmann::ordered_json{{"error",
                                             {{"code", static_cast<int>(code)},
                                              {"message", message}}}}
                         .dump(2)
                  << std::endl;
    return static_cast<int>(code);
}

} // namespace

int main(int argc, char* argv[]) {
    CLI::App app{"tarvexctl: read, write, verify and reset Tarvex locators without the window.\n"
                 "Devices come from TARVEX_HID_PLATFORM: native (default), sim or sim:FILE."};
    app.footer(ExitCodeTable());
    // Exactly one subcommand per run. fallthrough lets --json and --timeout also follow the
    // subcommand name.
    app.require_subcommand(1);
    app.fallthrough();
    TCliOptions options;
    int timeoutMs = 3000;
    app.add_flag("--json", options.Json, "One JSON document on stdout");
    // Limited to 10 ms through 600000 ms (10 minutes); it becomes options.Timeout only after
    // parsing.
    app.add_option("--timeout", timeoutMs, "How long to wait for an answer, in ms")
        ->check(CLI::Range(10, 600000));

    // Every device subcommand binds the same options.Device, which cannot clash because only one
    // subcommand runs.
    const auto addDevice = [&options](CLI::App* command) {
        command->add_option("--device", options.Device,
                            "A hidraw path, a serial number or an index from list");
    };
    CLI::App* list = app.add_subcommand("list", "The HID devices, locators marked");
    CLI::App* read = app.add_subcommand("read", "The locator's configuration");
    addDevice(read);

    CLI::App* set = app.add_subcommand("set", "Write, then verify field by field");
    addDevice(set);
    // set and verify share profilePath for the same reason; verify makes it required, set does
    // not.
    std::string profilePath;
    set->add_option("--profile", profilePath, "Profile to write");
    std::vector<std::pair<std::string, std::string>> fieldArguments;
    std::array<std::string, kLocatorFieldCount> fieldValues;
    // One option per locator field, named "--" plus the field's name (as in --LocationID), stored
    // by field index under the "Fields" help group.
    for (int field = 0; field < kLocatorFieldCount; ++field)
        set->add_option(std::string("--") + LocatorFields()[field].Name, fieldValues[field],
                        FieldAllowedText(field))
            ->group("Fields");

    CLI::App* verify = app.add_subcommand("verify", "Compare the locator with a profile");
    addDevice(verify);
    verify->add_option("--profile", profilePath, "Profile to compare with")->required();

    CLI::App* reset = app.add_subcommand("reset", "Factory reset, with its check");
    addDevice(reset);
    bool confirmed = false;
    reset->add_flag("--yes", confirmed, "Do not ask");

    CLI::App* watch = app.add_subcommand("watch", "Every input report, until Ctrl-C or unplug");
    addDevice(watch);

    CLI::App* batch = app.add_subcommand("batch", "Station mode: provision locators as plugged");
    BatchOptions batchOptions;
    StationOptions& stationOptions = batchOptions.station;
    std::string locationIds;
    batch->add_option("--profile", batchOptions.profilePath, "Profile to write")->required();
    batch->add_option("--log", stationOptions.logPath, "CSV log, appended")->required();
    batch->add_option("--station", stationOptions.station, "Station name for the log");
    // Kept as text here and split by parseLocationIdRange after parsing, only for batch.
    batch->add_option("--location-id", locationIds, "FIRST[-LAST]: give each the next unused ID");
    batch->add_option("--count", stationOptions.count, "Stop after N locators")
        ->check(CLI::PositiveNumber);
    batch
        ->add_option("--parallel", stationOptions.parallel,
                     "Provision up to N locators at once, each in its slot (default 16; 1: one "
                     "after another)")
        ->check(CLI::Range(1, 64));
    batch->add_flag("--reuse", stationOptions.reuse, "Location IDs in the log may be given again");
    const char* ledgerHelp = "PostgreSQL ledger shared by the stations (libpq connection string "
                             "or URI, e.g. postgresql://user@host/db)";
    // The connection string may come from TARVEX_LEDGER instead, both here and for ledger report.
    batch
        ->add_option("--ledger", stationOptions.ledger,
                     std::string(ledgerHelp) + ". Location IDs then come from the ledger "
                                               "(range 1-4095 without --location-id)")
        ->envname("TARVEX_LEDGER");

    CLI::App* ledger = app.add_subcommand("ledger", "The PostgreSQL ledger the stations share");
    ledger->require_subcommand(1);
    CLI::App* report = ledger->add_subcommand(
        "report", "What was provisioned, by which station, with which IDs; gaps, unverified");
    LedgerReportOptions reportOptions;
    // required() is met by TARVEX_LEDGER as well as by the option itself.
    report->add_option("--ledger", reportOptions.ledger, ledgerHelp)
        ->envname("TARVEX_LEDGER")
        ->required();
    report->add_option("--since", reportOptions.since, "Only IDs settled since TIME (UTC)");
    report->add_option("--station", reportOptions.station, "Only this station's IDs");
    report->add_flag("--csv", reportOptions.csv, "CSV, one row per ID, gaps included");

    // --help raises CallForHelp, which app.exit prints and turns into its return code; any other
    // parse error exits Usage through fail.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return fail(options, TExitCode::Usage, error.what());
    }
    options.Timeout = std::chrono::milliseconds(timeoutMs);

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    try {
        // Empty field values are skipped; the rest keep the field table's order.
        for (int field = 0; field < kLocatorFieldCount; ++field)
            if (!fieldValues[field].empty())
                fieldArguments.emplace_back(LocatorFields()[field].Name, fieldValues[field]);
        TLocatorProfile profile;
        if (*set) {
            // Equal both when neither --profile nor a field option is given and when both are, so
            // set accepts exactly one source.
            if (profilePath.empty() == fieldArguments.empty())
                throw ECliError(TExitCode::Usage,
                                "set takes either --profile FILE or field options such as "
                                "--LocationID 17.");
            profile = profilePath.empty() ? ProfileFromArguments(fieldArguments)
                                          : LoadProfileFile(profilePath);
        }
        if (*verify)
            profile = LoadProfileFile(profilePath);
        if (*batch && !locationIds.empty())
            parseLocationIdRange(locationIds, stationOptions);
        // These batch checks run before any device or ledger is touched.
        if (*batch && !stationOptions.ledger.empty() && stationOptions.reuse)
            throw ECliError(TExitCode::Usage, "--reuse cannot be used with --ledger: the ledger "
                                              "never gives a Location ID twice.");
        if (*batch && !stationOptions.ledger.empty() && stationOptions.station.empty())
            throw ECliError(TExitCode::Usage, "--ledger needs --station NAME: the ledger tells "
                                              "the stations apart by name.");
        // The ledger report needs no HID devices, so it returns before a device source is chosen.
        if (*ledger) {
            ledgerReportCommand(options, reportOptions);
            return static_cast<int>(TExitCode::Success);
        }

        std::string why;
        // On failure, why explains what was wrong with TARVEX_HID_PLATFORM, and the run exits
        // Usage with it.
        auto source = platform::deviceSourceFromEnvironment(why);
        if (!source)
            throw ECliError(TExitCode::Usage, why);
        platform::installDeviceSource(std::move(source));

        // Exactly one branch matches, because parsing required exactly one subcommand.
        if (*list)
            ListCommand(options);
        else if (*read)
            ReadCommand(options);
        else if (*set)
            SetCommand(options, profile);
        else if (*verify)
            VerifyCommand(options, profile);
        else if (*reset)
            ResetCommand(options, confirmed);
        else if (*watch)
            WatchCommand(options);
        else if (*batch)
            BatchCommand(options, batchOptions, options.Json ? stderr : stdout);
    } catch (const ECliError& error) {
        return fail(options, error.Code, error.what());
    } catch (const std::invalid_argument& error) {
        // Any std::invalid_argument raised while preparing or running a command exits Usage.
        return fail(options, TExitCode::Usage, error.what());
    }
    return static_cast<int>(TExitCode::Success);
}
