// tarvexctl as scripts meet it: a process with an environment, arguments, stdout, stderr and an
// exit status, on simulated devices described by scenario files.

#include "TarvexctlTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using nlohmann::json;
using namespace tarvexctl_test;

// The scenario has one locator and one keyboard. list reports both, and only the locator has
// "locator" set to true.
TEST_F(TarvexctlTest, ExitCodesAndJsonDocuments) {
    const auto one = file("one.txt", "device locator\nserial ABC-1\ndevice keyboard\n");
    Result listed = run(one, {"list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const json list = json::parse(listed.out);
    ASSERT_EQ(list.size(), 2u);
    const auto locator = std::find_if(list.begin(), list.end(),
                                      [](const json& d) { return d["locator"].get<bool>(); });
    ASSERT_NE(locator, list.end());
    EXPECT_EQ((*locator)["serial"], "ABC-1");
    EXPECT_EQ((*locator)["port"], "sim-1") << "a device the file gives no port to has its own";
    EXPECT_EQ((*locator)["vendorId"], "3F7C");
    EXPECT_TRUE((*locator)["openable"].get<bool>());

    // With a single locator attached, read needs no --device. Its JSON is a profile document
    // holding 15 fields.
    Result read = run(one, {"read", "--json"});
    ASSERT_EQ(read.status, 0) << read.err;
    const json profile = json::parse(read.out);
    EXPECT_EQ(profile["format"], "tarvex-profile");
    EXPECT_EQ(profile["version"], 1);
    EXPECT_EQ(profile["fields"].size(), 15u);
    EXPECT_EQ(profile["fields"]["LocationID"], 1);
    EXPECT_EQ(profile["fields"]["Frequency"], "915 FHSS");
    EXPECT_EQ(profile["fields"]["OEM1"], "90");

    // The read-back, saved, is a profile that set writes and verify accepts.
    const auto saved = file("saved.json", read.out);
    // Saving the read-back and passing it to set and verify checks that read's output is a profile
    // the tool accepts.
    EXPECT_EQ(run(one, {"set", "--profile", saved}).status, 0);
    EXPECT_EQ(run(one, {"verify", "--profile", saved}).status, 0);

    const auto other = file("other.json", R"({"format": "tarvex-profile", "version": 1,
                                              "fields": {"LocationID": 5, "Ext1": "0A"}})");
    // --json comes before the subcommand. A verify mismatch exits with 6, names each differing
    // field on stderr, and puts one JSON error document on stdout.
    Result mismatch = run(one, {"--json", "verify", "--profile", other});
    EXPECT_EQ(mismatch.status, 6);
    EXPECT_NE(mismatch.err.find("LocationID: expected 5, read 1"), std::string::npos)
        << mismatch.err;
    EXPECT_NE(mismatch.err.find("Ext1: expected 0A, read 00"), std::string::npos);
    EXPECT_EQ(json::parse(mismatch.out)["error"]["code"], 6) << "one document, the error";

    // With no locator attached, read exits with 3, and under --json the code is repeated in the
    // error document.
    Result noLocator = run(file("keyboard.txt", "device keyboard\n"), {"read", "--json"});
    EXPECT_EQ(noLocator.status, 3);
    EXPECT_EQ(json::parse(noLocator.out)["error"]["code"], 3);

    // Two locators and no --device make read exit with 2 and print nothing on stdout. Naming one
    // by its serial with --device selects it.
    const auto two = file("two.txt", "device locator\nserial A-1\ndevice locator\nserial B-2\n");
    Result several = run(two, {"read"});
    EXPECT_EQ(several.status, 2);
    EXPECT_NE(several.err.find("A-1"), std::string::npos) << "the choices are listed";
    EXPECT_NE(several.err.find("B-2"), std::string::npos);
    EXPECT_EQ(several.out, "");
    EXPECT_EQ(run(two, {"read", "--device", "B-2"}).status, 0);

    // Denied access exits with 4, and the message points at a udev rule.
    Result denied = run(file("denied.txt", "device locator\naccess denied\n"), {"read"});
    EXPECT_EQ(denied.status, 4);
    EXPECT_NE(denied.err.find("udev rule"), std::string::npos) << denied.err;

    // A locator that never answers, given a 200 ms timeout, exits with 7.
    const auto silent = file("silent.txt", "device locator\nanswer silent\n");
    EXPECT_EQ(run(silent, {"--timeout", "200", "read"}).status, 7);
    // stdin is /dev/null, so reset cannot ask for confirmation; only --yes lets it run.
    EXPECT_EQ(run(one, {"reset"}).status, 2) << "no terminal, no --yes: refused";
    EXPECT_EQ(run(one, {"reset", "--yes"}).status, 0);
    // An out-of-range LocationID on the command line is a usage error (2), as is an unknown
    // command.
    EXPECT_EQ(run(one, {"set", "--LocationID", "5000"}).status, 2);
    EXPECT_EQ(run(one, {"frobnicate"}).status, 2);

    // The device is unplugged after 1000 ms while its answer is delayed by 3000 ms, and read exits
    // with 8.
    const auto vanishing = file("vanishing.txt", "device locator\nlate 3000\nunplug 1000\n");
    EXPECT_EQ(run(vanishing, {"read"}).status, 8);

    // Two devices on the same port make the scenario file invalid. The error names the file and
    // both lines.
    const auto busyPort = file("busy.txt", "device locator\nport 1-1\ndevice locator\nport 1-1\n");
    Result malformed = run(busyPort, {"--json", "list"});
    EXPECT_EQ(malformed.status, 2);
    const std::string message = json::parse(malformed.out)["error"]["message"];
    EXPECT_NE(message.find(busyPort), std::string::npos) << message;
    EXPECT_NE(message.find("line 4: port 1-1 is taken by the device of line 1"), std::string::npos)
        << message;
}

TEST_F(TarvexctlTest, RefusedProfilesNameTheFieldAndNeverReachTheDevice) {
    // Had the device been reached at all, its denied access would end the command with 4.
    const auto denied = file("denied.txt", "device locator\naccess denied\n");
    // Each pair holds a profile text and a word its refusal must contain: an unknown field, an
    // out-of-range number, a string where a number is expected, a bad OEM1 or Frequency value, a
    // wrong version, a wrong format, and truncated JSON.
    const std::pair<const char*, const char*> refusals[] = {
        {R"({"format": "tarvex-profile", "version": 1, "fields": {"Colour": "red"}})", "Colour"},
        {R"({"format": "tarvex-profile", "version": 1, "fields": {"LocationID": 4096}})",
         "LocationID"},
        {R"({"format": "tarvex-profile", "version": 1, "fields": {"LocationID": "7"}})",
         "LocationID"},
        {R"({"format": "tarvex-profile", "version": 1, "fields": {"OEM1": "FF"}})", "OEM1"},
        {R"({"format": "tarvex-profile", "version": 1, "fields": {"Frequency": "900"}})",
         "Frequency"},
        {R"({"format": "tarvex-profile", "version": 2, "fields": {}})", "version 2"},
        {R"({"format": "other", "version": 1})", "format"},
        {R"({"format": "tarvex-profile", "version": 1, "fields": {)", "JSON"},
    };
    // The same p.json is overwritten on each pass, so each run sees only its own case.
    for (const auto& [text, named] : refusals) {
        Result refused = run(denied, {"set", "--profile", file("p.json", text)});
        EXPECT_EQ(refused.status, 2) << text;
        EXPECT_NE(refused.err.find(named), std::string::npos) << refused.err;
    }
}

TEST_F(TarvexctlTest, BatchWritesEachLocatorOnceAndRetriesOneUnpluggedMidWrite) {
    // SCENARIOS is a path the build supplies, holding the shared scenario files.
    const std::string tray = SCENARIOS "/station-tray.txt";
    // The profile is what read returns from a fresh simulated locator, so it carries that
    // locator's fields.
    const auto profile =
        file("tray.json", run(file("any.txt", "device locator\n"), {"read", "--json"}).out);
    const auto log = (dir_ / "run.csv").string();
    // --count 3 ends the run after three locators are written, and the IDs start at 100.
    Result batch = run(tray, {"batch", "--profile", profile, "--log", log, "--station", "S1",
                              "--location-id", "100-199", "--count", "3"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const auto rows = logRows(log);
    std::vector<std::string> outcomes;
    std::set<std::string> ids;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 13u);
        // Serial and result columns. The expected list shows TRAY-0002 logged as an error, then
        // retried and written.
        outcomes.push_back(row[3] + " " + row[9]);
        EXPECT_TRUE(row[8].empty() || ids.insert(row[8]).second) << "ID " << row[8] << " twice";
        EXPECT_EQ(row[1], "S1");
        EXPECT_EQ(row[6], "tray.json");
        // Column 7 is the profile's SHA-256: 32 bytes, or 64 hex characters.
        EXPECT_EQ(row[7].size(), 64u) << "SHA-256 in hex";
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"TRAY-0001 ok", "TRAY-0002 error", "TRAY-0002 ok",
                                                  "TRAY-0003 ok"}));
    EXPECT_NE(rows[1][10].find("unplugged"), std::string::npos);
    EXPECT_EQ(rows[0][8], "100");
    // The tray also holds TRAY-0001 already written; the run says so instead of writing it again.
    EXPECT_NE(batch.out.find("[sim-1] TRAY-0001 is already written"), std::string::npos)
        << batch.out;

    // A second run over the same tray writes none of it again; Ctrl-C ends it cleanly.
    Tarvexctl again(dir_, tray, {"batch", "--profile", profile, "--log", log});
    ASSERT_TRUE(
        eventually([&] { return again.out().find("TRAY-0003 is already") != std::string::npos; }));
    again.signal(SIGINT);
    EXPECT_EQ(again.wait(), 0);
    // The second run adds no rows to the log.
    EXPECT_EQ(logRows(log).size(), rows.size());
}

