// The capability queries' contract: status codes, filters and short buffers.

#include "GoldenDescriptors.h"
#include "HidParseTestSupport.h"
#include "tests/support/FakeDeviceSource.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace hidparse_test;

namespace {

// The report types are 0 input, 1 output and 2 feature, so 3 is just past the last one the queries
// know.
constexpr auto kNoSuchReportType = static_cast<HIDP_REPORT_TYPE>(3);

// Every operation refuses preparsed data it did not make, without touching it.
void expectAllRefuse(PHIDP_PREPARSED_DATA data) {
    HIDP_CAPS caps{};
    EXPECT_EQ(platform::HidP_GetCaps(data, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    std::array<HIDP_LINK_COLLECTION_NODE, 4> nodes{};
    // A count of 4 is large enough for any real list, so the only reason left to refuse is the
    // preparsed data.
    ULONG nodeCount = nodes.size();
    EXPECT_EQ(platform::HidP_GetLinkCollectionNodes(nodes.data(), &nodeCount, data),
              HIDP_STATUS_INVALID_PREPARSED_DATA);
    std::array<HIDP_BUTTON_CAPS, 4> buttons{};
    USHORT length = buttons.size();
    EXPECT_EQ(platform::HidP_GetButtonCaps(HidP_Input, buttons.data(), &length, data),
              HIDP_STATUS_INVALID_PREPARSED_DATA);
    std::array<HIDP_VALUE_CAPS, 4> values{};
    length = values.size();
    // Page, collection and usage 0 filter nothing, so this query too can fail only on the
    // preparsed data.
    EXPECT_EQ(
        platform::HidP_GetSpecificValueCaps(HidP_Input, 0, 0, 0, values.data(), &length, data),
        HIDP_STATUS_INVALID_PREPARSED_DATA);
}

TEST(HidPiPreparsedData, NullForeignAndReleasedPointersAreRefused) {
    expectAllRefuse(nullptr);
    // A zeroed buffer of 256 bytes is not preparsed data the parser made, however large it is, and
    // must be refused like null.
    std::array<std::uint8_t, 256> foreign{};
    expectAllRefuse(reinterpret_cast<PHIDP_PREPARSED_DATA>(foreign.data()));

    PHIDP_PREPARSED_DATA released =
        platform::ParsePreparsedData(golden::kMouse, sizeof golden::kMouse);
    ASSERT_NE(released, nullptr);
    // The first free succeeds. Afterwards every query refuses the same pointer, and a second free
    // returns false, as freeing null does.
    EXPECT_TRUE(platform::FreePreparsedData(released));
    expectAllRefuse(released);
    EXPECT_FALSE(platform::FreePreparsedData(released));
    EXPECT_FALSE(platform::FreePreparsedData(nullptr));
}

TEST(HidPiPreparsedData, NullDescriptorIsRefused) {
    // A null descriptor with a non-zero length gives no preparsed data.
    EXPECT_EQ(platform::ParsePreparsedData(nullptr, 10), nullptr);
}

TEST(HidPiCaps, UnknownReportTypeIsRefused) {
    const Preparsed data = parse(golden::kMouse);
    std::array<HIDP_BUTTON_CAPS, 4> buttons{};
    USHORT length = buttons.size();
    // Report type 3 is refused by the button and value queries alike before any capability is
    // looked at.
    EXPECT_EQ(platform::HidP_GetButtonCaps(kNoSuchReportType, buttons.data(), &length, data.get()),
              HIDP_STATUS_INVALID_REPORT_TYPE);
    std::array<HIDP_VALUE_CAPS, 4> values{};
    EXPECT_EQ(platform::HidP_GetValueCaps(kNoSuchReportType, values.data(), &length, data.get()),
              HIDP_STATUS_INVALID_REPORT_TYPE);
}

TEST(HidPiCaps, NullArgumentsAreReportedNotFollowed) {
    const Preparsed data = parse(golden::kMouse);
    // Each null output pointer is answered with HIDP_STATUS_NULL; for the node query both the
    // buffer and its count are null.
    EXPECT_EQ(platform::HidP_GetCaps(data.get(), nullptr), HIDP_STATUS_NULL);
    std::array<HIDP_VALUE_CAPS, 4> values{};
    EXPECT_EQ(platform::HidP_GetValueCaps(HidP_Input, values.data(), nullptr, data.get()),
              HIDP_STATUS_NULL);
    EXPECT_EQ(platform::HidP_GetLinkCollectionNodes(nullptr, nullptr, data.get()),
              HIDP_STATUS_NULL);
}

TEST(HidPiCaps, ShortBufferIsFilledAndTheNeededCountReported) {
    const Preparsed data = parse(golden::kComposite);
    std::array<HIDP_VALUE_CAPS, 3> values{};
    values[1].UsagePage = 0xBEEF; // must stay untouched: beyond the caller's length
    // Room for one of the three input value caps. The first is written, the needed count comes
    // back in length, and the sentinel in the second entry shows nothing is written past the
    // length given.
    USHORT length = 1;
    EXPECT_EQ(platform::HidP_GetValueCaps(HidP_Input, values.data(), &length, data.get()),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(values[0].NotRange.Usage, 0x31);
    EXPECT_EQ(values[1].UsagePage, 0xBEEF);

    // Length 0 with a null buffer is a pure size query: nothing is written and the count of 3
    // still comes back.
    length = 0;
    EXPECT_EQ(platform::HidP_GetValueCaps(HidP_Input, nullptr, &length, data.get()),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 3);

    std::array<HIDP_LINK_COLLECTION_NODE, 5> nodes{};
    nodes[2].LinkUsage = 0xBEEF;
    // Two of the five nodes fit. Node 1 is written, and node 2's sentinel shows the call stops at
    // the count it was given.
    ULONG nodeCount = 2;
    EXPECT_EQ(platform::HidP_GetLinkCollectionNodes(nodes.data(), &nodeCount, data.get()),
              HIDP_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(nodeCount, 5u);
    EXPECT_EQ(nodes[1].LinkUsage, 0x01);
    EXPECT_EQ(nodes[2].LinkUsage, 0xBEEF);
}

TEST(HidPiCaps, NothingMatchingIsUsageNotFound) {
    const Preparsed data = parse(golden::kMouse);
    std::array<HIDP_BUTTON_CAPS, 4> buttons{};
    USHORT length = buttons.size();
    // The mouse has no feature buttons: USAGE_NOT_FOUND, with the length set to 0 rather than left
    // at 4.
    EXPECT_EQ(platform::HidP_GetButtonCaps(HidP_Feature, buttons.data(), &length, data.get()),
              HIDP_STATUS_USAGE_NOT_FOUND);
    EXPECT_EQ(length, 0);
    length = buttons.size();
    // Button usage 4 lies past the mouse's three buttons, so the specific query matches nothing
    // and says so with the same status.
    EXPECT_EQ(platform::HidP_GetSpecificButtonCaps(HidP_Input, 0x09, 0, 4, buttons.data(), &length,
                                                   data.get()),
              HIDP_STATUS_USAGE_NOT_FOUND);
}

// Buttons 0x21 and 0x22 as values of no bits: one range of one place, however many places the
// item declares.
TEST(HidPiCaps, ValueRangeWithoutBitsIsOneRangeOfOnePlace) {
    const std::vector<std::uint8_t> items = {
        0x05, 0x09, // Usage Page (Button)
        0x19, 0x21, // Usage Minimum (0x21)
        0x29, 0x22, // Usage Maximum (0x22)
        0x15, 0x00, // Logical Minimum (0)
        0x25, 0x01, // Logical Maximum (1)
        0x95, 0x02, // Report Count (2)
        0x75, 0x00, // Report Size (0)
        0x81, 0x02, // Input (Data, Variable, Absolute)
    };
    for (const bool numbered : {false, true}) {
        SCOPED_TRACE(numbered ? "with report IDs" : "without report IDs");
        // Parsed once without and once with Report ID 1 in front of the same items.
        const Preparsed data = parse(inCollection(items, numbered));
        ASSERT_TRUE(data);
        // The general list and the query for usage 0x22 alone should each return the same one
        // range capability, so both are gathered into one vector and checked alike.
        std::vector<HIDP_VALUE_CAPS> found = valueCapsOf(data, HidP_Input);
        std::array<HIDP_VALUE_CAPS, 2> specific{};
        USHORT length = specific.size();
        ASSERT_EQ(platform::HidP_GetSpecificValueCaps(HidP_Input, 0x09, 0, 0x22, specific.data(),
                                                      &length, data.get()),
                  HIDP_STATUS_SUCCESS);
        found.insert(found.end(), specific.begin(), specific.begin() + length);
        ASSERT_EQ(found.size(), 2u);
        for (const HIDP_VALUE_CAPS& caps : found) {
            EXPECT_TRUE(caps.IsRange);
            EXPECT_EQ(caps.ReportID, numbered ? 1 : 0);
            EXPECT_EQ(caps.Range.UsageMin, 0x21);
            EXPECT_EQ(caps.Range.UsageMax, 0x22);
            // The range ends at data index 1: one index for each of its two usages, although it
            // holds no bits.
            EXPECT_EQ(caps.Range.DataIndexMax, 1);
            EXPECT_EQ(caps.BitSize, 0);
            EXPECT_EQ(caps.ReportCount, 1);
        }
        // Items of no bits with a 0..1 logical range are reported as values and never also as
        // buttons.
        EXPECT_TRUE(buttonCapsOf(data, HidP_Input).empty());
    }
}

TEST(HidPiListLengths, CountDataIndicesAndPressableUsages) {
    const Preparsed keyboard = parse(golden::kBootKeyboard);
    // Eight modifier bits plus six places in the key array, not the array's 102 usages.
    EXPECT_EQ(platform::HidP_MaxDataListLength(HidP_Input, keyboard.get()), 14u);
    // The keyboard's output report has five data indices; the usage-list count below shows that
    // all five are on page 0x08.
    EXPECT_EQ(platform::HidP_MaxDataListLength(HidP_Output, keyboard.get()), 5u);
    // Page 0 counts usages of every page, here the same 14 as the data list.
    EXPECT_EQ(platform::HidP_MaxUsageListLength(HidP_Input, 0, keyboard.get()), 14u);
    EXPECT_EQ(platform::HidP_MaxUsageListLength(HidP_Output, 0x08, keyboard.get()), 5u);
    // The input report holds no usage of page 0x08, so the filtered count is 0.
    EXPECT_EQ(platform::HidP_MaxUsageListLength(HidP_Input, 0x08, keyboard.get()), 0u);

    // Composite: two buttons and a one-place consumer array; X, Y, the wheel; a value array
    // counted once.
    const Preparsed composite = parse(golden::kComposite);
    EXPECT_EQ(platform::HidP_MaxUsageListLength(HidP_Input, 0, composite.get()), 3u);
    // Six: the three usages above plus X, Y and the wheel.
    EXPECT_EQ(platform::HidP_MaxDataListLength(HidP_Input, composite.get()), 6u);
    EXPECT_EQ(platform::HidP_MaxDataListLength(HidP_Feature, composite.get()), 1u);

    const Preparsed mouse = parse(golden::kMouse);
    EXPECT_EQ(platform::HidP_MaxUsageListLength(HidP_Input, 0x09, mouse.get()), 3u);
    // An unknown report type and null preparsed data give 0, since these queries return a count
    // rather than a status.
    EXPECT_EQ(platform::HidP_MaxDataListLength(kNoSuchReportType, mouse.get()), 0u);
    EXPECT_EQ(platform::HidP_MaxUsageListLength(kNoSuchReportType, 0, mouse.get()), 0u);
    EXPECT_EQ(platform::HidP_MaxDataListLength(HidP_Input, nullptr), 0u);
    EXPECT_EQ(platform::HidP_MaxUsageListLength(HidP_Input, 0, nullptr), 0u);
}

// Which usages the specific query returns for a filter, in capability order.
std::vector<USAGE> valueUsagesMatching(const Preparsed& data, USAGE page, USHORT link,
                                       USAGE usage) {
    // Eight entries are more than any filter below matches. A status other than SUCCESS leaves the
    // list empty, so a failed query shows up as an empty result.
    std::array<HIDP_VALUE_CAPS, 8> values{};
    USHORT length = values.size();
    const NTSTATUS status = platform::HidP_GetSpecificValueCaps(HidP_Input, page, link, usage,
                                                                values.data(), &length, data.get());
    std::vector<USAGE> usages;
    if (status == HIDP_STATUS_SUCCESS) {
        // Range.UsageMin shares its place in the HIDP_VALUE_CAPS union with NotRange.Usage, so
        // this reads the usage of single-usage capabilities too.
        for (USHORT i = 0; i < length; ++i)
            usages.push_back(values[i].Range.UsageMin);
    }
    return usages;
}

TEST(HidPiCaps, SpecificQueriesFilterByPageCollectionAndUsage) {
    const Preparsed data = parse(golden::kComposite);
    using Usages = std::vector<USAGE>;
    // With no filter all three input values come back in capability order: Y before X, then the
    // wheel.
    EXPECT_EQ(valueUsagesMatching(data, 0, 0, 0), (Usages{0x31, 0x30, 0x38}));
    EXPECT_EQ(valueUsagesMatching(data, 0x01, 0, 0x30), Usages{0x30});
    // Page 0x0C holds no value in this descriptor, so nothing matches.
    EXPECT_EQ(valueUsagesMatching(data, 0x0C, 0, 0), Usages{});
    // Link collection 2 holds only the wheel; collection 1 holds X and Y.
    EXPECT_EQ(valueUsagesMatching(data, 0, 2, 0), Usages{0x38});
    EXPECT_EQ(valueUsagesMatching(data, 0, 1, 0), (Usages{0x31, 0x30}));
    // The root is the first top-level collection itself; the axes lie in its children.
    EXPECT_EQ(valueUsagesMatching(data, 0, HIDP_LINK_COLLECTION_ROOT, 0), Usages{});

    std::array<HIDP_BUTTON_CAPS, 4> buttons{};
    USHORT length = buttons.size();
    // A usage inside a range matches the range.
    ASSERT_EQ(platform::HidP_GetSpecificButtonCaps(HidP_Input, 0, 0, 0xE9, buttons.data(), &length,
                                                   data.get()),
              HIDP_STATUS_SUCCESS);
    ASSERT_EQ(length, 1);
    // Page 0 leaves the page unfiltered; the one match is the consumer-page capability.
    EXPECT_EQ(buttons[0].UsagePage, 0x0C);

    const Preparsed locator = parse(testing_support::locatorDescriptor());
    std::array<HIDP_VALUE_CAPS, 2> values{};
    length = values.size();
    // The locator's output value, usage 3 on vendor page 0xFF00, sits in the root collection
    // itself, unlike the composite's axes.
    EXPECT_EQ(platform::HidP_GetSpecificValueCaps(HidP_Output, 0xFF00, HIDP_LINK_COLLECTION_ROOT, 3,
                                                  values.data(), &length, locator.get()),
              HIDP_STATUS_SUCCESS);
    EXPECT_EQ(length, 1);
}

} // namespace
