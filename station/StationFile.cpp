/*
 * Reads, checks and writes station files as JSON, and turns one into the engine's options.
 * parseStationFile checks the whole document (format tag, version, known keys only, each field's
 * type and length, the Location ID range) and throws StationFileError at the first rule broken.
 * loadStationFile adds a size-bounded read, takes relative profile and log paths from the file's
 * folder, and turns every error into StationFileError. stationFileText writes the same keys back,
 * leaving empty optional ones out, so its output parses again. stationOptionsFrom reads the
 * profile bytes once and parses the profile from that same text.
 */
#include "station/StationFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using nlohmann::ordered_json;

constexpr const char* kFormat = "tarvex-station";
constexpr int kVersion = 1;
constexpr std::size_t kMaxFileBytes = 64 * 1024;
constexpr std::size_t kMaxTextLength = 1024;
constexpr std::size_t kMaxSlotNameLength = 64;

[[noreturn]] void refuse(const std::string& message) {
    throw StationFileError(message);
}

// One byte more than the limit is asked for, so that gcount can show a file that goes past it.
// Example: a 70000-byte file yields 65537 bytes, more than 65536, and is refused; a file of
// exactly 64 KiB passes. The error is a plain runtime_error, which loadStationFile turns into
// StationFileError.
std::string readBounded(const std::string& path, const char* what) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error(std::string("Cannot read the ") + what + " " + path + ".");
    std::string text(kMaxFileBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxFileBytes)
        throw std::runtime_error(std::string("The ") + what + " " + path +
                                 " is larger than 64 KiB.");
    return text;
}

// An absent optional key and one set to "" both come back empty, so callers cannot tell them
// apart. The length limit is on std::string::size, so it counts bytes, not characters.
std::string text(const ordered_json& document, const char* key, bool required) {
    const auto found = document.find(key);
    if (found == document.end()) {
        if (required)
            refuse(std::string("\"") + key + "\" is missing");
        return {};
    }
    if (!found->is_string())
        refuse(std::string("\"") + key + "\" must be a string, not " + found->dump());
    const std::string value = found->get<std::string>();
    if (required && value.empty())
        refuse(std::string("\"") + key + "\" must not be empty");
    if (value.size() > kMaxTextLength)
        refuse(std::string("\"") + key + "\" is longer than " + std::to_string(kMaxTextLength) +
               " characters");
    return value;
}

// ordered_json keeps keys in the order written, so the pairs come out in the file's order.
std::vector<std::pair<std::string, std::string>> slots(const ordered_json& document) {
    const auto found = document.find("slots");
    if (found == document.end())
        return {};
    if (!found->is_object())
        refuse("\"slots\" must be an object of ports and their names");
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& [port, label] : found->items()) {
        const std::string where = "\"slots\": \"" + port + "\"";
        if (port.empty() || port.size() > kMaxSlotNameLength)
            refuse(where + ": a port is 1 to 64 characters");
        if (!label.is_string() || label.get<std::string>().empty() ||
            label.get<std::string>().size() > kMaxSlotNameLength)
            refuse(where + ": the name must be a string of 1 to 64 characters");
        named.emplace_back(port, label.get<std::string>());
    }
    return named;
}

std::string fromFolder(const std::filesystem::path& folder, const std::string& path) {
    return std::filesystem::path(path).is_absolute() ? path : (folder / path).string();
}

} // namespace

