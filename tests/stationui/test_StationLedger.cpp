// The station window on a shared ledger on a real PostgreSQL server (the throwaway cluster
// tests/cli/with-postgresql.sh starts): the server going away and coming back, and a station
// name already in use.

#include "StationWindowTestSupport.h"

#include <cstdlib>

namespace {

constexpr int kDeadlineMs = 20000;

class StationLedgerTest : public StationWindowTest {
protected:
    void SetUp() override {
        StationWindowTest::SetUp();
        ASSERT_EQ(std::system("psql -q -c 'DROP TABLE IF EXISTS tarvex_ledger_schema, "
                              "tarvex_location_ids, tarvex_attempts' >/dev/null"),
                  0);
    }
    // Locators plugged one after another, `step` ms apart, each into a port of its own.
    void plugInTurn(int locators, int step) {
        std::string text;
        for (int n = 0; n < locators; ++n)
            text += "device locator\nserial L-" + std::to_string(n) + "\nport 1-1." +
                    std::to_string(n + 1) + "\nattached no\nplug " +
                    std::to_string(200 + step * n) + "\n";
        bench(text);
    }
    StationWindow& station(const std::string& name) {
        StationFile file = settings(name);
        file.ledger = "postgresql://";
        StationWindow& window = open();
        EXPECT_TRUE(window.startRun(file));
        return window;
    }
};

TEST_F(StationLedgerTest, TheServerAwayAndBackAndANameInUse) {
    const char* stop = std::getenv("TARVEX_LEDGER_TEST_STOP");
    const char* start = std::getenv("TARVEX_LEDGER_TEST_START");
    ASSERT_TRUE(stop && start) << "run by with-postgresql.sh";
    plugInTurn(8, 400);
    StationWindow& window = station("W");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.count(SlotState::Ok) >= 2; }, kDeadlineMs));
    EXPECT_EQ(label(window, "ledgerState"), "Ledger: connected");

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
    EXPECT_TRUE(label(window, "ledgerState").startsWith("Ledger: unreachable, retrying in "))
        << label(window, "ledgerState").toStdString();
    ASSERT_EQ(std::system(start), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.count(SlotState::Ok) == 8; }, kDeadlineMs))
        << window.count(SlotState::Ok);
    EXPECT_EQ(label(window, "ledgerState"), "Ledger: connected");
    for (const SlotTile* tile : window.tiles())
        EXPECT_EQ(tile->state(), SlotState::Ok) << tile->accessibleName().toStdString();
}

} // namespace
