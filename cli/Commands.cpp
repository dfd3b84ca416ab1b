/*
 * Carries out tarvexctl's subcommands over a TLocatorLink. Every command except list opens the
 * chosen locator through TOpenLocator. The command exchanges one command with the device, checks
 * the answer against what was written or expected, and prints text or one JSON document. A
 * mismatch raises ECliError VerifyMismatch; a refused profile, argument or confirmation raises
 * Usage. StopRequested is defined here and is the flag the watch loop polls. Loading a profile is
 * split into reading the bytes and parsing them, so that batch can keep both.
 */
#include "cli/Commands.h"

#include "locator/LocatorAnswer.h"
#include "locator/LocatorCommands.h"
#include "locator/LocatorFields.h"
#include "platform/base/Convert.h"
#include "station/StationFile.h"
#include "station/StationLog.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>
#include <unistd.h>

using nlohmann::ordered_json;

// Polled by the watch loop below and by the batch loop in cli/Batch.cpp.
std::atomic<bool> StopRequested{false};

namespace {

// The IDs and release are written as hexWord text, not numbers. ordered_json keeps the keys in
// this order in every command's output.
ordered_json deviceJson(const ListedDevice& device) {
    return ordered_json{{"index", device.index},
                        {"path", device.path},
                        {"port", device.port},
                        {"name", device.name},
                        {"manufacturer", device.manufacturer},
                        {"vendorId", hexWord(device.vendorId)},
                        {"productId", hexWord(device.productId)},
                        {"release", hexWord(device.release)},
                        {"serial", device.serial},
                        {"locator", device.locator},
                        {"openable", device.openable}};
}

void printJson(const ordered_json& document) {
    std::cout << document.dump(2) << std::endl;
}

} // namespace

namespace {

// Every field from 0 to kLocatorFieldCount - 1, name padded to 24 columns, value as FieldText
// renders it.
void printFields(const TLocatorConfig& config) {
    for (int field = 0; field < kLocatorFieldCount; ++field)
        std::printf("%-24s %s\n", LocatorFields()[field].Name, FieldText(config, field).c_str());
}

// Opens the chosen locator: the link to it, checked out and locked.
struct TOpenLocator {
    // The link gets the answer timeout first. Select then resolves --device (empty meaning the one
    // locator attached), and Open opens the result.
    explicit TOpenLocator(const TCliOptions& options) : Link(options.Timeout) {
        Link.Open(Link.Select(options.Device));
    }
    TLocatorLink Link;
};

// A single exchange; the answer itself is decoded as the configuration.
TLocatorConfig readConfiguration(TLocatorLink& link) {
    return decodedAnswer(link.Exchange(ReadConfigurationCommand(nullptr)));
}

} // namespace

// When the profile sets every field, AppliedTo overwrites all of them, so it starts from a default
// TLocatorConfig and the device is not read. With even one field left out, the device is read so
// that field keeps its current value.
TLocatorConfig ConfigurationToWrite(TLocatorLink& link, const TLocatorProfile& profile) {
    bool complete = true;
    for (const auto& value : profile.Fields)
        complete = complete && value.has_value();
    return profile.AppliedTo(complete ? TLocatorConfig{} : readConfiguration(link));
}

