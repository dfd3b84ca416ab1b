// Stations sharing one ledger on a real PostgreSQL server: tarvexctl batch processes, each on its
// own simulated bench, against the throwaway cluster with-postgresql.sh starts (pg_virtualenv
// sets PGHOST, PGPORT, PGUSER, PGPASSWORD and PGDATABASE, which libpq reads).

#include "TarvexctlTestSupport.h"
#include "ledger/Ledger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <set>

namespace {

using namespace tarvexctl_test;

// A connection URI that names no host, user or database, so every parameter comes from the PG
// environment variables; the stations and ledgerRecords() therefore reach the same database.
constexpr const char* kLedger = "postgresql://";

// Indexes into a row from logRows(), which has 13 fields; colResult holds values such as "ok",
// "refused" or "error".
enum Column { colSerial = 3, colLocationId = 8, colResult = 9, colError = 10 };

// A bench where locators are plugged one after another, `step` ms apart from `first` ms.
std::string bench(const std::vector<std::string>& serials, int first, int step,
                  const std::string& lastExtra = "") {
    // Each locator starts unattached and is plugged at first + step * n ms. With first 200 and
    // step 150, the third locator (n = 2) plugs at 500 ms. lastExtra is appended only after the
    // last device's lines, so a directive such as "late 60000" applies to that device alone.
    std::string text;
    for (std::size_t n = 0; n < serials.size(); ++n)
        text += "device locator\nserial " + serials[n] + "\nattached no\nplug " +
                std::to_string(first + step * static_cast<int>(n)) + "\n" +
                (n + 1 == serials.size() ? lastExtra : "");
    return text;
}

// serials("A-", 3) gives A-0, A-1 and A-2.
std::vector<std::string> serials(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int n = 0; n < count; ++n)
        names.push_back(prefix + std::to_string(n));
    return names;
}

// Opens a new connection on each call, so polling through eventually() sees what the station
// processes have stored since the last call.
std::vector<LedgerIdRecord> ledgerRecords() {
    Ledger ledger(kLedger);
    ledger.connect();
    return ledger.records(std::nullopt, std::nullopt);
}

// Runs tarvexctl batch stations that stay up while the test polls their logs and the ledger;
// TearDown kills and reaps any still running.
class LedgerTest : public TarvexctlTest {
protected:
    void SetUp() override {
        TarvexctlTest::SetUp();
        // Drops the ledger's three tables before each test, so records and schema changes from an
        // earlier test do not carry over. A failing psql stops the test at once.
        ASSERT_EQ(std::system("psql -q -c 'DROP TABLE IF EXISTS tarvex_ledger_schema, "
                              "tarvex_location_ids, tarvex_attempts' >/dev/null"),
                  0);
        // A profile with no fields, enough for batch to run.
        profile_ = file("p.json", R"({"format": "tarvex-profile", "version": 1})");
    }
    void TearDown() override {
        // signal() does nothing for a process already waited for. Stations that ended during the
        // test are only waited on again, which returns their stored status.
        for (auto& station : stations_)
            station->signal(SIGKILL), station->wait();
        TarvexctlTest::TearDown();
    }

    // The returned reference stays valid as stations_ grows, because each process is held by a
    // unique_ptr.
    Tarvexctl& station(const std::string& name, const std::string& scenario,
                       std::vector<std::string> extra = {}) {
        // Each station logs to <name>.csv and is known to the ledger by its name. The extra
        // arguments are appended after these, so a test can add --location-id or --count.
        std::vector<std::string> args{"batch",     "--profile", profile_,   "--log", log(name),
                                      "--station", name,        "--ledger", kLedger};
        args.insert(args.end(), extra.begin(), extra.end());
        stations_.push_back(
            std::make_unique<Tarvexctl>(dir_, file(name + ".txt", scenario), std::move(args)));
        return *stations_.back();
    }
    std::string log(const std::string& name) { return (dir_ / (name + ".csv")).string(); }
    std::vector<std::vector<std::string>> rows(const std::string& name) {
        // A log that does not exist yet counts as no rows, so a poll that runs before a station
        // has written anything still works.
        return fs::exists(log(name)) ? logRows(log(name)) : std::vector<std::vector<std::string>>{};
    }
    std::size_t countRows(const std::string& name, const std::string& result) {
        std::size_t count = 0;
        for (const auto& row : rows(name))
            count += row[colResult] == result;
        return count;
    }

