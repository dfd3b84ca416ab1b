// The report operations: buttons, values and data lists written into reports and read back,
// report IDs and lengths, signed and scaled values, null states and value arrays.

#include "GoldenDescriptors.h"
#include "HidParseTestSupport.h"
#include "tests/support/FakeDeviceSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <vector>

using namespace hidparse_test;

namespace {

constexpr USAGE kGenericDesktop = 0x01;
constexpr USAGE kKeyboardPage = 0x07;
constexpr USAGE kLedPage = 0x08;
constexpr USAGE kButtonPage = 0x09;
constexpr USAGE kConsumerPage = 0x0C;
constexpr USAGE kX = 0x30, kY = 0x31, kZ = 0x32, kWheel = 0x38, kHatSwitch = 0x39;
// Any collection matches, so no call made through the fixture has to name one.
constexpr USHORT kAnyCollection = HIDP_LINK_COLLECTION_UNSPECIFIED;

// One report buffer of the length a report type has, for one parsed descriptor.
struct ReportFixture {
    // Owns the parsed descriptor for the fixture's lifetime.
    Preparsed data;
    HIDP_REPORT_TYPE type;
    // Sized to the report type's byte length from the caps, ID byte included, zero-filled, and
    // then initialized for the given report ID.
    std::vector<char> report;

    ReportFixture(std::span<const std::uint8_t> descriptor, HIDP_REPORT_TYPE reportType,
                  UCHAR reportId = 0)
        : data(parse(descriptor)), type(reportType) {
        const HIDP_CAPS caps = capsOf(data);
        // Indexed by the report type, whose values 0, 1 and 2 pick input, output and feature in
        // that order.
        const USHORT lengths[] = {caps.InputReportByteLength, caps.OutputReportByteLength,
                                  caps.FeatureReportByteLength};
        // assign fills with zeros first. If initialize is refused for the given ID, the
        // expectation fails and the test still runs.
        report.assign(lengths[type], 0);
        EXPECT_EQ(initialize(reportId), HIDP_STATUS_SUCCESS);
    }

    // Every operation is given this whole length, which must equal the report type's byte length
    // or the call is refused.
    ULONG length() const { return static_cast<ULONG>(report.size()); }
    std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(report[i]); }

    // Writes reportId into byte 0 and clears the rest. REPORT_DOES_NOT_EXIST when the report type
    // declares no report of that ID.
    NTSTATUS initialize(UCHAR reportId) {
        return platform::HidP_InitializeReportForID(type, reportId, data.get(), report.data(),
                                                    length());
    }
    // count goes in as the list's length and comes back as how many usages were dealt with before
    // the call stopped; done hands that back.
    NTSTATUS setUsages(USAGE page, std::vector<USAGE> usages, ULONG* done = nullptr) {
        ULONG count = static_cast<ULONG>(usages.size());
        const NTSTATUS status = platform::HidP_SetUsages(
            type, page, kAnyCollection, usages.data(), &count, data.get(), report.data(), length());
        if (done != nullptr)
            *done = count;
        return status;
    }
    NTSTATUS unsetUsages(USAGE page, std::vector<USAGE> usages, ULONG* done = nullptr) {
        ULONG count = static_cast<ULONG>(usages.size());
        const NTSTATUS status = platform::HidP_UnsetUsages(
            type, page, kAnyCollection, usages.data(), &count, data.get(), report.data(), length());
        if (done != nullptr)
            *done = count;
        return status;
    }
    // Sized to the longest list the page can give, so a successful read never runs short.
    NTSTATUS getUsages(USAGE page, std::vector<USAGE>& usages) {
        usages.resize(platform::HidP_MaxUsageListLength(type, page, data.get()));
        ULONG count = static_cast<ULONG>(usages.size());
        const NTSTATUS status = platform::HidP_GetUsages(
            type, page, kAnyCollection, usages.data(), &count, data.get(), report.data(), length());
        // On BUFFER_TOO_SMALL count comes back as the number needed, which may exceed the buffer;
        // min keeps the vector from growing with zeros.
        usages.resize(std::min<std::size_t>(count, usages.size()));
        return status;
    }
    // The usages that are on, in no particular order.
    std::multiset<USAGE> usagesOn(USAGE page) {
        std::vector<USAGE> usages;
        EXPECT_EQ(getUsages(page, usages), HIDP_STATUS_SUCCESS);
        // A multiset keeps duplicates, so a key held in two places of the array shows up twice.
        return {usages.begin(), usages.end()};
    }
    // Raw bits: no range check and no scaling.
    NTSTATUS setValue(USAGE page, USAGE usage, ULONG value) {
        return platform::HidP_SetUsageValue(type, page, kAnyCollection, usage, value, data.get(),
                                            report.data(), length());
    }
    NTSTATUS getValue(USAGE page, USAGE usage, ULONG& value) {
        return platform::HidP_GetUsageValue(type, page, kAnyCollection, usage, &value, data.get(),
                                            report.data(), length());
    }
    // Scaled through the physical range; the value may be refused or replaced by the null value.
    NTSTATUS setScaled(USAGE page, USAGE usage, LONG value) {
        return platform::HidP_SetScaledUsageValue(type, page, kAnyCollection, usage, value,
                                                  data.get(), report.data(), length());
    }
    NTSTATUS getScaled(USAGE page, USAGE usage, LONG& value) {
        return platform::HidP_GetScaledUsageValue(type, page, kAnyCollection, usage, &value,
                                                  data.get(), report.data(), length());
    }
    // Sized by HidP_MaxDataListLength and trimmed to the entries filled, which may be fewer:
    // buttons that are off and values without bits are left out.
    std::vector<HIDP_DATA> dataList() {
        std::vector<HIDP_DATA> list(platform::HidP_MaxDataListLength(type, data.get()));
        ULONG count = static_cast<ULONG>(list.size());
        EXPECT_EQ(
            platform::HidP_GetData(type, list.data(), &count, data.get(), report.data(), length()),
            HIDP_STATUS_SUCCESS);
        list.resize(count);
        return list;
    }
};

// The data index of one usage, from the capabilities.
USHORT dataIndexOf(const Preparsed& data, HIDP_REPORT_TYPE type, USAGE page, USAGE usage) {
    // Button capabilities first, then values. Range.UsageMin and DataIndexMin share their places
    // with NotRange.Usage and DataIndex, so single-usage capabilities are read through the same
    // fields. For example, usage 0x06 in a range that starts at 0x04 with DataIndexMin 10 gives
    // index 12.
    for (const HIDP_BUTTON_CAPS& caps : buttonCapsOf(data, type)) {
        if (caps.UsagePage == page && caps.Range.UsageMin <= usage && usage <= caps.Range.UsageMax)
            return static_cast<USHORT>(caps.Range.DataIndexMin + (usage - caps.Range.UsageMin));
    }
    for (const HIDP_VALUE_CAPS& caps : valueCapsOf(data, type)) {
        if (caps.UsagePage == page && caps.Range.UsageMin <= usage && usage <= caps.Range.UsageMax)
            return static_cast<USHORT>(caps.Range.DataIndexMin + (usage - caps.Range.UsageMin));
    }
    // Records the failure and returns index 0, so the test goes on.
    ADD_FAILURE() << "no capability for usage " << page << ":" << usage;
    return 0;
}

TEST(HidPiUsages, KeyboardModifiersAndKeysRoundTrip) {
    ReportFixture keyboard(golden::kBootKeyboard, HidP_Input);
    // Nine bytes: ID byte 0, then the modifier byte, a reserved byte and six key places.
    ASSERT_EQ(keyboard.length(), 9u);
    // 0xE1 is a modifier and sets a bit; 0x04 and 0x05 fill the first two places of the key array
    // in list order.
    EXPECT_EQ(keyboard.setUsages(kKeyboardPage, {0xE1, 0x04, 0x05}), HIDP_STATUS_SUCCESS);
    // Modifier bits count from usage 0xE0, so 0xE1 is bit 1: 0x02.
    EXPECT_EQ(keyboard.byte(1), 0x02); // left shift
    EXPECT_EQ(keyboard.byte(3), 0x04); // the key array starts after the reserved byte
    EXPECT_EQ(keyboard.byte(4), 0x05);
    EXPECT_EQ(keyboard.usagesOn(kKeyboardPage), (std::multiset<USAGE>{0x04, 0x05, 0xE1}));

    // Setting a key that is down already takes a second place; unsetting empties the first
    // place holding it, where it is.
    EXPECT_EQ(keyboard.setUsages(kKeyboardPage, {0x04}), HIDP_STATUS_SUCCESS);
    // The second 0x04 takes the next free place, byte 5.
    EXPECT_EQ(keyboard.byte(5), 0x04);
    EXPECT_EQ(keyboard.unsetUsages(kKeyboardPage, {0x04, 0xE1}), HIDP_STATUS_SUCCESS);
    // Byte 3, the first place holding 0x04, is cleared. The 0x05 in byte 4 and the copy of 0x04 in
    // byte 5 stay where they are, leaving an empty place in front of them.
    EXPECT_EQ(keyboard.byte(3), 0x00);
    EXPECT_EQ(keyboard.usagesOn(kKeyboardPage), (std::multiset<USAGE>{0x04, 0x05}));
    ULONG done = 99;
    // 0x05 and the remaining 0x04 are cleared, then the third usage finds no 0x04 left.
    EXPECT_EQ(keyboard.unsetUsages(kKeyboardPage, {0x05, 0x04, 0x04}, &done),
              HIDP_STATUS_BUTTON_NOT_PRESSED);
    EXPECT_EQ(done, 2u); // the failing usage's position
    // 0xE0 is a modifier bit that is already clear, and it is refused the same way as a missing
    // key.
    EXPECT_EQ(keyboard.unsetUsages(kKeyboardPage, {0xE0}), HIDP_STATUS_BUTTON_NOT_PRESSED);
    // The usages cleared before each failure stay cleared, so the whole report is zero again.
    EXPECT_TRUE(std::all_of(keyboard.report.begin(), keyboard.report.end(),
                            [](char byte) { return byte == 0; }));
}

