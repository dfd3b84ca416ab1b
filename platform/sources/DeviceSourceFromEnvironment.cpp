/*
 * Reads TARVEX_HID_PLATFORM on each call and builds the matching device source: the hidraw source
 * when it is unset, empty or "native", the built-in simulation for "sim", or a scenario run for
 * "sim:" plus a file. On failure the result is null and the reason is in `why`; the no-argument
 * form prints that reason instead.
 */
#include "platform/sources/DeviceSourceFromEnvironment.h"

#include "platform/sources/LinuxDeviceSource.h"
#include "platform/sources/SimDeviceSource.h"
#include "platform/sources/SimScenario.h"
#include "platform/sources/SimScenarioRunner.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

namespace {

constexpr std::string_view ScenarioPrefix = "sim:";

std::unique_ptr<DeviceSource> scenarioSource(const char* value, const std::string& path,
                                             std::string& why) {
    ScenarioError error;
    const auto scenario = loadScenarioFile(path, error);
    if (!scenario) {
        why = std::string("TARVEX_HID_PLATFORM=\"") + value + "\": scenario " + path + ": " +
              error.message();
        return nullptr;
    }
    auto source = startScenario(*scenario);
    std::error_code ignored;
    // Resolving the path gives two spellings of one file the same simulation name; a resolution
    // error is discarded.
    source->setSimulationName("sim:" + std::filesystem::weakly_canonical(path, ignored).string());
    return source;
}

} // namespace

std::unique_ptr<DeviceSource> deviceSourceFromEnvironment(std::string& why) {
    const char* value = std::getenv("TARVEX_HID_PLATFORM");
    // An unset variable reads as empty, so `value` is non-null past the first check.
    const std::string_view choice = value != nullptr ? value : "";
    if (choice.empty() || choice == "native") {
        return std::make_unique<LinuxDeviceSource>();
    }
    if (choice == "sim") {
        auto source = makeBuiltInSimulation();
        source->setSimulationName("sim");
        return source;
    }
    // A bare "sim:" names no file and falls through to the unsupported message.
    if (choice.starts_with(ScenarioPrefix) && choice.size() > ScenarioPrefix.size()) {
        // For "sim:a.txt" the path is "a.txt".
        return scenarioSource(value, std::string(choice.substr(ScenarioPrefix.size())), why);
    }
    why = std::string("TARVEX_HID_PLATFORM=\"") + value +
          "\" is not supported; use \"native\", \"sim\" or \"sim:FILE\".";
    return nullptr;
}

std::unique_ptr<DeviceSource> deviceSourceFromEnvironment() {
    std::string why;
    auto source = deviceSourceFromEnvironment(why);
    if (!source)
        std::fprintf(stderr, "tarvex: %s\n", why.c_str());
    return source;
}

} // namespace platform