    // Every locator a log says was written holds an ID the ledger has as written for its
    // serial, and no ID is held twice.
    void expectLogsMatchTheLedger(const std::vector<std::string>& names) {
        // A second record under the same ID fails the emplace, so an ID the ledger lists twice is
        // reported.
        std::map<int, LedgerIdRecord> byId;
        for (const LedgerIdRecord& record : ledgerRecords())
            EXPECT_TRUE(byId.emplace(record.locationId, record).second);
        std::set<int> written;
        for (const std::string& name : names)
            for (const auto& row : rows(name)) {
                // Only "ok" rows hold an ID; refused and error rows are skipped.
                if (row[colResult] != "ok")
                    continue;
                const int id = std::stoi(row[colLocationId]);
                EXPECT_TRUE(written.insert(id).second) << "ID " << id << " written twice";
                // This is an ASSERT rather than an EXPECT because the byId[id] lookups below would
                // otherwise insert an empty record.
                ASSERT_TRUE(byId.contains(id)) << "ID " << id << " not from the ledger";
                EXPECT_EQ(byId[id].state, "done");
                EXPECT_EQ(byId[id].serial, row[colSerial]);
                EXPECT_EQ(byId[id].station, name);
            }
    }

    std::string profile_;
    std::vector<std::unique_ptr<Tarvexctl>> stations_;
};