TEST(HidPiUsages, FullKeyArrayAndShortListReportTheirLimits) {
    ReportFixture keyboard(golden::kBootKeyboard, HidP_Input);
    ULONG done = 0;
    // The seventh key finds all six places full. The first six stay set, and done is 6.
    EXPECT_EQ(keyboard.setUsages(kKeyboardPage, {4, 5, 6, 7, 8, 9, 10}, &done),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(done, 6u);

    std::array<USAGE, 2> shortList{};
    // Two entries for six keys held: the call fills what fits and returns the count it needs.
    ULONG length = shortList.size();
    EXPECT_EQ(platform::HidP_GetUsages(HidP_Input, kKeyboardPage, kAnyCollection, shortList.data(),
                                       &length, keyboard.data.get(), keyboard.report.data(),
                                       keyboard.length()),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 6u); // how many it takes
    // Both short entries were filled with real usages before the call reported the shortfall.
    EXPECT_NE(shortList[0], 0);
    EXPECT_NE(shortList[1], 0);

    // Zeros in a list (the padding of a returned usage list) are skipped.
    EXPECT_EQ(keyboard.unsetUsages(kKeyboardPage, {0, 4, 0}), HIDP_STATUS_SUCCESS);
    // With key 4 gone one place is free. 0x65 fits; 0x66 lies outside the array's usages, which
    // end at 0x65.
    EXPECT_EQ(keyboard.setUsages(kKeyboardPage, {0x65}), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(keyboard.setUsages(kKeyboardPage, {0x66}), HIDP_STATUS_USAGE_NOT_FOUND);
}

TEST(HidPiUsages, ReadsAReportAsTheDeviceSendsIt) {
    ReportFixture keyboard(golden::kBootKeyboard, HidP_Input);
    // Modifier byte 0x11 has bits 0 and 4, which read back as 0xE0 and 0xE4; zero places are empty
    // and add nothing.
    keyboard.report = {0, 0x11, 0, 0x29, 0, 0x2C, 0, 0, 0}; // Ctrl+GUI, Escape, Space
    std::array<USAGE_AND_PAGE, 14> buttons{};
    // 14 entries cover every modifier bit and every place, the input usage-list length.
    ULONG length = buttons.size();
    ASSERT_EQ(platform::HidP_GetUsagesEx(HidP_Input, kAnyCollection, buttons.data(), &length,
                                         keyboard.data.get(), keyboard.report.data(),
                                         keyboard.length()),
              HIDP_STATUS_SUCCESS);
    std::set<std::pair<USAGE, USAGE>> seen;
    for (ULONG i = 0; i < length; ++i)
        seen.insert({buttons[i].UsagePage, buttons[i].Usage});
    EXPECT_EQ(seen, (std::set<std::pair<USAGE, USAGE>>{{kKeyboardPage, 0xE0},
                                                       {kKeyboardPage, 0xE4},
                                                       {kKeyboardPage, 0x29},
                                                       {kKeyboardPage, 0x2C}}));
    // Clear bits and empty places add no entries, so exactly four come back.
    EXPECT_EQ(length, 4u);
}

TEST(HidPiUsages, OutputLedsAndTheButtonNames) {
    ReportFixture leds(golden::kBootKeyboard, HidP_Output);
    // The output report: ID byte plus one byte of LED bits.
    ASSERT_EQ(leds.length(), 2u);
    std::array<USAGE, 2> on{1, 3};
    ULONG count = on.size();
    EXPECT_EQ(platform::HidP_SetButtons(HidP_Output, kLedPage, kAnyCollection, on.data(), &count,
                                        leds.data.get(), leds.report.data(), leds.length()),
              HIDP_STATUS_SUCCESS);
    // LED usages 1 and 3 are bits 0 and 2 of byte 1: 0x05.
    EXPECT_EQ(leds.byte(1), 0x05);
    std::array<USAGE, 5> read{};
    // Five entries, one per LED; only the two that are on come back.
    count = read.size();
    EXPECT_EQ(platform::HidP_GetButtons(HidP_Output, kLedPage, kAnyCollection, read.data(), &count,
                                        leds.data.get(), leds.report.data(), leds.length()),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    // A count of 1 unsets only the first usage of the list, LED 1, and leaves bit 2: 0x04.
    count = 1;
    EXPECT_EQ(platform::HidP_UnsetButtons(HidP_Output, kLedPage, kAnyCollection, on.data(), &count,
                                          leds.data.get(), leds.report.data(), leds.length()),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(leds.byte(1), 0x04);
    std::vector<USAGE> none;
    // The output report holds no keyboard-page usage, so the filtered read fails rather than
    // returning an empty list.
    EXPECT_EQ(leds.getUsages(kKeyboardPage, none), HIDP_STATUS_USAGE_NOT_FOUND);
}

TEST(HidPiReports, WrongLengthIdTypeAndPageAreRefused) {
    ReportFixture keyboard(golden::kBootKeyboard, HidP_Input);
    std::array<USAGE, 14> usages{};
    // A fresh count on each call, and a chosen type, page and length, so one report buffer serves
    // every refusal below.
    auto getUsages = [&](HIDP_REPORT_TYPE type, USAGE page, ULONG reportLength) {
        ULONG count = usages.size();
        return platform::HidP_GetUsages(type, page, kAnyCollection, usages.data(), &count,
                                        keyboard.data.get(), keyboard.report.data(), reportLength);
    };
    EXPECT_EQ(getUsages(HidP_Input, kKeyboardPage, 9), HIDP_STATUS_SUCCESS);
    // One byte short of the input report's nine.
    EXPECT_EQ(getUsages(HidP_Input, kKeyboardPage, 8), HIDP_STATUS_INVALID_REPORT_LENGTH);
    EXPECT_EQ(getUsages(HidP_Input, kKeyboardPage, 65), HIDP_STATUS_INVALID_REPORT_LENGTH);
    // The keyboard has no feature report, and length 0 for it is refused as a length.
    EXPECT_EQ(getUsages(HidP_Feature, kKeyboardPage, 0), HIDP_STATUS_INVALID_REPORT_LENGTH);
    EXPECT_EQ(getUsages(static_cast<HIDP_REPORT_TYPE>(3), kKeyboardPage, 9),
              HIDP_STATUS_INVALID_REPORT_TYPE);
    // The keyboard's input report has no button-page usages.
    EXPECT_EQ(getUsages(HidP_Input, kButtonPage, 9), HIDP_STATUS_USAGE_NOT_FOUND);
    // A descriptor without report IDs has reports whose byte 0 is 0.
    keyboard.report[0] = 1;
    // Byte 0 set to 1 is refused for reads and for writes alike.
    EXPECT_EQ(getUsages(HidP_Input, kKeyboardPage, 9), HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
    EXPECT_EQ(keyboard.setUsages(kKeyboardPage, {4}), HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
    // No input report has ID 1. Initializing for ID 0 succeeds and writes 0 back into byte 0.
    EXPECT_EQ(keyboard.initialize(1), HIDP_STATUS_REPORT_DOES_NOT_EXIST);
    EXPECT_EQ(keyboard.initialize(0), HIDP_STATUS_SUCCESS);
}

TEST(HidPiValues, MouseAxesAreSignedAndButtonsArePacked) {
    ReportFixture mouse(golden::kMouse, HidP_Input);
    // ID byte, a byte of button bits, then X, Y and the wheel, one byte each.
    ASSERT_EQ(mouse.length(), 5u);
    EXPECT_EQ(mouse.setUsages(kButtonPage, {1, 3}), HIDP_STATUS_SUCCESS);
    // -10 in eight bits of two's complement is 0xF6.
    EXPECT_EQ(mouse.setScaled(kGenericDesktop, kX, -10), HIDP_STATUS_SUCCESS);
    // Raw 0x81 goes in unchanged; read scaled it is the signed eight-bit value -127.
    EXPECT_EQ(mouse.setValue(kGenericDesktop, kY, 0x81), HIDP_STATUS_SUCCESS);
    // 127 is the top of the logical range: 0x7F.
    EXPECT_EQ(mouse.setScaled(kGenericDesktop, kWheel, 127), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(mouse.report,
              (std::vector<char>{0, 0x05, static_cast<char>(0xF6), static_cast<char>(0x81), 0x7F}));

    ULONG raw = 0;
    EXPECT_EQ(mouse.getValue(kGenericDesktop, kX, raw), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(raw, 0xF6u); // unscaled values come back as the report carries them
    LONG value = 0;
    EXPECT_EQ(mouse.getScaled(kGenericDesktop, kY, value), HIDP_STATUS_SUCCESS);
    // 0x81 as a signed byte: -127.
    EXPECT_EQ(value, -127);

    // -128 lies outside -127..127 and the item has no null state.
    mouse.report[4] = static_cast<char>(0x80);
    // The failed scaled read also sets the value to 0.
    EXPECT_EQ(mouse.getScaled(kGenericDesktop, kWheel, value), HIDP_STATUS_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(mouse.getValue(kGenericDesktop, kWheel, raw), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(raw, 0x80u); // no range check on the raw bits
    const std::vector<char> before = mouse.report;
    // 128 is above 127 with no null value to write instead, so nothing is written and the report
    // stays as it was.
    EXPECT_EQ(mouse.setScaled(kGenericDesktop, kWheel, 128), HIDP_STATUS_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(mouse.report, before);
    // There is no Z on the mouse, and a button has no value capability, so both reads fail as not
    // found.
    EXPECT_EQ(mouse.getScaled(kGenericDesktop, kZ, value), HIDP_STATUS_USAGE_NOT_FOUND);
    EXPECT_EQ(mouse.getScaled(kButtonPage, 1, value), HIDP_STATUS_USAGE_NOT_FOUND);
}

TEST(HidPiData, DataListRoundTripsOnMouseAndKeyboard) {
    // One input report per descriptor, written directly into the fixture's buffer.
    struct Case {
        std::span<const std::uint8_t> descriptor;
        std::vector<char> report; // every bit of it data, so the copy can match it exactly
    };
    // Mouse: buttons 1 and 3 with X 3, Y -2, wheel 127. Keyboard: modifiers 0xE0 and 0xE7 (0x81),
    // keys 0x04, 0x2C and 0x65.
    const Case cases[] = {
        {golden::kMouse, {0, 0x05, 0x03, static_cast<char>(0xFE), 0x7F}},
        {golden::kBootKeyboard, {0, static_cast<char>(0x81), 0, 0x04, 0x2C, 0x65, 0, 0, 0}},
    };
    for (const auto& [descriptor, report] : cases) {
        ReportFixture source(descriptor, HidP_Input);
        source.report = report;
        // Read from the given report into a list of data index and value entries.
        std::vector<HIDP_DATA> list = source.dataList();
        ASSERT_FALSE(list.empty());
        // The entries come out in ascending data index order.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return a.DataIndex < b.DataIndex;
        }));

        // A second fixture starts from a zero report for ID 0, so the bytes can only come from
        // SetData.
        ReportFixture copy(descriptor, HidP_Input);
        ULONG count = static_cast<ULONG>(list.size());
        // The list is applied as a whole; count comes back as the number of entries applied.
        EXPECT_EQ(platform::HidP_SetData(HidP_Input, list.data(), &count, copy.data.get(),
                                         copy.report.data(), copy.length()),
                  HIDP_STATUS_SUCCESS);
        // Because every set bit of the source was a data bit, the copy matches byte for byte.
        EXPECT_EQ(copy.report, source.report);
    }
}

TEST(HidPiData, MouseDataListNamesEachControlByItsDataIndex) {
    ReportFixture mouse(golden::kMouse, HidP_Input);
    // Button 2 alone (0x02), X 5, Y 0xFD, wheel 0.
    mouse.report = {0, 0x02, 0x05, static_cast<char>(0xFD), 0};
    const std::vector<HIDP_DATA> list = mouse.dataList();
    ASSERT_EQ(list.size(), 4u); // button 2 and the three axes; buttons that are off are left out
    // Looks up an entry by the data index the capabilities give the control, since the list holds
    // indices rather than usages.
    const auto entryFor = [&](USAGE page, USAGE usage) {
        const USHORT index = dataIndexOf(mouse.data, HidP_Input, page, usage);
        const auto found = std::find_if(list.begin(), list.end(),
                                        [&](const HIDP_DATA& d) { return d.DataIndex == index; });
        return found == list.end() ? std::optional<HIDP_DATA>() : *found;
    };
    ASSERT_TRUE(entryFor(kButtonPage, 2));
    EXPECT_TRUE(entryFor(kButtonPage, 2)->On);
    // Button 1 is off, so it has no entry at all, not one with On false.
    EXPECT_FALSE(entryFor(kButtonPage, 1));
    EXPECT_EQ(entryFor(kGenericDesktop, kX)->RawValue, 0x05u);
    EXPECT_EQ(entryFor(kGenericDesktop, kY)->RawValue, 0xFDu);
    // A zero value is still listed, unlike a button that is off.
    EXPECT_EQ(entryFor(kGenericDesktop, kWheel)->RawValue, 0u);

    // Two entries for the four the report holds.
    std::array<HIDP_DATA, 2> shortList{};
    ULONG count = shortList.size();
    EXPECT_EQ(platform::HidP_GetData(HidP_Input, shortList.data(), &count, mouse.data.get(),
                                     mouse.report.data(), mouse.length()),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    // count comes back as the four needed.
    EXPECT_EQ(count, 4u);
}

TEST(HidPiData, ARepeatedArrayUsageIsListedForEachPlace) {
    ReportFixture keyboard(golden::kBootKeyboard, HidP_Input);
    // 0x04 in all six key places.
    keyboard.report = {0, 0, 0, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04};
    const std::vector<HIDP_DATA> list = keyboard.dataList();
    // One entry per place, all under the same data index, rather than one entry per distinct
    // usage.
    ASSERT_EQ(list.size(), 6u);
    for (const HIDP_DATA& entry : list)
        EXPECT_EQ(entry.DataIndex, dataIndexOf(keyboard.data, HidP_Input, kKeyboardPage, 0x04));
}

TEST(HidPiData, SetDataStopsAtTheFirstBadEntry) {
    ReportFixture keyboard(golden::kBootKeyboard, HidP_Input);
    HIDP_DATA keyA{};
    // A known key, with On set so that SetData presses it.
    keyA.DataIndex = dataIndexOf(keyboard.data, HidP_Input, kKeyboardPage, 0x04);
    keyA.On = TRUE;
    HIDP_DATA unknown{};
    // NumberInputDataIndices is one past the highest index, since indices count from 0, so no
    // control has this index.
    unknown.DataIndex = capsOf(keyboard.data).NumberInputDataIndices;
    unknown.On = TRUE;
    std::array<HIDP_DATA, 2> list{keyA, unknown};
    ULONG count = list.size();
    EXPECT_EQ(platform::HidP_SetData(HidP_Input, list.data(), &count, keyboard.data.get(),
                                     keyboard.report.data(), keyboard.length()),
              HIDP_STATUS_DATA_INDEX_NOT_FOUND);
    // count comes back as the one entry applied before the unknown index, and key A stays pressed.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(keyboard.usagesOn(kKeyboardPage), std::multiset<USAGE>{0x04});

    // An empty list is refused with REPORT_DOES_NOT_EXIST and changes nothing.
    count = 0;
    EXPECT_EQ(platform::HidP_SetData(HidP_Input, list.data(), &count, keyboard.data.get(),
                                     keyboard.report.data(), keyboard.length()),
              HIDP_STATUS_REPORT_DOES_NOT_EXIST);
    EXPECT_EQ(count, 0u);

    // On FALSE under the key's index takes the key out of the array again.
    keyA.On = FALSE;
    count = 1;
    EXPECT_EQ(platform::HidP_SetData(HidP_Input, &keyA, &count, keyboard.data.get(),
                                     keyboard.report.data(), keyboard.length()),
              HIDP_STATUS_SUCCESS);
    // The array is empty once more.
    EXPECT_EQ(keyboard.usagesOn(kKeyboardPage), std::multiset<USAGE>{});
}

TEST(HidPiData, SetDataStopsAtAnArrayOfSingleUsagesAsAtAValueArray) {
    const std::vector<std::uint8_t> items = {
        0x15, 0x00,       // Logical Minimum (0)
        0x26, 0xFF, 0x00, // Logical Maximum (255)
        0x75, 0x08,       // Report Size (8)
        0x95, 0x02,       // Report Count (2)
        0x09, 0x30,       // Usage (X)
        0x09, 0x31,       // Usage (Y)
        0x81, 0x02,       // Input (Data, Variable, Absolute)
        0x05, 0x07,       // Usage Page (Keyboard)
        0x09, 0x8C,       // Usage (0x8C)
        0x09, 0x8D,       // Usage (0x8D)
        0x09, 0x8E,       // Usage (0x8E)
        0x09, 0x8F,       // Usage (0x8F)
        0x15, 0x01,       // Logical Minimum (1)
        0x25, 0x10,       // Logical Maximum (16)
        0x81, 0x00,       // Input (Data, Array, Absolute): two places
    };
    for (const bool numbered : {false, true}) {
        SCOPED_TRACE(numbered ? "with report IDs" : "without report IDs");
        // Byte 0 of the fixture's report, and so of the expected bytes below.
        const char id = numbered ? 1 : 0;
        ReportFixture device(inCollection(items, numbered), HidP_Input, id);
        // X and Y are the two eight-bit values.
        const USHORT x = dataIndexOf(device.data, HidP_Input, kGenericDesktop, kX);
        const USHORT y = dataIndexOf(device.data, HidP_Input, kGenericDesktop, kY);
        // 0x8D is one of the four single usages selectable in the two-place array.
        const USHORT key = dataIndexOf(device.data, HidP_Input, kKeyboardPage, 0x8D);
        // X is written twice: the third entry replaces the 0x11 of the first with 0x33, and the
        // fourth, the array's, stops the call.
        std::array<HIDP_DATA, 4> list{
            {{x, 0, {0x11}}, {y, 0, {0x22}}, {x, 0, {0x33}}, {key, 0, {0}}}};
        // Off or on, the array's entry is refused before any of its places is looked at.
        for (const BOOLEAN on : {FALSE, TRUE}) {
            // The same list is tried with the array entry off and then on.
            list[3].On = on;
            ULONG count = list.size();
            EXPECT_EQ(platform::HidP_SetData(HidP_Input, list.data(), &count, device.data.get(),
                                             device.report.data(), device.length()),
                      HIDP_STATUS_IS_VALUE_ARRAY);
            // Three entries applied; the fourth is refused.
            EXPECT_EQ(count, 3u);
            // X 0x33 and Y 0x22 in bytes 1 and 2; both places of the array stay 0.
            EXPECT_EQ(device.report, (std::vector<char>{id, 0x33, 0x22, 0, 0}));
        }
        // Reading is not refused: the usage a place holds is listed by its data index.
        ASSERT_EQ(device.setUsages(kKeyboardPage, {0x8D}), HIDP_STATUS_SUCCESS);
        // SetUsages placed the key. GetData then reports it under the same index that SetData
        // refused.
        const std::vector<HIDP_DATA> read = device.dataList();
        EXPECT_TRUE(std::any_of(read.begin(), read.end(), [&](const HIDP_DATA& entry) {
            return entry.DataIndex == key && entry.On;
        }));
    }
}

TEST(HidPiReportIds, CompositeReportsAreCheckedByTheirIdByte) {
    // Input report 1 of the composite, the mouse part.
    ReportFixture mouse(golden::kComposite, HidP_Input, 1);
    // Seven bytes with the ID.
    ASSERT_EQ(mouse.length(), 7u);
    EXPECT_EQ(mouse.byte(0), 1);
    EXPECT_EQ(mouse.setUsages(kButtonPage, {2}), HIDP_STATUS_SUCCESS);
    // The consumer control belongs to report 2, so a write into a report whose byte 0 is 1 is
    // refused.
    EXPECT_EQ(mouse.setUsages(kConsumerPage, {0xE9}), HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
    EXPECT_EQ(mouse.setValue(kGenericDesktop, kY, 0x1234), HIDP_STATUS_SUCCESS);
    // Y set to 0x1234 takes 16 bits, low byte first, in bytes 4 and 5.
    EXPECT_EQ(mouse.byte(4), 0x34);
    EXPECT_EQ(mouse.byte(5), 0x12);

    // Input report 2 holds the one-place consumer array.
    ReportFixture consumer(golden::kComposite, HidP_Input, 2);
    EXPECT_EQ(consumer.setUsages(kConsumerPage, {0xE9}), HIDP_STATUS_SUCCESS);
    // The place in byte 1 reads 0xE9, and byte 2 stays 0.
    EXPECT_EQ(consumer.byte(1), 0xE9);
    EXPECT_EQ(consumer.byte(2), 0x00);
    // The one place is taken, so a second consumer usage finds no room, and 0xE9 stays as it was.
    EXPECT_EQ(consumer.setUsages(kConsumerPage, {0xEA}), HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(consumer.usagesOn(kConsumerPage), std::multiset<USAGE>{0xE9});
    ULONG value = 0;
    // X and the buttons live in report 1, so reading them from a report whose ID byte is 2 is
    // refused by ID.
    EXPECT_EQ(consumer.getValue(kGenericDesktop, kX, value), HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
    std::vector<USAGE> buttons;
    EXPECT_EQ(consumer.getUsages(kButtonPage, buttons), HIDP_STATUS_INCOMPATIBLE_REPORT_ID);

    // An ID no input report declares: the data list has nothing to read, and a report cannot
    // be initialized for it.
    consumer.report[0] = 3;
    std::array<HIDP_DATA, 8> list{};
    // Room for eight entries: the refusal is about the ID, not space.
    ULONG count = list.size();
    EXPECT_EQ(platform::HidP_GetData(HidP_Input, list.data(), &count, consumer.data.get(),
                                     consumer.report.data(), consumer.length()),
              HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
    EXPECT_EQ(consumer.initialize(3), HIDP_STATUS_REPORT_DOES_NOT_EXIST);
    // ID 0 is refused as well, since no input report of this descriptor carries it.
    EXPECT_EQ(consumer.initialize(0), HIDP_STATUS_REPORT_DOES_NOT_EXIST);
}

TEST(HidPiScaling, PhysicalRangeRoundTripsAndBoundsAreChecked) {
    // X of report 1 scales physical -1024..1024 onto logical -32767..32767, as the raw values
    // below show.
    ReportFixture mouse(golden::kComposite, HidP_Input, 1);
    // The ends, zero, and values whose scaling is not exact, such as -1 and 333, must come back as
    // the same number.
    for (const LONG physical : {-1024, -1000, -1, 0, 1, 333, 1023, 1024}) {
        EXPECT_EQ(mouse.setScaled(kGenericDesktop, kX, physical), HIDP_STATUS_SUCCESS);
        LONG back = 0;
        EXPECT_EQ(mouse.getScaled(kGenericDesktop, kX, back), HIDP_STATUS_SUCCESS);
        EXPECT_EQ(back, physical);
    }
    ULONG raw = 0;
    EXPECT_EQ(mouse.setScaled(kGenericDesktop, kX, 1024), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(mouse.getValue(kGenericDesktop, kX, raw), HIDP_STATUS_SUCCESS);
    // The physical maximum 1024 maps to the logical maximum 32767.
    EXPECT_EQ(raw, 32767u);
    EXPECT_EQ(mouse.setScaled(kGenericDesktop, kX, -1024), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(mouse.getValue(kGenericDesktop, kX, raw), HIDP_STATUS_SUCCESS);
    // -1024 maps to the logical minimum.
    EXPECT_EQ(raw, 0x8001u); // -32767 in 16 bits
    // 1025 is past the physical maximum and is refused.
    EXPECT_EQ(mouse.setScaled(kGenericDesktop, kX, 1025), HIDP_STATUS_VALUE_OUT_OF_RANGE);
    // 0x8000 is -32768, one below the logical minimum; the raw write takes it without a check.
    EXPECT_EQ(mouse.setValue(kGenericDesktop, kX, 0x8000), HIDP_STATUS_SUCCESS);
    LONG value = 0;
    // X has no null state, so the out-of-range raw value fails the scaled read.
    EXPECT_EQ(mouse.getScaled(kGenericDesktop, kX, value), HIDP_STATUS_VALUE_OUT_OF_RANGE);
}

TEST(HidPiScaling, NullStateIsWrittenForOutOfRangeValues) {
    ReportFixture mouse(golden::kComposite, HidP_Input, 1);
    // The zero report's wheel reads as 0, replacing the 7.
    LONG value = 7;
    EXPECT_EQ(mouse.getScaled(kGenericDesktop, kWheel, value), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(value, 0);
    // A value inside -127..127 round trips.
    EXPECT_EQ(mouse.setScaled(kGenericDesktop, kWheel, -5), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(mouse.getScaled(kGenericDesktop, kWheel, value), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(value, -5);
    // The wheel's range is -127..127 with a null state: -128 is its null value.
    EXPECT_EQ(mouse.setScaled(kGenericDesktop, kWheel, 300), HIDP_STATUS_SUCCESS);
    // 300 is past 127; with a null state the write succeeds and stores the null value instead of
    // refusing.
    EXPECT_EQ(mouse.byte(6), 0x80);
    // Reading the null value answers HIDP_STATUS_NULL with a value of 0.
    EXPECT_EQ(mouse.getScaled(kGenericDesktop, kWheel, value), HIDP_STATUS_NULL);
    EXPECT_EQ(value, 0);
}

// A hat switch (0..7 as 0..315 degrees, null state) in four bits, four bits of padding, and a
// value whose physical range is empty.
constexpr std::uint8_t kHatAndBadRange[] = {
    0x05, 0x01,       // Usage Page (Generic Desktop)
    0x09, 0x05,       // Usage (Game Pad)
    0xA1, 0x01,       // Collection (Application)
    0x09, 0x39,       //   Usage (Hat Switch)
    0x15, 0x00,       //   Logical Minimum (0)
    0x25, 0x07,       //   Logical Maximum (7)
    0x35, 0x00,       //   Physical Minimum (0)
    0x46, 0x3B, 0x01, //   Physical Maximum (315)
    0x75, 0x04,       //   Report Size (4)
    0x95, 0x01,       //   Report Count (1)
    0x81, 0x42,       //   Input (Data, Variable, Absolute, Null State)
    0x81, 0x01,       //   Input (Constant)
    0x09, 0x32,       //   Usage (Z)
    0x15, 0x00,       //   Logical Minimum (0)
    0x25, 0x64,       //   Logical Maximum (100)
    0x35, 0x32,       //   Physical Minimum (50)
    0x45, 0x32,       //   Physical Maximum (50)
    0x75, 0x08,       //   Report Size (8)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0xC0,             // End Collection
};

TEST(HidPiScaling, HatSwitchNullAndAnEmptyPhysicalRange) {
    ReportFixture pad(kHatAndBadRange, HidP_Input);
    // ID byte, the hat and padding nibble, then Z.
    ASSERT_EQ(pad.length(), 3u);
    pad.report[1] = 0x08; // null: just above 0..7
    LONG value = 0;
    EXPECT_EQ(pad.getScaled(kGenericDesktop, kHatSwitch, value), HIDP_STATUS_NULL);
    // 0..7 over 0..315 degrees is 45 degrees a step, so 90 is 90 / 45 = 2.
    EXPECT_EQ(pad.setScaled(kGenericDesktop, kHatSwitch, 90), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(pad.byte(1), 0x02);
    EXPECT_EQ(pad.getScaled(kGenericDesktop, kHatSwitch, value), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(value, 90);
    // -1 lies outside 0..315, so the null value 8 is written, not an error.
    EXPECT_EQ(pad.setScaled(kGenericDesktop, kHatSwitch, -1), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(pad.byte(1), 0x08);

    // A failed scaled read answers 0; a failed raw read leaves the caller's value alone.
    value = 77;
    // Z's physical minimum and maximum are both 50, leaving no span to scale by.
    EXPECT_EQ(pad.getScaled(kGenericDesktop, kZ, value), HIDP_STATUS_BAD_LOG_PHY_VALUES);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(pad.setScaled(kGenericDesktop, kZ, 50), HIDP_STATUS_BAD_LOG_PHY_VALUES);
    // The raw write ignores the physical range: 42 lands in byte 2.
    EXPECT_EQ(pad.setValue(kGenericDesktop, kZ, 42), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(pad.byte(2), 42);
    ULONG raw = 77;
    // A button usage has no value capability, so the raw read fails.
    EXPECT_EQ(pad.getValue(kButtonPage, 1, raw), HIDP_STATUS_USAGE_NOT_FOUND);
    EXPECT_EQ(raw, 77u);
}

// Values at bit offsets that cross bytes: 3, 12 (signed) and 32 bits, then one bit.
constexpr std::uint8_t kUnaligned[] = {
    0x05, 0x01,                   // Usage Page (Generic Desktop)
    0x09, 0x04,                   // Usage (Joystick)
    0xA1, 0x01,                   // Collection (Application)
    0x09, 0x30,                   //   Usage (X)
    0x15, 0x00,                   //   Logical Minimum (0)
    0x25, 0x07,                   //   Logical Maximum (7)
    0x75, 0x03,                   //   Report Size (3)
    0x95, 0x01,                   //   Report Count (1)
    0x81, 0x02,                   //   Input (Data, Variable, Absolute)
    0x09, 0x31,                   //   Usage (Y)
    0x16, 0x00, 0xF8,             //   Logical Minimum (-2048)
    0x26, 0xFF, 0x07,             //   Logical Maximum (2047)
    0x75, 0x0C,                   //   Report Size (12)
    0x81, 0x02,                   //   Input (Data, Variable, Absolute)
    0x09, 0x32,                   //   Usage (Z)
    0x17, 0x00, 0x00, 0x00, 0x80, //   Logical Minimum (-2^31)
    0x27, 0xFF, 0xFF, 0xFF, 0x7F, //   Logical Maximum (2^31 - 1)
    0x75, 0x20,                   //   Report Size (32)
    0x81, 0x02,                   //   Input (Data, Variable, Absolute)
    0x05, 0x09,                   //   Usage Page (Button)
    0x09, 0x01,                   //   Usage (1)
    0x15, 0x00,                   //   Logical Minimum (0)
    0x25, 0x01,                   //   Logical Maximum (1)
    0x75, 0x01,                   //   Report Size (1)
    0x81, 0x02,                   //   Input (Data, Variable, Absolute)
    0xC0,                         // End Collection
};

TEST(HidPiValues, FieldsAcrossByteBoundariesKeepTheirNeighbours) {
    ReportFixture joystick(kUnaligned, HidP_Input);
    ASSERT_EQ(joystick.length(), 7u); // 48 bits after the ID byte
    // X raw 5 fills bits 0 to 2.
    EXPECT_EQ(joystick.setValue(kGenericDesktop, kX, 5), HIDP_STATUS_SUCCESS);
    // -2048 in 12 bits is 0x800.
    EXPECT_EQ(joystick.setScaled(kGenericDesktop, kY, -2048), HIDP_STATUS_SUCCESS);
    // -123456789 in 32 bits is 0xF8A432EB, across bits 15 to 46.
    EXPECT_EQ(joystick.setScaled(kGenericDesktop, kZ, -123456789), HIDP_STATUS_SUCCESS);
    // Button 1 is the report's last bit, bit 47.
    EXPECT_EQ(joystick.setUsages(kButtonPage, {1}), HIDP_STATUS_SUCCESS);
    // X in bits 0-2, Y in 3-14, Z in 15-46, the button in bit 47.
    const std::uint64_t bits =
        5 | std::uint64_t{0x800} << 3 | std::uint64_t{0xF8A432EB} << 15 | std::uint64_t{1} << 47;
    // Each byte after the ID must equal the matching eight bits of the expected value, so any bit
    // spilled into a neighbour shows.
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(joystick.byte(1 + i), static_cast<std::uint8_t>(bits >> (8 * i))) << i;

    ULONG raw = 0;
    LONG value = 0;
    EXPECT_EQ(joystick.getValue(kGenericDesktop, kX, raw), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(raw, 5u);
    EXPECT_EQ(joystick.getValue(kGenericDesktop, kY, raw), HIDP_STATUS_SUCCESS);
    // The raw read gives the 12-bit pattern without sign extension.
    EXPECT_EQ(raw, 0x800u);
    EXPECT_EQ(joystick.getScaled(kGenericDesktop, kY, value), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(value, -2048);
    EXPECT_EQ(joystick.getScaled(kGenericDesktop, kZ, value), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(value, -123456789);
    EXPECT_EQ(joystick.usagesOn(kButtonPage), std::multiset<USAGE>{1});

    // Only Y's 12 bits are written, 0xFFF, which reads back as -1. X, Z and the button around it
    // keep their values.
    EXPECT_EQ(joystick.setValue(kGenericDesktop, kY, 0xFFFFFFFF), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(joystick.getValue(kGenericDesktop, kX, raw), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(raw, 5u);
    EXPECT_EQ(joystick.getScaled(kGenericDesktop, kY, value), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(joystick.getScaled(kGenericDesktop, kZ, value), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(value, -123456789);
    // The top of Z's 32-bit range goes through scaling and back unchanged.
    EXPECT_EQ(joystick.setScaled(kGenericDesktop, kZ, 2147483647), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(joystick.getScaled(kGenericDesktop, kZ, value), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(value, 2147483647);
    EXPECT_EQ(joystick.usagesOn(kButtonPage), std::multiset<USAGE>{1});
}

TEST(HidPiValueArrays, FeatureAndLocatorBuffersRoundTrip) {
    // Feature report 3 of the composite holds the vendor value array, usage 2.
    ReportFixture feature(golden::kComposite, HidP_Feature, 3);
    constexpr USAGE kVendorPage = 0xFF00;
    // Eight bytes, the last with its top bit set, so no value is treated as signed on the way.
    std::array<char, 8> in{1, 2, 3, 4, 5, 6, 7, static_cast<char>(0xFF)};
    EXPECT_EQ(platform::HidP_SetUsageValueArray(HidP_Feature, kVendorPage, kAnyCollection, 2,
                                                in.data(), in.size(), feature.data.get(),
                                                feature.report.data(), feature.length()),
              HIDP_STATUS_SUCCESS);
    // The array's bytes land right after the ID byte, in order.
    EXPECT_TRUE(std::equal(in.begin(), in.end(), feature.report.begin() + 1));
    std::array<char, 8> out{};
    EXPECT_EQ(platform::HidP_GetUsageValueArray(HidP_Feature, kVendorPage, kAnyCollection, 2,
                                                out.data(), out.size(), feature.data.get(),
                                                feature.report.data(), feature.length()),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(out, in);
    // Seven bytes are one short of the array.
    EXPECT_EQ(platform::HidP_GetUsageValueArray(HidP_Feature, kVendorPage, kAnyCollection, 2,
                                                out.data(), 7, feature.data.get(),
                                                feature.report.data(), feature.length()),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    // The single-value operations act on place 0, with its whole bits.
    ULONG raw = 0;
    // Byte 1 is place 0, so the raw read gives 1.
    EXPECT_EQ(feature.getValue(kVendorPage, 2, raw), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(raw, 1u);
    // 0x1FF is cut to place 0's eight bits, 0xFF; place 1 keeps its 2.
    EXPECT_EQ(feature.setValue(kVendorPage, 2, 0x1FF), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(feature.byte(1), 0xFF);
    EXPECT_EQ(feature.byte(2), 2);
    // The data list leaves value arrays out.
    EXPECT_TRUE(feature.dataList().empty());

    ReportFixture mouse(golden::kComposite, HidP_Input, 1);
    // X is a single value, so an array read of it is refused.
    EXPECT_EQ(platform::HidP_GetUsageValueArray(HidP_Input, kGenericDesktop, kAnyCollection, kX,
                                                out.data(), out.size(), mouse.data.get(),
                                                mouse.report.data(), mouse.length()),
              HIDP_STATUS_NOT_VALUE_ARRAY);
    // A usage of a range capability with several places is no value array either.
    const std::uint8_t range[] = {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x19, 0x30, 0x29,
                                  0x31, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xC0};
    // Two eight-bit places for usages 0x30 and 0x31 in one range capability.
    ReportFixture axes(range, HidP_Input);
    EXPECT_EQ(platform::HidP_GetUsageValueArray(HidP_Input, kGenericDesktop, kAnyCollection, kY,
                                                out.data(), out.size(), axes.data.get(),
                                                axes.report.data(), axes.length()),
              HIDP_STATUS_NOT_VALUE_ARRAY);

    // The locator's output report: ID byte plus 64 bytes of one value array.
    ReportFixture locator(testing_support::locatorDescriptor(), HidP_Output);
    ASSERT_EQ(locator.length(), 65u);
    // 0x52 first and 0x1F last mark both ends of the 64 bytes.
    std::array<char, 64> payload{0x52};
    payload[63] = 0x1F;
    EXPECT_EQ(platform::HidP_SetUsageValueArray(HidP_Output, kVendorPage, kAnyCollection, 3,
                                                payload.data(), payload.size(), locator.data.get(),
                                                locator.report.data(), locator.length()),
              HIDP_STATUS_SUCCESS);
    // Bytes 1 and 64 show the whole array was copied, with no room to spare.
    EXPECT_EQ(locator.byte(1), 0x52);
    EXPECT_EQ(locator.byte(64), 0x1F);
}

TEST(HidPiValueArrays, PlacesOfOddBitSizesArePackedTightly) {
    // Four 12-bit places: 48 bits in 6 bytes.
    const std::uint8_t descriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
                                       0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x0F,
                                       0x75, 0x0C, 0x95, 0x04, 0x81, 0x02, 0xC0};
    ReportFixture values(descriptor, HidP_Input);
    ASSERT_EQ(values.length(), 7u);
    // The array copies bits straight through, so these six bytes must appear unchanged after the
    // ID byte.
    std::array<char, 6> in{0x21,
                           0x43,
                           0x65,
                           static_cast<char>(0x87),
                           static_cast<char>(0xA9),
                           static_cast<char>(0xCB)};
    EXPECT_EQ(platform::HidP_SetUsageValueArray(HidP_Input, 0xFF00, kAnyCollection, 2, in.data(),
                                                in.size(), values.data.get(), values.report.data(),
                                                values.length()),
              HIDP_STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), values.report.begin() + 1));
    std::array<char, 6> out{};
    // Five bytes hold 40 bits, fewer than the 48 the four places need.
    EXPECT_EQ(platform::HidP_GetUsageValueArray(HidP_Input, 0xFF00, kAnyCollection, 2, out.data(),
                                                5, values.data.get(), values.report.data(),
                                                values.length()),
              HIDP_STATUS_BUFFER_TOO_SMALL);
}

TEST(HidPiExtendedAttributes, UnknownGlobalItemsReachTheirControls) {
    const std::uint8_t descriptor[] = {
        0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, // Generic Desktop, Joystick, Application
        0xC5, 0x2A,                         //   reserved global item, tag 0xC
        0xF6, 0x34, 0x12,                   //   reserved global item, tag 0xF
        0xC5, 0x2B,                         //   tag 0xC again: replaces the first
        0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0};
    // Parsed despite the two unknown global tags.
    const Preparsed data = parse(descriptor);
    ASSERT_TRUE(data);
    // Aligned room for the attributes record and the tokens that follow it.
    alignas(8) std::array<std::uint8_t, 64> buffer{};
    auto* attributes = reinterpret_cast<PHIDP_EXTENDED_ATTRIBUTES>(buffer.data());
    // Room for the record alone.
    ULONG length = sizeof(HIDP_EXTENDED_ATTRIBUTES);
    EXPECT_EQ(platform::HidP_GetExtendedAttributes(HidP_Input, 0, data.get(), attributes, &length),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    // The needed length is the record plus two tokens, one per distinct unknown tag.
    EXPECT_EQ(length, sizeof(HIDP_EXTENDED_ATTRIBUTES) + 2 * sizeof(HIDP_UNKNOWN_TOKEN));
    // Asked again with the returned length, which the 64-byte buffer holds.
    ASSERT_EQ(platform::HidP_GetExtendedAttributes(HidP_Input, 0, data.get(), attributes, &length),
              HIDP_STATUS_SUCCESS);
    ASSERT_EQ(attributes->NumGlobalUnknowns, 2);
    // The record is packed to four bytes; its pointer member is read by value, not bound.
    const PHIDP_UNKNOWN_TOKEN tokens = attributes->GlobalUnknowns;
    // The tokens are reached through the pointer copied out above.
    ASSERT_NE(tokens, nullptr);
    // One token for tag 0xC, holding the data 0x2B of the second item, which replaced the first's
    // 0x2A.
    EXPECT_EQ(tokens[0].Token, 0xC5);
    EXPECT_EQ(tokens[0].BitField, 0x2Bu);
    EXPECT_EQ(tokens[1].Token, 0xF6);
    // The two data bytes 0x34 0x12 read as 0x1234, low byte first.
    EXPECT_EQ(tokens[1].BitField, 0x1234u);
    // This descriptor has a single input control, so data index 1 and any output index are not
    // found.
    EXPECT_EQ(platform::HidP_GetExtendedAttributes(HidP_Input, 1, data.get(), attributes, &length),
              HIDP_STATUS_DATA_INDEX_NOT_FOUND);
    EXPECT_EQ(platform::HidP_GetExtendedAttributes(HidP_Output, 0, data.get(), attributes, &length),
              HIDP_STATUS_DATA_INDEX_NOT_FOUND);

    const Preparsed mouse = parse(golden::kMouse);
    length = sizeof(HIDP_EXTENDED_ATTRIBUTES);
    // The mouse carries no unknown items: success with no tokens and a null pointer.
    EXPECT_EQ(platform::HidP_GetExtendedAttributes(HidP_Input, 0, mouse.get(), attributes, &length),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(attributes->NumGlobalUnknowns, 0);
    const PHIDP_UNKNOWN_TOKEN noTokens = attributes->GlobalUnknowns;
    EXPECT_EQ(noTokens, nullptr);
}

// A value without bits among ordinary ones, an item with a report count of 0, padding, a
// constant item with a usage, and a second value without bits at the very end of the report.
constexpr std::uint8_t kZeroSizeAndConstant[] = {
    0x05, 0x01,       // Usage Page (Generic Desktop)
    0x09, 0x04,       // Usage (Joystick)
    0xA1, 0x01,       // Collection (Application)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x09, 0x30,       //   Usage (X)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x01,       //   Report Count (1)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x09, 0x31,       //   Usage (Y)
    0x75, 0x00,       //   Report Size (0)
    0x95, 0x03,       //   Report Count (3)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x09, 0x32,       //   Usage (Z)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x00,       //   Report Count (0)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x95, 0x01,       //   Report Count (1)
    0x81, 0x01,       //   Input (Constant): padding
    0x09, 0x35,       //   Usage (Rz)
    0x81, 0x03,       //   Input (Constant, Variable)
    0x09, 0x36,       //   Usage (Slider)
    0x75, 0x00,       //   Report Size (0)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0xC0,             // End Collection
};

TEST(HidPiZeroSize, ItemsWithoutBitsKeepCapsAndIndicesButNeverTouchTheReport) {
    ReportFixture stick(kZeroSizeAndConstant, HidP_Input);
    ASSERT_TRUE(stick.data);
    // Data items of no bits and the constant item with a usage still shape the caps.
    const HIDP_CAPS caps = capsOf(stick.data);
    EXPECT_EQ(caps.InputReportByteLength, 4); // ID, X, the padding byte, Rz
    EXPECT_EQ(caps.NumberInputValueCaps, 4);  // X, Y, Rz, Slider: none for Z or the padding
    EXPECT_EQ(caps.NumberInputDataIndices, 4);
    const std::vector<HIDP_VALUE_CAPS> values = valueCapsOf(stick.data, HidP_Input);
    ASSERT_EQ(values.size(), 4u);
    // Y keeps its three bitless places in one capability, with data index 1.
    EXPECT_EQ(values[1].NotRange.Usage, kY);
    EXPECT_EQ(values[1].BitSize, 0);
    EXPECT_EQ(values[1].ReportCount, 3);
    EXPECT_EQ(values[1].NotRange.DataIndex, 1);
    // Rz, a constant item with a usage, still gets a capability; BitField 0x03 is its main item's
    // flags, and it takes data index 2.
    EXPECT_EQ(values[2].NotRange.Usage, 0x35);
    EXPECT_EQ(values[2].BitField, 0x03);
    EXPECT_EQ(values[2].NotRange.DataIndex, 2);
    // The Slider at the very end also holds no bits.
    EXPECT_EQ(values[3].BitSize, 0);
    // Four entries are possible, though only two ever appear in a list.
    EXPECT_EQ(platform::HidP_MaxDataListLength(HidP_Input, stick.data.get()), 4u);

    // X 0x11, padding 0xFF, Rz 0x22.
    stick.report = {0, 0x11, static_cast<char>(0xFF), 0x22};
    const std::vector<HIDP_DATA> list = stick.dataList();
    // The padding byte never appears in the list.
    ASSERT_EQ(list.size(), 2u); // X and Rz; the values without bits say nothing
    EXPECT_EQ(list[0].DataIndex, 0);
    EXPECT_EQ(list[0].RawValue, 0x11u);
    EXPECT_EQ(list[1].DataIndex, 2);
    EXPECT_EQ(list[1].RawValue, 0x22u);

    // Every write below must leave these bytes as they are.
    const std::vector<char> before = stick.report;
    ULONG raw = 7;
    // Writes to the bitless Slider succeed and change nothing, and its raw read gives 0.
    EXPECT_EQ(stick.setValue(kGenericDesktop, 0x36, 0xFFFFFFFF), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(stick.setScaled(kGenericDesktop, 0x36, 100), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(stick.getValue(kGenericDesktop, 0x36, raw), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(raw, 0u);
    std::array<char, 4> array{1, 2, 3, 4};
    // An array write to Y's bitless places also succeeds with no effect.
    EXPECT_EQ(platform::HidP_SetUsageValueArray(HidP_Input, kGenericDesktop, kAnyCollection, kY,
                                                array.data(), array.size(), stick.data.get(),
                                                stick.report.data(), stick.length()),
              HIDP_STATUS_SUCCESS);
    // Data index 3 is the Slider; SetData accepts it and writes nothing.
    HIDP_DATA slider{};
    slider.DataIndex = 3;
    slider.RawValue = 0xFF;
    ULONG count = 1;
    EXPECT_EQ(platform::HidP_SetData(HidP_Input, &slider, &count, stick.data.get(),
                                     stick.report.data(), stick.length()),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(stick.report, before);
}

// An array of three places whose selectors count through Usage 0x20, Usage 0x10 and the range
// 0x30..0x31 from 1, although its logical range starts at 5.
constexpr std::uint8_t kSelectorArray[] = {
    0x06, 0x00, 0xFF, // Usage Page (Vendor 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x09, 0x20,       //   Usage (0x20)
    0x09, 0x10,       //   Usage (0x10)
    0x19, 0x30,       //   Usage Minimum (0x30)
    0x29, 0x31,       //   Usage Maximum (0x31)
    0x15, 0x05,       //   Logical Minimum (5)
    0x25, 0x08,       //   Logical Maximum (8)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x03,       //   Report Count (3)
    0x81, 0x00,       //   Input (Data, Array, Absolute)
    0xC0,             // End Collection
};

TEST(HidPiArrays, PlacesHoldOneBasedPositionsAndZeroIsEmpty) {
    constexpr USAGE kVendorPage = 0xFF00;
    ReportFixture array(kSelectorArray, HidP_Input);
    // Places hold 4, 0 and 2. Counting from 1 through 0x20, 0x10, 0x30, 0x31, position 4 is 0x31,
    // 0 is empty, and 2 is 0x10.
    array.report = {0, 0x04, 0x00, 0x02};
    std::vector<USAGE> usages;
    ASSERT_EQ(array.getUsages(kVendorPage, usages), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(usages, (std::vector<USAGE>{0x31, 0x10})); // place order
    std::array<USAGE_AND_PAGE, 6> buttons{};
    ULONG length = buttons.size();
    ASSERT_EQ(platform::HidP_GetUsagesEx(HidP_Input, kAnyCollection, buttons.data(), &length,
                                         array.data.get(), array.report.data(), array.length()),
              HIDP_STATUS_SUCCESS);
    // The empty place adds no entry.
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(buttons[0].Usage, 0x31);
    EXPECT_EQ(buttons[1].Usage, 0x10);

    // The same usage twice takes two places; a full array keeps what was placed before.
    ASSERT_EQ(array.initialize(0), HIDP_STATUS_SUCCESS);
    ULONG done = 0;
    // 0x20 is position 1 and takes two places, 0x30 is position 3 and fills the third, and 0x10
    // finds no room.
    EXPECT_EQ(array.setUsages(kVendorPage, {0x20, 0x20, 0x30, 0x10}, &done),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(array.report, (std::vector<char>{0, 1, 1, 3}));
    ASSERT_EQ(array.initialize(0), HIDP_STATUS_SUCCESS);
    // 0x99 is no usage of the array, so the call stops at the first entry with done 0, and 0x10 is
    // not set.
    EXPECT_EQ(array.setUsages(kVendorPage, {0x99, 0x10}, &done), HIDP_STATUS_USAGE_NOT_FOUND);
    EXPECT_EQ(done, 0u);
    // 0x10 was never placed, so it cannot be unset.
    EXPECT_EQ(array.unsetUsages(kVendorPage, {0x10}), HIDP_STATUS_BUTTON_NOT_PRESSED);

    // Turned off through the data list, a usage of a range leaves its place and the later ones
    // move down.
    array.report = {0, 3, 1, 2};
    // Positions 3, 1 and 2 are 0x30, 0x20 and 0x10.
    HIDP_DATA off{};
    off.DataIndex = dataIndexOf(array.data, HidP_Input, kVendorPage, 0x30);
    off.On = FALSE;
    ULONG count = 1;
    EXPECT_EQ(platform::HidP_SetData(HidP_Input, &off, &count, array.data.get(),
                                     array.report.data(), array.length()),
              HIDP_STATUS_SUCCESS);
    // 0x30's place is removed, and positions 1 and 2 move down into places 0 and 1, leaving the
    // last place 0.
    EXPECT_EQ(array.report, (std::vector<char>{0, 1, 2, 0}));
    // 0x30 is in no place now, so the second call is refused.
    EXPECT_EQ(platform::HidP_SetData(HidP_Input, &off, &count, array.data.get(),
                                     array.report.data(), array.length()),
              HIDP_STATUS_BUTTON_NOT_PRESSED);
}

// Report ID 1 carries an 8-bit X; the output reports hold padding only.
constexpr std::uint8_t kNumberedWithPaddingOutput[] = {
    0x05, 0x01, // Usage Page (Generic Desktop)
    0x09, 0x04, // Usage (Joystick)
    0xA1, 0x01, // Collection (Application)
    0x85, 0x01, //   Report ID (1)
    0x09, 0x30, //   Usage (X)
    0x75, 0x08, //   Report Size (8)
    0x95, 0x01, //   Report Count (1)
    0x81, 0x02, //   Input (Data, Variable, Absolute)
    0x95, 0x02, //   Report Count (2)
    0x91, 0x01, //   Output (Constant)
    0xC0,       // End Collection
};

TEST(HidPiReportIds, IdByteZeroIsAcceptedAndInitializationWritesTheIdThenZeros) {
    // Input report 1 is two bytes: the ID and X.
    ReportFixture input(kNumberedWithPaddingOutput, HidP_Input, 1);
    input.report = {0, 0x42};
    ULONG raw = 0;
    // Byte 0 is 0 here, yet the read and the write both succeed.
    EXPECT_EQ(input.getValue(kGenericDesktop, kX, raw), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(raw, 0x42u);
    EXPECT_EQ(input.setValue(kGenericDesktop, kX, 0x43), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(input.report, (std::vector<char>{0, 0x43}));

    // Three 0xFF bytes, of which the call is given two: it writes ID 1 and a zero, and the third
    // byte stays 0xFF.
    std::vector<char> buffer(3, static_cast<char>(0xFF));
    EXPECT_EQ(
        platform::HidP_InitializeReportForID(HidP_Input, 1, input.data.get(), buffer.data(), 2),
        HIDP_STATUS_SUCCESS);
    EXPECT_EQ(buffer, (std::vector<char>{1, 0, static_cast<char>(0xFF)}));
    // No input report has ID 2.
    EXPECT_EQ(
        platform::HidP_InitializeReportForID(HidP_Input, 2, input.data.get(), buffer.data(), 2),
        HIDP_STATUS_REPORT_DOES_NOT_EXIST);

    // Padding counts in the output length but makes no report.
    EXPECT_EQ(capsOf(input.data).OutputReportByteLength, 3);
    // Three bytes, the output length from the caps.
    std::array<char, 3> output{};
    EXPECT_EQ(platform::HidP_InitializeReportForID(HidP_Output, 1, input.data.get(), output.data(),
                                                   output.size()),
              HIDP_STATUS_REPORT_DOES_NOT_EXIST);
}

// Every report operation checks the preparsed data first and its pointers before touching them.
void expectEveryOperationAnswers(PHIDP_PREPARSED_DATA data, NTSTATUS expected, PCHAR report,
                                 ULONG reportLength, bool nullArguments) {
    std::array<USAGE, 4> usages{1};
    std::array<USAGE_AND_PAGE, 4> buttons{};
    std::array<HIDP_DATA, 4> list{};
    std::array<char, 8> array{};
    ULONG length = 4, value = 0;
    LONG scaled = 0;
    // nullArguments swaps every count and value pointer for null; the report pointer is chosen by
    // the caller.
    ULONG* const lengthArg = nullArguments ? nullptr : &length;
    // Each call below must answer the expected status rather than follow a bad pointer.
    EXPECT_EQ(
        platform::HidP_GetData(HidP_Input, list.data(), lengthArg, data, report, reportLength),
        expected);
    EXPECT_EQ(
        platform::HidP_SetData(HidP_Input, list.data(), lengthArg, data, report, reportLength),
        expected);
    EXPECT_EQ(platform::HidP_GetUsages(HidP_Input, kButtonPage, 0, usages.data(), lengthArg, data,
                                       report, reportLength),
              expected);
    EXPECT_EQ(platform::HidP_GetUsagesEx(HidP_Input, 0, buttons.data(), lengthArg, data, report,
                                         reportLength),
              expected);
    EXPECT_EQ(platform::HidP_SetUsages(HidP_Input, kButtonPage, 0, usages.data(), lengthArg, data,
                                       report, reportLength),
              expected);
    EXPECT_EQ(platform::HidP_UnsetUsages(HidP_Input, kButtonPage, 0, usages.data(), lengthArg, data,
                                         report, reportLength),
              expected);
    EXPECT_EQ(platform::HidP_GetUsageValue(HidP_Input, kGenericDesktop, 0, kX,
                                           nullArguments ? nullptr : &value, data, report,
                                           reportLength),
              expected);
    EXPECT_EQ(platform::HidP_GetScaledUsageValue(HidP_Input, kGenericDesktop, 0, kX,
                                                 nullArguments ? nullptr : &scaled, data, report,
                                                 reportLength),
              expected);
    EXPECT_EQ(platform::HidP_GetUsageValueArray(HidP_Input, kGenericDesktop, 0, kX,
                                                nullArguments ? nullptr : array.data(),
                                                array.size(), data, report, reportLength),
              expected);
    EXPECT_EQ(platform::HidP_SetUsageValueArray(HidP_Input, kGenericDesktop, 0, kX,
                                                nullArguments ? nullptr : array.data(),
                                                array.size(), data, report, reportLength),
              expected);
    if (nullArguments)
        return; // the remaining operations take no output pointer besides the report
    EXPECT_EQ(platform::HidP_SetUsageValue(HidP_Input, kGenericDesktop, 0, kX, 1, data, report,
                                           reportLength),
              expected);
    EXPECT_EQ(platform::HidP_SetScaledUsageValue(HidP_Input, kGenericDesktop, 0, kX, 1, data,
                                                 report, reportLength),
              expected);
    EXPECT_EQ(platform::HidP_InitializeReportForID(HidP_Input, 0, data, report, reportLength),
              expected);
}

TEST(HidPiReports, BadPreparsedDataAndNullPointersAreAnsweredNotFollowed) {
    std::array<char, 5> report{};
    // Null preparsed data is refused by every operation.
    expectEveryOperationAnswers(nullptr, HIDP_STATUS_INVALID_PREPARSED_DATA, report.data(),
                                report.size(), false);
    // So is a zeroed buffer the parser did not make.
    std::array<std::uint8_t, 256> foreign{};
    expectEveryOperationAnswers(reinterpret_cast<PHIDP_PREPARSED_DATA>(foreign.data()),
                                HIDP_STATUS_INVALID_PREPARSED_DATA, report.data(), report.size(),
                                false);
    const Preparsed mouse = parse(golden::kMouse);
    // A null report pointer gives HIDP_STATUS_NULL for every operation.
    expectEveryOperationAnswers(mouse.get(), HIDP_STATUS_NULL, nullptr, report.size(), false);
    // A good report with null count and value pointers: HIDP_STATUS_NULL as well.
    expectEveryOperationAnswers(mouse.get(), HIDP_STATUS_NULL, report.data(), report.size(), true);
    // One byte short of the mouse's five-byte input report: every operation refuses the length.
    expectEveryOperationAnswers(mouse.get(), HIDP_STATUS_INVALID_REPORT_LENGTH, report.data(),
                                report.size() - 1, false);

    HIDP_EXTENDED_ATTRIBUTES attributes{};
    ULONG length = sizeof attributes;
    // The extended-attributes query refuses null preparsed data the same way.
    EXPECT_EQ(platform::HidP_GetExtendedAttributes(HidP_Input, 0, nullptr, &attributes, &length),
              HIDP_STATUS_INVALID_PREPARSED_DATA);
    EXPECT_EQ(
        platform::HidP_GetExtendedAttributes(HidP_Input, 0, mouse.get(), &attributes, nullptr),
        HIDP_STATUS_NULL);
    // -1 is as unknown a report type as 3.
    EXPECT_EQ(platform::HidP_GetExtendedAttributes(static_cast<HIDP_REPORT_TYPE>(-1), 0,
                                                   mouse.get(), &attributes, &length),
              HIDP_STATUS_INVALID_REPORT_TYPE);
}

} // namespace
