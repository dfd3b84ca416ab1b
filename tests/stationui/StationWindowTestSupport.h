#pragma once
// The station window on a simulated bench: each test gets a folder of its own with a profile,
// installs the locators it plugs, and opens windows that answer their dialogs through
// FakeDialogs.

#include "platform/sources/SimScenarioRunner.h"
#include "stationui/SlotTile.h"
#include "stationui/StationWindow.h"
#include "tests/support/FakeDialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

class StationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tarvex-station-test-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "tray.json") << R"({"format": "tarvex-profile", "version": 1,
                                                "fields": {"Frequency": "869 Single"}})";
    }
    void TearDown() override {
        windows_.clear();
        platform::installDeviceSource(nullptr);
        std::filesystem::remove_all(dir_);
    }

    void bench(const std::string& scenarioText) {
        platform::ScenarioError error;
        const auto scenario = platform::parseScenario(scenarioText, error);
        ASSERT_TRUE(scenario) << error.message();
        platform::installDeviceSource(platform::startScenario(*scenario));
    }
    // A station of that name with the profile above and its log in the test's folder.
    StationFile settings(const std::string& station = "bench-1") const {
        StationFile file;
        file.station = station;
        file.profile = (dir_ / "tray.json").string();
        file.log = (dir_ / (station + ".csv")).string();
        return file;
    }
    StationWindow& open() {
        windows_.push_back(std::make_unique<StationWindow>(dialogs_));
        windows_.back()->show();
        return *windows_.back();
    }
    std::string file(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
        return (dir_ / name).string();
    }
    static QString label(const StationWindow& window, const char* name) {
        return window.findChild<QLabel*>(name)->text();
    }

    std::filesystem::path dir_;
    FakeDialogs dialogs_;
    std::vector<std::unique_ptr<StationWindow>> windows_;
};
