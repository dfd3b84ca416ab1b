// The station window as the operator meets it: a bench of simulated locators plugged at once,
// the tiles, counters and log that follow, and a set-up that is refused before anything is
// written.

#include "StationWindowTestSupport.h"
#include "station/StationLog.h"

#include <map>

namespace {

namespace fs = std::filesystem;
// Deadline for each wait on the window, in milliseconds.
constexpr int kDeadlineMs = 10000;

// The log's rows by result.
std::map<std::string, int> logged(const fs::path& log) {
    std::map<std::string, int> results;
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
        ++results[StationLog::splitRow(line).at(9)];
    return results;
}

QString counter(const StationWindow& window, SlotState state) {
    // The counter label is found by the object name "count" followed by the state's word.
    return window.findChild<QLabel*>("count" + SlotTile::stateWord(state))->text();
}

// A full answer that carries another configuration than any written: a mismatch.
std::string mismatchingAnswer() {
    // 2 + 16 + 47 = 65 bytes, a full locator report whose content matches no written
    // configuration.
    std::string report = "00 57";
    for (int k = 0; k < 16; ++k)
        report += " 00";
    for (int k = 0; k < 47; ++k)
        report += " FF";
    return report;
}

TEST_F(StationWindowTest, AHubPluggedAtOnceFillsItsTilesAndCountsAsTheLogDoes) {
    // W-1 on 1-1.1 answers after 50 ms, and W-2 sends the mismatching report. A second W-1 on
    // 1-1.3 is refused while the first is being written. W-4 plugs in at 200 ms, answers only
    // after 5000 ms and unplugs at 1500 ms in the middle of the read, giving an error. W-5 sits on
    // port 9-9, which has no label.
    bench("device locator\nserial W-1\nport 1-1.1\nlate 50\n"
          "device locator\nserial W-2\nport 1-1.2\nanswer report " +
          mismatchingAnswer() +
          "\n"
          "device locator\nserial W-1\nport 1-1.3\n"
          "device locator\nserial W-4\nport 1-1.4\nlate 5000\nattached no\nplug 200\n"
          "unplug 1500\n"
          "device locator\nserial W-5\nport 9-9\n");
    StationFile file = settings();
    // Location IDs come from 100 to 199; the OK tile in slot A is expected to show 100.
    file.locationIds = "100-199";
    file.slotLabels = {{"1-1.2", "B"}, {"1-1.1", "A"}, {"1-1.3", "C"}, {"1-1.4", "D"}};
    StationWindow& window = open();
    ASSERT_TRUE(window.startRun(file)) << testing::PrintToString(dialogs_.errors);

    // Two OK (W-1 and W-5), one mismatch (W-2), one refused (the duplicate W-1) and one error
    // (W-4).
    const auto settled = [&] {
        return window.count(SlotState::Ok) == 2 && window.count(SlotState::Mismatch) == 1 &&
               window.count(SlotState::Refused) == 1 && window.count(SlotState::Error) == 1;
    };
    ASSERT_TRUE(QTest::qWaitFor(settled, kDeadlineMs))
        << "OK " << window.count(SlotState::Ok) << ", errors " << window.count(SlotState::Error);

    QStringList labels;
    for (const SlotTile* tile : window.tiles())
        labels << tile->accessibleName();
    // Labeled slots come first in the file's order, then unlabeled ones under their port name.
    EXPECT_EQ(labels, (QStringList{"B", "A", "C", "D", "9-9"}))
        << "named slots first, in the file's order; others by their port";
    const std::vector<SlotTile*> tiles = window.tiles();
    EXPECT_EQ(tiles[1]->accessibleDescription(), "OK, Location ID 100, serial W-1");
    EXPECT_EQ(tiles[0]->state(), SlotState::Mismatch);
    EXPECT_TRUE(tiles[0]->accessibleDescription().contains("Frequency: wrote 869 Single"))
        << tiles[0]->accessibleDescription().toStdString();
    EXPECT_EQ(tiles[2]->state(), SlotState::Refused);
    EXPECT_TRUE(tiles[2]->accessibleDescription().contains("being written in slot 1-1.1"));
    EXPECT_EQ(tiles[4]->state(), SlotState::Ok);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tiles[3]->state() == SlotState::Empty; }, kDeadlineMs))
        << "unplugged mid-read: an error, and the tile empties";

    // For each result, the log's row count, the window's count and the counter label must agree,
    // with a result absent from the log counting as 0.
    const std::map<std::string, int> rows = logged(file.log);
    for (const auto& [result, state] :
         std::map<std::string, SlotState>{{"ok", SlotState::Ok},
                                          {"mismatch", SlotState::Mismatch},
                                          {"error", SlotState::Error},
                                          {"refused", SlotState::Refused}}) {
        const auto found = rows.find(result);
        EXPECT_EQ(found == rows.end() ? 0 : found->second, window.count(state)) << result;
        EXPECT_EQ(counter(window, state), QString::number(window.count(state))) << result;
    }

    // Stop asks first; the run then ends, and nothing more is written.
    dialogs_.answer = TDialogs::Answer::Yes;
    QTest::mouseClick(window.findChild<QPushButton*>("stopButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.outcome().has_value(); }, kDeadlineMs));
    EXPECT_EQ(dialogs_.questions.size(), 1u);
    EXPECT_EQ(window.outcome()->written, 3);
    EXPECT_TRUE(window.outcome()->failure.empty());
    EXPECT_FALSE(window.running());
}

TEST_F(StationWindowTest, ARefusedSetUpNamesWhatAndWhereAndWritesNothing) {
    struct Refusal {
        std::string text;
        std::string named;
    };
    // Each text is refused by loadStationFile, whose message must name both the file's path and
    // the offending part.
    const Refusal refusals[] = {
        {"{", "not a JSON document"},
        {R"({"format": "tarvex-profile", "version": 1})", "\"format\""},
        {R"({"format": "tarvex-station", "version": 2, "station": "s", "profile": "p",
             "log": "l"})",
         "version 2"},
        {R"({"format": "tarvex-station", "version": 1, "profile": "p", "log": "l"})",
         "\"station\" is missing"},
        {R"({"format": "tarvex-station", "version": 1, "station": "s", "profile": "p",
             "log": "l", "ledgr": "x"})",
         "unknown key \"ledgr\""},
        {R"({"format": "tarvex-station", "version": 1, "station": "s", "profile": "p",
             "log": "l", "locationIds": "0-5000"})",
         "\"locationIds\""},
        {R"({"format": "tarvex-station", "version": 1, "station": "s", "profile": "p",
             "log": "l", "slots": {"1-1.1": 7}})",
         "\"slots\": \"1-1.1\""},
    };
    for (const Refusal& refusal : refusals) {
        const std::string path = file("station.json", refusal.text);
        // Accepting a text fails the test. A refusal arrives as a StationFileError whose what()
        // holds the message.
        try {
            loadStationFile(path);
            ADD_FAILURE() << "accepted: " << refusal.text;
        } catch (const StationFileError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_NE(message.find(refusal.named), std::string::npos) << message;
        }
    }

    // Relative paths are the file's folder's.
    const StationFile loaded =
        loadStationFile(file("good.json", R"({"format": "tarvex-station", "version": 1,
            "station": "s", "profile": "tray.json", "log": "run.csv"})"));
    EXPECT_EQ(loaded.profile, (dir_ / "tray.json").string());
    EXPECT_EQ(loaded.log, (dir_ / "run.csv").string());

    bench("device locator\nserial W-1\n");
    StationWindow& window = open();
    StationFile noProfile = settings();
    noProfile.profile = (dir_ / "missing.json").string();
    // startRun refuses a missing profile and a log path that is a folder. Each refusal shows one
    // error dialog naming its path, no log file is created, and no run starts.
    EXPECT_FALSE(window.startRun(noProfile));
    StationFile logIsAFolder = settings();
    logIsAFolder.log = dir_.string();
    EXPECT_FALSE(window.startRun(logIsAFolder));
    ASSERT_EQ(dialogs_.errors.size(), 2u);
    EXPECT_NE(dialogs_.errors[0].find("missing.json"), std::string::npos) << dialogs_.errors[0];
    EXPECT_NE(dialogs_.errors[1].find(dir_.string()), std::string::npos) << dialogs_.errors[1];
    EXPECT_FALSE(fs::exists(settings().log));
    EXPECT_FALSE(window.running());
}

} // namespace