namespace {

// Only "y", "Y" and "yes" count as yes. An empty line (just Enter) or end of input leaves the
// answer empty, which means no.
bool askOnTerminal(const std::string& question) {
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

} // namespace

TLocatorProfile LoadProfileFile(const std::string& path) {
    return ParseProfileFile(path, ReadProfileFile(path));
}

// A runtime_error from reading (for example a missing or oversized file) becomes a Usage error
// with the same message.
std::string ReadProfileFile(const std::string& path) {
    try {
        return readProfileBytes(path);
    } catch (const std::runtime_error& error) {
        throw ECliError(TExitCode::Usage, error.what());
    }
}

// A refusal reads like "Profile p.json refused: <reason>.", naming the file as the caller gave it.
TLocatorProfile ParseProfileFile(const std::string& path, const std::string& text) {
    try {
        return ParseLocatorProfile(text);
    } catch (const EProfileError& error) {
        throw ECliError(TExitCode::Usage, "Profile " + path + " refused: " + error.what() + ".");
    }
}

// Arguments are applied in order, so a field given twice keeps the last value. For "--LocationID
// 17" the name resolves to a field index and "17" is converted. An unknown name or an
// unconvertible value stops at the first bad pair.
TLocatorProfile ProfileFromArguments(const std::vector<std::pair<std::string, std::string>>& args) {
    TLocatorProfile profile;
    for (const auto& [name, value] : args) {
        const auto field = LocatorFieldIndex(name);
        if (!field)
            throw ECliError(TExitCode::Usage, "--" + name + ": unknown field.");
        const auto number = FieldNumberFromText(*field, value);
        if (!number)
            throw ECliError(TExitCode::Usage, "--" + name + " " + value +
                                                  " refused: " + FieldAllowedText(*field) + ".");
        profile.Fields[*field] = *number;
    }
    return profile;
}

void ListCommand(const TCliOptions& options) {
    // Listing only enumerates; it never opens a device, so it also shows devices marked "no
    // access".
    TLocatorLink link(options.Timeout);
    const auto devices = link.List();
    if (options.Json) {
        ordered_json list = ordered_json::array();
        for (const ListedDevice& device : devices)
            list.push_back(deviceJson(device));
        printJson(list);
        return;
    }
    for (const ListedDevice& device : devices)
        std::printf("%d  %s  [%s]  %s  %s:%s  %s  %s%s\n", device.index, device.path.c_str(),
                    device.port.c_str(), device.name.empty() ? "(no name)" : device.name.c_str(),
                    hexWord(device.vendorId).c_str(), hexWord(device.productId).c_str(),
                    device.serial.empty() ? "(no serial)" : ("serial " + device.serial).c_str(),
                    device.openable ? "read-write" : "no access",
                    device.locator ? "  locator" : "");
}

void ReadCommand(const TCliOptions& options) {
    TOpenLocator locator(options);
    const TLocatorConfig config = readConfiguration(locator.Link);
    if (options.Json) {
        // The JSON form is the profile text of what was read, with the opened device's JSON passed
        // along as a string.
        std::cout << LocatorProfileText(config, deviceJson(locator.Link.Opened()).dump());
        return;
    }
    std::printf("%s (%s)\n", locator.Link.Opened().path.c_str(),
                locator.Link.Opened().name.c_str());
    printFields(config);
}

void SetCommand(const TCliOptions& options, const TLocatorProfile& profile) {
    TOpenLocator locator(options);
    // The write command's own answer is what gets checked: the fields of that answer that differ
    // from the selection written make the mismatch.
    const TLocatorConfig written = ConfigurationToWrite(locator.Link, profile);
    const std::string Str = locator.Link.Exchange(WriteConfigurationCommand(written, nullptr));
    const std::vector<int> differing = DifferingFields(Str, SelectionFromConfig(written));
    if (!differing.empty())
        throw ECliError(TExitCode::VerifyMismatch,
                        "Configuration might not have been set correctly! " +
                            mismatchText(differing, written, decodedAnswer(Str), "wrote"));
    if (options.Json) {
        std::cout << LocatorProfileText(written, deviceJson(locator.Link.Opened()).dump());
        return;
    }
    std::printf("Configuration has been set.\n");
    printFields(written);
}

void VerifyCommand(const TCliOptions& options, const TLocatorProfile& profile) {
    TOpenLocator locator(options);
    const std::string Str = locator.Link.Exchange(ReadConfigurationCommand(nullptr));
    const TLocatorConfig read = decodedAnswer(Str);
    // Fields the profile leaves out take the device's values, so only the fields the profile sets
    // can differ.
    const TLocatorConfig expected = profile.AppliedTo(read);
    const std::vector<int> differing = DifferingFields(Str, SelectionFromConfig(expected));
    if (!differing.empty())
        throw ECliError(TExitCode::VerifyMismatch,
                        "The device differs from the profile. " +
                            mismatchText(differing, expected, read, "expected"));
    if (options.Json)
        printJson({{"result", "ok"}, {"device", deviceJson(locator.Link.Opened())}});
    else
        std::printf("The device matches the profile.\n");
}

void ResetCommand(const TCliOptions& options, bool confirmed) {
    // Refused before any device is opened, so a script without --yes touches nothing.
    if (!confirmed && !::isatty(STDIN_FILENO))
        throw ECliError(TExitCode::Usage,
                        "Factory reset needs --yes when there is no terminal to ask.");
    TOpenLocator locator(options);
    // The question comes after opening, so a missing or ambiguous device fails before the user is
    // asked.
    if (!confirmed &&
        !askOnTerminal("Are you sure you want to Reset the Device to the Factory Defaults?"))
        throw ECliError(TExitCode::Usage, "Factory reset not confirmed; nothing was written.");
    const std::string Str = locator.Link.Exchange(FactoryResetCommand(nullptr));
    // On a mismatch, each field of the answer is compared with kFactoryDefaults to list exactly
    // the ones that differ.
    if (!MatchesFactoryDefaults(Str)) {
        const TLocatorConfig read = decodedAnswer(Str);
        std::vector<int> differing;
        for (int field = 0; field < kLocatorFieldCount; ++field)
            if (FieldNumber(read, field) != FieldNumber(kFactoryDefaults, field))
                differing.push_back(field);
        throw ECliError(TExitCode::VerifyMismatch,
                        "Factory reset might not have been set correctly. " +
                            mismatchText(differing, kFactoryDefaults, read, "wrote"));
    }
    if (options.Json)
        std::cout << LocatorProfileText(kFactoryDefaults, deviceJson(locator.Link.Opened()).dump());
    else
        std::printf("Factory reset complete.\n");
}

void WatchCommand(const TCliOptions& options) {
    TOpenLocator locator(options);
    const std::string path = locator.Link.Opened().path;
    locator.Link.Watch(THidDataEvent(std::function<void(THidDevice*, BYTE, const BYTE*, USHORT)>(
        // By value: stopping the reader when `locator` goes delivers what was already handed
        // over, after `path` is gone.
        [json = options.Json, path](THidDevice*, BYTE ReportID, const BYTE* Data, USHORT Size) {
            // With --json, each report becomes one line: the UTC time, the device path, the report
            // ID, and the data as two hex digits per byte. Bytes 0x0A and 0xFF give "0AFF".
            if (json) {
                std::string bytes;
                for (USHORT k = 0; k < Size; ++k)
                    bytes += IntToHex(Data[k], 2);
                std::cout << ordered_json{{"time",
                                           utcTimestamp(std::chrono::system_clock::now(), true)},
                                          {"device", path},
                                          {"reportId", ReportID},
                                          {"bytes", bytes}}
                                 .dump()
                          << std::endl;
                return;
            }
            for (const std::string& line : ReportBlockLines(Data, Size))
                std::printf("%s\n", line.c_str());
            std::printf("\n");
            std::fflush(stdout);
        })));
    // Pumping in 50 ms slices means a stop request or an unplug is noticed within about that long.
    while (!StopRequested && !locator.Link.DeviceGone())
        locator.Link.Pump(std::chrono::milliseconds(50));
    // Only an unplug is an error; a stop by signal leaves the command normally.
    if (locator.Link.DeviceGone())
        throw ECliError(TExitCode::DeviceGone, path + " was unplugged.");
}
