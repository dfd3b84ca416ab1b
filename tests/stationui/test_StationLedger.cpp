// The station window on a shared ledger on a real PostgreSQL server (the throwaway cluster
// tests/cli/with-postgresql.sh starts): the server going away and coming back, and a station
// name already in use.

#include "platform/sources/SimScenarioRunner.h"
#include "stationui/SlotTile.h"
#include "stationui/StationWindow.h"
#include "tests/support/FakeDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
constexpr int kDeadlineMs = 20000;

class StationLedgerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarvex-station-ledger-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "tray.json") << R"({"format": "tarvex-profile", "version": 1})";
        ASSERT_EQ(std::system("psql -q -c 'DROP TABLE IF EXISTS tarvex_ledger_schema, "
                              "tarvex_location_ids, tarvex_attempts' >/dev/null"),
                  0);
    }
    void TearDown() override {
        windows_.clear();
        platform::installDeviceSource(nullptr);
        fs::remove_all(dir_);
    }

    // Locators plugged one after another, `step` ms apart.
    void bench(int locators, int step) {
        std::string text;
        for (int n = 0; n < locators; ++n)
            text += "device locator\nserial L-" + std::to_string(n) + "\nport 1-1." +
                    std::to_string(n + 1) + "\nattached no\nplug " +
                    std::to_string(200 + step * n) + "\n";
        platform::ScenarioError error;
        const auto scenario = platform::parseScenario(text, error);
        ASSERT_TRUE(scenario) << error.message();
        platform::installDeviceSource(platform::startScenario(*scenario));
    }
    StationWindow& station(const std::string& name) {
        StationFile file;
        file.station = name;
        file.profile = (dir_ / "tray.json").string();
        file.log = (dir_ / (name + ".csv")).string();
        file.ledger = "postgresql://";
        windows_.push_back(std::make_unique<StationWindow>(dialogs_));
        windows_.back()->show();
        EXPECT_TRUE(windows_.back()->startRun(file));
        return *windows_.back();
    }
    static QString ledgerState(const StationWindow& window) {
        return window.findChild<QLabel*>("ledgerState")->text();
    }

    fs::path dir_;
    FakeDialogs dialogs_;
    std::vector<std::unique_ptr<StationWindow>> windows_;
};

TEST_F(StationLedgerTest, TheServerAwayAndBackAndANameInUse) {
    const char* stop = std::getenv("TARVEX_LEDGER_TEST_STOP");
    const char* start = std::getenv("TARVEX_LEDGER_TEST_START");
    ASSERT_TRUE(stop && start) << "run by with-postgresql.sh";
    bench(8, 400);
    StationWindow& window = station("W");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.count(SlotState::Ok) >= 2; }, kDeadlineMs));
    EXPECT_EQ(ledgerState(window), "Ledger: connected");

    // A second window under the same name is refused by the ledger: a box, nothing written.
    StationWindow& twin = station("W");
    ASSERT_TRUE(QTest::qWaitFor([&] { return twin.outcome().has_value(); }, kDeadlineMs));
    EXPECT_NE(twin.outcome()->failure.find("a station named W is already running"),
              std::string::npos)
        << twin.outcome()->failure;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs_.errors.empty(); }, kDeadlineMs));
    EXPECT_EQ(twin.count(SlotState::Ok) + twin.count(SlotState::Refused), 0);

    ASSERT_EQ(std::system(stop), 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.count(SlotState::Refused) >= 1; }, kDeadlineMs));
    EXPECT_TRUE(ledgerState(window).startsWith("Ledger: unreachable, retrying in "))
        << ledgerState(window).toStdString();
    ASSERT_EQ(std::system(start), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.count(SlotState::Ok) == 8; }, kDeadlineMs))
        << window.count(SlotState::Ok);
    EXPECT_EQ(ledgerState(window), "Ledger: connected");
    for (const SlotTile* tile : window.tiles())
        EXPECT_EQ(tile->state(), SlotState::Ok) << tile->accessibleName().toStdString();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
