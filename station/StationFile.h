#pragma once
// A station file: what a supervisor sets up once for a bench, as versioned JSON.
//
//   {"format": "tarvex-station", "version": 1,
//    "station": "bench-1", "profile": "tray.json", "log": "bench-1.csv", "locationIds": "100-199",
//    "ledger": "postgresql://tarvex@ledger-host/tarvex",
//    "slots": {"1-1.1": "A1", "1-1.2": "A2"}}
//
// station, profile and log are required; locationIds takes FIRST or FIRST-LAST; ledger is a
// libpq connection string; slots names ports as the fixture has them printed, in the order
// the operator sees them. Relative paths are taken from the file's folder. A file that breaks a
// rule is refused as a whole, naming the field.

#include "station/StationEngine.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct StationFile {
    std::string station;
    std::string profile; // a path
    std::string log;     // a path
    std::string locationIds;
    std::string ledger;
    std::vector<std::pair<std::string, std::string>> slotLabels; // port, name; in the file's order
};

class StationFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The settings a text holds, paths as written; raises StationFileError naming the field.
StationFile parseStationFile(const std::string& text);
// The file's settings with relative paths taken from its folder; raises StationFileError
// ("Station file PATH refused: ...") when it cannot be read or breaks a rule.
StationFile loadStationFile(const std::string& path);
// The settings as a station file holds them.
std::string stationFileText(const StationFile& file);

// What the engine runs with: the profile read and checked, the IDs parsed. Raises
// StationFileError naming the field whose value cannot be used.
StationOptions stationOptionsFrom(const StationFile& file);

// The bytes of a profile file, at most 64 KiB; raises std::runtime_error saying why not.
std::string readProfileBytes(const std::string& path);