// A and B draw from the same range and both get SHARED-1 as their sixth locator (n = 5, plugged at
// 200 + 150 * 5 = 950 ms). C's range 30-70 overlaps theirs from 30 upward.
TEST_F(LedgerTest, StationsNeverShareAnIdWriteASharedLocatorOnceAndSettleAKilledWrite) {
    auto a = serials("A-", 5), b = serials("B-", 5);
    a.push_back("SHARED-1");
    b.push_back("SHARED-1");
    station("A", bench(a, 200, 150), {"--location-id", "10-40"});
    station("B", bench(b, 200, 150), {"--location-id", "10-40"});
    // C-SLOW's write is answered after a minute: the station is killed while it waits.
    Tarvexctl& c = station("C", bench({"C-0", "C-1", "C-SLOW"}, 200, 150, "late 60000\n"),
                           {"--location-id", "30-70", "--timeout", "120000"});

    // Returns the ID held in "reserved" state for C-SLOW, or 0 while there is none.
    const auto openForC = [] {
        for (const LedgerIdRecord& record : ledgerRecords())
            if (record.serial == "C-SLOW" && record.state == "reserved")
                return record.locationId;
        return 0;
    };
    int killedId = 0;
    // A reserved ID for C-SLOW means its write is in flight and held back by "late 60000". Killing
    // C now leaves that reservation unsettled.
    ASSERT_TRUE(eventually([&] { return (killedId = openForC()) != 0; }));
    c.signal(SIGKILL);
    EXPECT_EQ(c.wait(), -SIGKILL);
    // Each of A and B has five locators of its own plus SHARED-1, hence six rows.
    ASSERT_TRUE(eventually([&] { return rows("A").size() == 6 && rows("B").size() == 6; }));

    std::size_t sharedWrites = 0, sharedRefusals = 0;
    // Exactly one station writes the shared serial. The other logs it as refused, with an error
    // that names a station.
    for (const std::string name : {"A", "B"})
        for (const auto& row : rows(name))
            if (row[colSerial] == "SHARED-1") {
                sharedWrites += row[colResult] == "ok";
                sharedRefusals += row[colResult] == "refused";
                if (row[colResult] == "refused") {
                    EXPECT_NE(row[colError].find("station"), std::string::npos) << row[colError];
                }
            }
    EXPECT_EQ(sharedWrites, 1u);
    EXPECT_EQ(sharedRefusals, 1u);

    // Restarted with the slow locator still plugged in: it does not hold the reserved ID (it
    // was killed unanswered), so that ID is used-unverified, and the locator gets a new one.
    Tarvexctl& again = station("C", "device locator\nserial C-SLOW\n" + bench({"C-2"}, 300, 0),
                               {"--location-id", "30-70"});
    // Four "ok" rows in C.csv: C-0 and C-1 from the killed run, then C-SLOW with a new ID and C-2
    // from this one. The restarted station appends to the same log.
    ASSERT_TRUE(eventually([&] { return countRows("C", "ok") == 4; })) << again.out();
    // A station stopped with SIGINT is expected to exit with status 0.
    again.signal(SIGINT);
    EXPECT_EQ(again.wait(), 0);
    EXPECT_NE(again.out().find("Location ID " + std::to_string(killedId) +
                               " was left reserved for serial C-SLOW; recorded as used-unverified "
                               "(read back: it holds Location ID 1)"),
              std::string::npos)
        << again.out();
    // A and B have no --count and keep waiting for locators. SIGINT asks them to end, and TearDown
    // kills and reaps whatever is left.
    for (auto& s : stations_)
        s->signal(SIGINT);

    std::map<int, std::string> states;
    for (const LedgerIdRecord& record : ledgerRecords())
        states[record.locationId] = record.state;
    EXPECT_EQ(states[killedId], "unverified");
    expectLogsMatchTheLedger({"A", "B", "C"});

    // The scenario file is empty: report only needs the ledger, not a device.
    Result report = run(file("none.txt", ""), {"ledger", "report", "--ledger", kLedger, "--csv"});
    ASSERT_EQ(report.status, 0) << report.err;
    // CSV report lines begin with the ID, its state, the station and the serial.
    EXPECT_NE(report.out.find("\n" + std::to_string(killedId) + ",unverified,C,C-SLOW,"),
              std::string::npos)
        << report.out;
    // states is ordered by ID, so the entry just before lower_bound(30) is the highest ID below
    // C's range, and only A or B could hold it. If A and B used 10 to 20, this is 20, and 21 must
    // be reported as a gap.
    const int highestOfAB = std::prev(states.lower_bound(30))->first;
    // The check is skipped when A and B used IDs up to 29, since no gap then lies below 30.
    if (highestOfAB + 1 < 30) {
        EXPECT_NE(report.out.find("\n" + std::to_string(highestOfAB + 1) + ",gap,"),
                  std::string::npos)
            << "IDs between the ranges in use are gaps:\n"
            << report.out;
    }

    Result ofC = run(file("none.txt", ""),
                     {"ledger", "report", "--ledger", kLedger, "--csv", "--station", "C"});
    ASSERT_EQ(ofC.status, 0) << ofC.err;
    // With --station C, each line after the header must name C or be a gap.
    std::istringstream lines(ofC.out);
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line))
        EXPECT_TRUE(line.find(",C,") != std::string::npos ||
                    line.find(",gap,") != std::string::npos)
            << line;
    // A --since far in the future matches no record, and report then prints only this sentence.
    Result future = run(file("none.txt", ""),
                        {"ledger", "report", "--ledger", kLedger, "--since", "2999-01-01"});
    EXPECT_EQ(future.out, "The ledger holds no Location IDs that match.\n");
}

TEST_F(LedgerTest, ARestartedStationRecordsAsWrittenTheIdItsLocatorHolds) {
    // The simulated locator starts at Location ID 1, as one written with reservation 1 and
    // killed before the station saw the answer would hold it.
    Tarvexctl& killed = station("G", bench({"G-0"}, 0, 0, "late 60000\n"),
                                {"--location-id", "1-1", "--timeout", "120000"});
    // One record means G has reserved its only ID and is waiting for the delayed answer.
    ASSERT_TRUE(eventually([] { return ledgerRecords().size() == 1; }));
    killed.signal(SIGKILL);
    killed.wait();
    // The locator is attached from the start, and its ID 1 matches the reservation left by the
    // killed run.
    Tarvexctl& again = station("G", "device locator\nserial G-0\n", {"--location-id", "1-1"});
    // The locator is now recorded as written at G, so the restarted station refuses it. The test
    // waits for that refusal before stopping the station.
    ASSERT_TRUE(eventually([&] { return again.out().find("refused") != std::string::npos; }))
        << again.out();
    again.signal(SIGINT);
    EXPECT_EQ(again.wait(), 0);
    EXPECT_NE(again.out().find("Location ID 1 was left reserved for serial G-0; its locator holds "
                               "it, so it is recorded as written."),
              std::string::npos)
        << again.out();
    EXPECT_NE(again.out().find("refused: already provisioned at station G"), std::string::npos);
    // The reservation ends as "done", not "unverified", because the locator holds the ID.
    EXPECT_EQ(ledgerRecords().at(0).state, "done");
}