StationFile parseStationFile(const std::string& input) {
    // With exceptions turned off, malformed JSON gives a discarded value instead of throwing.
    const ordered_json document = ordered_json::parse(input, nullptr, false);
    if (document.is_discarded())
        refuse("not a JSON document");
    if (!document.is_object())
        refuse("a station file is a JSON object");
    // This must come after the is_object check, because value() throws on a non-object. A missing
    // format yields null, which never equals kFormat, so a missing tag and a wrong one get the
    // same message.
    if (document.value("format", ordered_json()) != kFormat)
        refuse(std::string("\"format\" must be \"") + kFormat + "\"");
    const ordered_json version = document.value("version", ordered_json());
    // A float such as 1.0 is not an integer here and is refused. A version above kVersion gets its
    // own message, e.g. version 2 gives "version 2 is newer than this tool reads (1)".
    if (!version.is_number_integer() || version.get<long long>() < 1)
        refuse("\"version\" must be a whole number from 1");
    if (version.get<long long>() > kVersion)
        refuse("version " + version.dump() + " is newer than this tool reads (" +
               std::to_string(kVersion) + ")");
    static const char* const known[] = {"format", "version", "station",     "profile",
                                        "log",    "ledger",  "locationIds", "slots"};
    // Any key not in the list refuses the file, so a misspelt key fails loudly instead of being
    // ignored.
    for (const auto& [key, value] : document.items())
        if (std::find(std::begin(known), std::end(known), key) == std::end(known))
            refuse("unknown key \"" + key + "\"");
    StationFile file;
    file.station = text(document, "station", true);
    file.profile = text(document, "profile", true);
    file.log = text(document, "log", true);
    file.locationIds = text(document, "locationIds", false);
    file.ledger = text(document, "ledger", false);
    file.slotLabels = slots(document);
    if (!file.locationIds.empty()) {
        // The range is parsed into a throwaway StationOptions only to check it; stationOptionsFrom
        // parses it again into the real options.
        StationOptions check;
        try {
            parseLocationIdRange(file.locationIds, check);
        } catch (const std::invalid_argument&) {
            refuse("\"locationIds\": \"" + file.locationIds +
                   "\" is not FIRST or FIRST-LAST within 1 to 4095");
        }
    }
    return file;
}

StationFile loadStationFile(const std::string& path) {
    try {
        StationFile file = parseStationFile(readBounded(path, "station file"));
        // absolute() resolves against the working directory. Example: loading benches/b1.json from
        // /srv with "profile": "tray.json" gives /srv/benches/tray.json; absolute paths in the
        // file are kept as they are.
        const auto folder = std::filesystem::absolute(path).parent_path();
        file.profile = fromFolder(folder, file.profile);
        file.log = fromFolder(folder, file.log);
        return file;
    } catch (const StationFileError& error) {
        // This handler must stay first: StationFileError is a runtime_error and would otherwise be
        // caught by the second handler and lose the "refused" prefix.
        throw StationFileError("Station file " + path + " refused: " + error.what() + ".");
    } catch (const std::runtime_error& error) {
        throw StationFileError(error.what());
    }
}

std::string stationFileText(const StationFile& file) {
    // Paths are written as held, so after loadStationFile they are absolute.
    ordered_json document{{"format", kFormat},
                          {"version", kVersion},
                          {"station", file.station},
                          {"profile", file.profile},
                          {"log", file.log}};
    if (!file.locationIds.empty())
        document["locationIds"] = file.locationIds;
    if (!file.ledger.empty())
        document["ledger"] = file.ledger;
    if (!file.slotLabels.empty()) {
        ordered_json slots = ordered_json::object();
        for (const auto& [port, label] : file.slotLabels)
            slots[port] = label;
        document["slots"] = slots;
    }
    return document.dump(2) + "\n";
}

std::string readProfileBytes(const std::string& path) {
    return readBounded(path, "profile");
}

StationOptions stationOptionsFrom(const StationFile& file) {
    StationOptions options;
    options.station = file.station;
    options.logPath = file.log;
    options.ledger = file.ledger;
    // Only the file name goes to the log. The text that was parsed is kept, so what is hashed is
    // what was checked.
    options.profileName = std::filesystem::path(file.profile).filename().string();
    try {
        options.profileText = readProfileBytes(file.profile);
        options.profile = ParseLocatorProfile(options.profileText);
    } catch (const std::exception& error) {
        throw StationFileError("\"profile\": " + file.profile + ": " + error.what());
    }
    // An empty locationIds leaves firstLocationId unset, so the profile's own ID is used.
    if (!file.locationIds.empty())
        parseLocationIdRange(file.locationIds, options);
    return options;
}