TEST_F(TarvexctlTest, KilledRunLeavesWholeRowsAndAHalfRowIsCutOnTheNextStart) {
    std::string stream;
    // Forty locators plug in 100 ms apart from 200 ms, so the run is still going when it is
    // killed.
    for (int n = 0; n < 40; ++n)
        stream += "device locator\nserial S-" + std::to_string(n) + "\nattached no\nplug " +
                  std::to_string(200 + 100 * n) + "\n";
    const auto scenario = file("stream.txt", stream);
    const auto profile = file("p.json", R"({"format": "tarvex-profile", "version": 1})");
    const auto log = (dir_ / "run.csv").string();
    Tarvexctl batch(dir_, scenario,
                    {"batch", "--profile", profile, "--log", log, "--location-id", "1"});
    // The process is killed once at least three rows are logged.
    ASSERT_TRUE(eventually([&] { return logRows(log).size() >= 3; }));
    batch.signal(SIGKILL);
    EXPECT_EQ(batch.wait(), -SIGKILL);
    const std::string killed = slurp(log);
    // Even after a kill, the log ends with a newline, so it holds only whole rows.
    ASSERT_EQ(killed.back(), '\n');
    for (const auto& row : logRows(log))
        EXPECT_EQ(row.size(), 13u);

    // A row cut off mid-write: no trailing newline and too few fields.
    std::ofstream(log, std::ios::app) << "2026-01-01T00:00:00Z,,/dev/hidraw9,S-99,Loc";
    Result resumed = run(scenario, {"batch", "--profile", profile, "--log", log, "--location-id",
                                    "1", "--count", "1"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    const std::string after = slurp(log);
    // On the next start, the half row is removed and every earlier byte is kept.
    EXPECT_EQ(after.substr(0, killed.size()), killed) << "the half row is cut, nothing else";
    const auto rows = logRows(log);
    // The killed log's newline count is its header plus its rows. If it had a header and 3 rows (4
    // newlines), the resumed log has 4 rows: the old ones plus one new one.
    EXPECT_EQ(rows.size(), std::count(killed.begin(), killed.end(), '\n')) << "one new row";
    // The new row's ID is one more than the last ID the killed run logged.
    EXPECT_EQ(std::stoi(rows.back()[8]), std::stoi(rows[rows.size() - 2][8]) + 1)
        << "IDs go on where the killed run stopped";
}

// The bench hub: eight slots filled at once, with a serial twice, a silent locator, one pulled
// out mid-read and plugged back into its slot, and one filled a second later.
TEST_F(TarvexctlTest, AHubIsProvisionedAtOnceEachRowNamingItsSlot) {
    // The same hub is run with --parallel 16 and with --parallel 1, each run with its own log.
    const std::string hub = SCENARIOS "/station-hub.txt";
    const auto profile = file("p.json", R"({"format": "tarvex-profile", "version": 1})");
    std::map<int, std::vector<std::string>> portsInRowOrder; // by --parallel
    for (const int parallel : {16, 1}) {
        const auto log = (dir_ / ("hub" + std::to_string(parallel) + ".csv")).string();
        Result batch = run(hub, {"--timeout", "3000", "batch", "--profile", profile, "--log", log,
                                 "--location-id", "100-199", "--count", "6", "--parallel",
                                 std::to_string(parallel)});
        ASSERT_EQ(batch.status, 0) << batch.err;
        std::map<std::string, std::vector<std::string>> resultsByPort;
        std::set<std::string> ids;
        for (const auto& row : logRows(log)) {
            ASSERT_EQ(row.size(), 13u);
            // Column 12 is the port, which names the slot.
            resultsByPort[row[12]].push_back(row[9]);
            portsInRowOrder[parallel].push_back(row[12]);
            EXPECT_TRUE(row[8].empty() || ids.insert(row[8]).second) << "ID " << row[8] << " twice";
            // Each logged row also appears on stdout as "[port] serial".
            const bool printed = batch.out.find("[" + row[12] + "] " + row[3]) != std::string::npos;
            EXPECT_TRUE(printed) << row[12] << " " << row[3] << " in " << batch.out;
        }
        // --count 6 with the range starting at 100 gives exactly the IDs 100 to 105.
        EXPECT_EQ(ids, (std::set<std::string>{"100", "101", "102", "103", "104", "105"}));
        using Results = std::vector<std::string>;
        EXPECT_EQ(resultsByPort["1-1.1"], Results{"ok"});
        EXPECT_EQ(resultsByPort["1-1.4"], Results{"error"}) << "silent: timed out in its slot";
        EXPECT_EQ(resultsByPort["1-1.5"].back(), "ok");
        // With --parallel 1 only the final result of the replugged slot is checked.
        if (parallel > 1) {
            EXPECT_EQ(resultsByPort["1-1.5"], (Results{"error", "ok"})) << "retried once replugged";
        }
        EXPECT_EQ(resultsByPort["1-1.7"], Results{"ok"}) << "the late one";
        // Slots 1-1.2 and 1-1.3 hold the same serial, so only one of them may be written.
        const Results one = resultsByPort["1-1.2"], other = resultsByPort["1-1.3"];
        EXPECT_EQ(std::count(one.begin(), one.end(), "ok") +
                      std::count(other.begin(), other.end(), "ok"),
                  1)
            << "one serial, written once";
    }
    // find() returns end() for a port with no row, so a port that never appears counts as last.
    const auto before = [](const std::vector<std::string>& ports, const char* a, const char* b) {
        return std::find(ports.begin(), ports.end(), a) < std::find(ports.begin(), ports.end(), b);
    };
    // With slots run in parallel, a later slot is logged before the silent one times out. With
    // --parallel 1, slots are logged in plug order.
    EXPECT_TRUE(before(portsInRowOrder[16], "1-1.6", "1-1.4")) << "a silent slot holds up no other";
    EXPECT_TRUE(before(portsInRowOrder[1], "1-1.4", "1-1.6")) << "--parallel 1: in plug order";
}

TEST_F(TarvexctlTest, ALogBegunWithoutThePortGoesOnInItsColumnsAndAForeignFileIsRefused) {
    const auto locator = file("one.txt", "device locator\nserial OLD-2\n");
    const auto profile = file("p.json", R"({"format": "tarvex-profile", "version": 1})");
    // The older header has 12 columns and no port column.
    const std::string oldHeader = "time_utc,station,device_path,serial,product,release,profile,"
                                  "profile_sha256,location_id,result,error,duration_ms\n";
    const auto log = file("old.csv", oldHeader + "2026-01-01T00:00:00Z,,/dev/hidraw1,OLD-1,"
                                                 "Locator,0100,p.json,AB,7,ok,,12\n");
    Result batch = run(locator, {"batch", "--profile", profile, "--log", log, "--location-id", "1",
                                 "--count", "1"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const auto rows = logRows(log);
    ASSERT_EQ(rows.size(), 2u);
    // The appended row keeps the log's 12 columns and does not add the port.
    EXPECT_EQ(rows[1].size(), 12u) << "the old columns";
    EXPECT_EQ(rows[1][3], "OLD-2");
    EXPECT_EQ(rows[1][8], "1");

    // A CSV without the station log header is refused with exit 1 and left byte for byte as it
    // was.
    const auto notALog = file("notes.csv", "name,value\n");
    Result refused = run(locator, {"batch", "--profile", profile, "--log", notALog});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("give a new log file"), std::string::npos) << refused.err;
    EXPECT_EQ(slurp(notALog), "name,value\n");
}

TEST_F(TarvexctlTest, ASecondProcessFindsTheLocatorBusy) {
    const auto streaming = file("streaming.txt", "device locator\nstream 20 00AA\n");
    Tarvexctl watcher(dir_, streaming, {"watch", "--json"});
    ASSERT_TRUE(eventually([&] { return !watcher.out().empty(); }));
    // watch --json prints one JSON document per line; only the first line is parsed.
    const json report = json::parse(watcher.out().substr(0, watcher.out().find('\n')));
    EXPECT_EQ(report["reportId"], 0);
    EXPECT_EQ(report["bytes"].get<std::string>().substr(0, 2), "AA");

    // While watch has the locator open, a second process's read exits with 5 and reports the
    // device as busy.
    Result second = run(streaming, {"read"});
    EXPECT_EQ(second.status, 5);
    EXPECT_NE(second.err.find("device busy"), std::string::npos);

    watcher.signal(SIGINT);
    EXPECT_EQ(watcher.wait(), 0) << "Ctrl-C ends the watch cleanly";
    // Once the watcher has exited, read succeeds again.
    EXPECT_EQ(run(streaming, {"read"}).status, 0) << "the lock went with the process";
}

} // namespace
