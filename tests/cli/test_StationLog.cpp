/*
 * Checks that a row whose fields hold commas, quotes and a newline survives StationLog::formatRow
 * and splitRow. The row must take one line, come back as 13 fields, and have its newline turned
 * into a space.
 */
#include "station/StationLog.h"

#include <gtest/gtest.h>

TEST(StationLog, RowsWithCommasAndQuotesReadBackAsWritten) {
    StationRow row;
    row.timeUtc = "2026-12-10T08:00:00Z";
    row.station = "bench \"A\", left";
    row.serial = "X,1";
    row.result = "error";
    row.error = "gone\nmid-write";
    row.locationId = 7;
    const std::string line = StationLog::formatRow(row);
    ASSERT_EQ(line.back(), '\n');
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << "one row, one line";
    const auto fields = StationLog::splitRow(line.substr(0, line.size() - 1));
    ASSERT_EQ(fields.size(), 13u);
    EXPECT_EQ(fields[1], "bench \"A\", left");
    EXPECT_EQ(fields[3], "X,1");
    EXPECT_EQ(fields[8], "7");
    EXPECT_EQ(fields[10], "gone mid-write");
}