TEST_F(LedgerTest, StationsWriteNothingWhileTheServerIsAwayAndResumeWhenItIsBack) {
    const char* stop = std::getenv("TARVEX_LEDGER_TEST_STOP");
    const char* start = std::getenv("TARVEX_LEDGER_TEST_START");
    // The commands that stop and start the server come from the environment that
    // with-postgresql.sh sets.
    ASSERT_TRUE(stop && start) << "run by with-postgresql.sh";
    // With --count 10, each station exits once it has written its ten locators, so d.wait() below
    // returns on its own.
    Tarvexctl& d = station("D", bench(serials("D-", 10), 200, 300), {"--count", "10"});
    Tarvexctl& e = station("E", bench(serials("E-", 10), 200, 300), {"--count", "10"});
    // Both stations have written at least two locators before the server goes away.
    ASSERT_TRUE(eventually([&] { return countRows("D", "ok") >= 2 && countRows("E", "ok") >= 2; }));
    // Each station settles its own reservations, so a second process under a name is refused.
    Result twin = run(file("twin.txt", bench({"T-0"}, 0, 0)),
                      {"batch", "--profile", profile_, "--log", (dir_ / "twin.csv").string(),
                       "--station", "D", "--ledger", kLedger});
    // D is still running, so a second process under the name D exits with 1.
    EXPECT_EQ(twin.status, 1);
    EXPECT_NE(twin.err.find("a station named D is already running"), std::string::npos) << twin.err;
    ASSERT_EQ(std::system(stop), 0);
    // Locators keep arriving 300 ms apart, so each station logs at least one refusal while the
    // ledger is unreachable.
    ASSERT_TRUE(eventually(
        [&] { return countRows("D", "refused") >= 1 && countRows("E", "refused") >= 1; }));
    EXPECT_NE(d.out().find("The ledger cannot be reached"), std::string::npos) << d.out();
    ASSERT_EQ(std::system(start), 0);
    // Every locator ends with an "ok" row, including those refused while the server was away.
    ASSERT_TRUE(
        eventually([&] { return countRows("D", "ok") == 10 && countRows("E", "ok") == 10; }));
    EXPECT_EQ(d.wait(), 0);
    EXPECT_EQ(e.wait(), 0);
    EXPECT_NE(d.out().find("The ledger is reachable again; resuming."), std::string::npos);
    expectLogsMatchTheLedger({"D", "E"});

    // A ledger of the schema before the port is brought up to date by the first station that
    // connects, and attempts then say where each locator was plugged in.
    ASSERT_EQ(std::system("psql -q -c 'ALTER TABLE tarvex_attempts DROP COLUMN port' "
                          "-c 'UPDATE tarvex_ledger_schema SET version = 1'"),
              0);
    // Station U connects first to the downgraded ledger; --count 1 ends it after one locator.
    Tarvexctl& upgrading = station("U", bench({"U-0"}, 0, 0), {"--count", "1"});
    EXPECT_EQ(upgrading.wait(), 0) << upgrading.err();
    // The two psql outputs are joined and compared with "2sim-1": schema version 2, followed by
    // the port sim-1 recorded on U's attempt.
    EXPECT_EQ(std::system("test \"$(psql -tA -c 'SELECT version FROM tarvex_ledger_schema')"
                          "$(psql -tA -c \"SELECT port FROM tarvex_attempts WHERE station = "
                          "'U'\")\" = 2sim-1"),
              0);

    // A ledger a newer tarvexctl has upgraded is refused before anything is written.
    ASSERT_EQ(std::system("psql -q -c 'UPDATE tarvex_ledger_schema SET version = 3'"), 0);
    // A schema version above the station's own makes it exit with 1 and log nothing.
    Tarvexctl& newer = station("F", bench({"F-0"}, 0, 0));
    EXPECT_EQ(newer.wait(), 1);
    EXPECT_NE(newer.err().find("schema is version 3"), std::string::npos) << newer.err();
    EXPECT_TRUE(rows("F").empty());
}

} // namespace
