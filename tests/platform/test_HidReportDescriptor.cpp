// Golden descriptors with their expected capabilities, and descriptors the parser must refuse.

#include "GoldenDescriptors.h"
#include "HidParseTestSupport.h"
#include "platform/hidclass/HidReportDescriptor.h"
#include "tests/support/FakeDeviceSource.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

using namespace hidparse_test;

namespace {

// Where a capability's bits start in its report (byte 0 is the report ID).
std::uint32_t bitOffsetOf(const Preparsed& data, HIDP_REPORT_TYPE type, USAGE page, USAGE usage) {
    // Scans the parsed field list in order and returns the first non-padding field whose report
    // type and page match and whose usage range contains the usage. Array entries that share bits
    // resolve to the same offset whichever usage in the range is asked for.
    const platform::ParsedDescriptor* descriptor = platform::DescriptorOf(data.get());
    for (const platform::ReportField& field : descriptor->fields) {
        if (!field.isPadding && field.reportType == type && field.usagePage == page &&
            field.usageMin <= usage && usage <= field.usageMax)
            return field.bitOffset;
    }
    // The failure is non-fatal so the test keeps running. Every expected offset in this file is at
    // least 8, so the returned 0 also fails the caller's comparison.
    ADD_FAILURE() << "no field for usage " << page << ":" << usage;
    return 0;
}

// A single vendor-page application collection with one 64-byte input value and one 64-byte output
// value.
TEST(HidReportDescriptorGolden, Locator) {
    const Preparsed data = parse(testing_support::locatorDescriptor());
    ASSERT_TRUE(data);
    const HIDP_CAPS caps = capsOf(data);
    EXPECT_EQ(caps.UsagePage, 0xFF00);
    EXPECT_EQ(caps.Usage, 0x01);
    // 64 one-byte fields make 64 bytes, plus the ID byte, giving 65 even though the descriptor
    // declares no report IDs.
    EXPECT_EQ(caps.InputReportByteLength, 65);
    EXPECT_EQ(caps.OutputReportByteLength, 65);
    EXPECT_EQ(caps.FeatureReportByteLength, 0);
    EXPECT_EQ(caps.NumberLinkCollectionNodes, 1);
    EXPECT_EQ(caps.NumberInputButtonCaps, 0);
    EXPECT_EQ(caps.NumberInputValueCaps, 1);
    EXPECT_EQ(caps.NumberInputDataIndices, 1);
    EXPECT_EQ(caps.NumberOutputValueCaps, 1);
    EXPECT_EQ(caps.NumberOutputDataIndices, 1);
    EXPECT_EQ(caps.NumberFeatureValueCaps, 0);

    // Input and output are built the same way and differ only in usage (2 versus 3), so one loop
    // checks both.
    for (const HIDP_REPORT_TYPE type : {HidP_Input, HidP_Output}) {
        const USAGE usage = type == HidP_Input ? 2 : 3;
        const std::vector<HIDP_VALUE_CAPS> values = valueCapsOf(data, type);
        ASSERT_EQ(values.size(), 1u);
        const HIDP_VALUE_CAPS& value = values[0];
        EXPECT_EQ(value.UsagePage, 0xFF00);
        EXPECT_EQ(value.ReportID, 0);
        EXPECT_FALSE(value.IsRange);
        EXPECT_EQ(value.NotRange.Usage, usage);
        // Each report type numbers its data indices from 0 on its own, so both values get index 0.
        EXPECT_EQ(value.NotRange.DataIndex, 0);
        EXPECT_EQ(value.BitSize, 8);
        EXPECT_EQ(value.ReportCount, 64);
        EXPECT_EQ(value.LogicalMin, 0);
        EXPECT_EQ(value.LogicalMax, 255);
        EXPECT_TRUE(value.IsAbsolute);
        // 0x02 is the Variable bit of the main item's data flags; Constant and Relative are clear.
        EXPECT_EQ(value.BitField, 0x02);
        EXPECT_EQ(value.LinkCollection, 0);
        EXPECT_EQ(value.LinkUsagePage, 0xFF00);
        // The value starts at bit 8, just after the ID byte at byte 0.
        EXPECT_EQ(bitOffsetOf(data, type, 0xFF00, usage), 8u);
    }
    const std::vector<HIDP_LINK_COLLECTION_NODE> nodes = nodesOf(data);
    ASSERT_EQ(nodes.size(), 1u);
    // Collection type 1 is Application in the HID collection encoding.
    EXPECT_EQ(nodes[0].CollectionType, 1u);
    EXPECT_EQ(nodes[0].NumberOfChildren, 0);
}

TEST(HidReportDescriptorGolden, BootKeyboard) {
    const Preparsed data = parse(golden::kBootKeyboard);
    ASSERT_TRUE(data);
    const HIDP_CAPS caps = capsOf(data);
    EXPECT_EQ(caps.UsagePage, 0x01);
    EXPECT_EQ(caps.Usage, 0x06);
    EXPECT_EQ(caps.InputReportByteLength, 9);  // modifiers, reserved byte, six keys, ID
    EXPECT_EQ(caps.OutputReportByteLength, 2); // five LEDs and three padding bits, ID
    EXPECT_EQ(caps.NumberInputButtonCaps, 2);
    EXPECT_EQ(caps.NumberInputValueCaps, 0);
    // Eight modifier bits plus key usages 0x00 through 0x65, which is 102 usages.
    EXPECT_EQ(caps.NumberInputDataIndices, 8 + 102);
    EXPECT_EQ(caps.NumberOutputButtonCaps, 1);
    EXPECT_EQ(caps.NumberOutputDataIndices, 5);

    const std::vector<HIDP_BUTTON_CAPS> input = buttonCapsOf(data, HidP_Input);
    ASSERT_EQ(input.size(), 2u);
    const HIDP_BUTTON_CAPS& modifiers = input[0];
    EXPECT_EQ(modifiers.UsagePage, 0x07);
    EXPECT_TRUE(modifiers.IsRange);
    EXPECT_EQ(modifiers.Range.UsageMin, 0xE0);
    EXPECT_EQ(modifiers.Range.UsageMax, 0xE7);
    EXPECT_EQ(modifiers.Range.DataIndexMin, 0);
    // The modifiers take data indices 0 through 7, one per usage from 0xE0 to 0xE7.
    EXPECT_EQ(modifiers.Range.DataIndexMax, 7);
    EXPECT_EQ(modifiers.BitField, 0x02);
    const HIDP_BUTTON_CAPS& keys = input[1];
    EXPECT_TRUE(keys.IsRange);
    EXPECT_EQ(keys.Range.UsageMin, 0x00);
    EXPECT_EQ(keys.Range.UsageMax, 0x65);
    EXPECT_EQ(keys.Range.DataIndexMin, 8);
    // The keys continue from 8, so 8 + 0x65 = 109.
    EXPECT_EQ(keys.Range.DataIndexMax, 109);
    EXPECT_EQ(keys.BitField, 0x00); // an array
    EXPECT_TRUE(keys.IsAbsolute);
    EXPECT_EQ(bitOffsetOf(data, HidP_Input, 0x07, 0xE0), 8u);
    // 8 bits for the ID byte, 8 for the modifiers and 8 for the reserved byte give 24.
    EXPECT_EQ(bitOffsetOf(data, HidP_Input, 0x07, 0x04), 24u); // after the reserved byte

    const std::vector<HIDP_BUTTON_CAPS> leds = buttonCapsOf(data, HidP_Output);
    ASSERT_EQ(leds.size(), 1u);
    EXPECT_EQ(leds[0].UsagePage, 0x08);
    EXPECT_EQ(leds[0].Range.UsageMin, 1);
    EXPECT_EQ(leds[0].Range.UsageMax, 5);
    EXPECT_EQ(leds[0].Range.DataIndexMin, 0);
    EXPECT_EQ(leds[0].Range.DataIndexMax, 4);
    // The LED bits start right after the ID byte. Their three padding bits are skipped by
    // bitOffsetOf because padding fields are excluded.
    EXPECT_EQ(bitOffsetOf(data, HidP_Output, 0x08, 1), 8u);
}

TEST(HidReportDescriptorGolden, ThreeButtonMouse) {
    const Preparsed data = parse(golden::kMouse);
    ASSERT_TRUE(data);
    const HIDP_CAPS caps = capsOf(data);
    EXPECT_EQ(caps.Usage, 0x02);
    // The ID byte, one buttons byte and three one-byte values make 5.
    EXPECT_EQ(caps.InputReportByteLength, 5);
    EXPECT_EQ(caps.OutputReportByteLength, 0);
    // The application collection plus the pointer collection nested in it.
    EXPECT_EQ(caps.NumberLinkCollectionNodes, 2);
    EXPECT_EQ(caps.NumberInputButtonCaps, 1);
    EXPECT_EQ(caps.NumberInputValueCaps, 3);
    // Three buttons plus three values.
    EXPECT_EQ(caps.NumberInputDataIndices, 6);

    const std::vector<HIDP_LINK_COLLECTION_NODE> nodes = nodesOf(data);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].LinkUsage, 0x02);
    EXPECT_EQ(nodes[0].NumberOfChildren, 1);
    EXPECT_EQ(nodes[0].FirstChild, 1);
    EXPECT_EQ(nodes[1].LinkUsage, 0x01);
    EXPECT_EQ(nodes[1].LinkUsagePage, 0x01);
    EXPECT_EQ(nodes[1].Parent, 0);
    // Type 0 is Physical; the pointer's parent is node 0, the application.
    EXPECT_EQ(nodes[1].CollectionType, 0u);

    const std::vector<HIDP_BUTTON_CAPS> buttons = buttonCapsOf(data, HidP_Input);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0].UsagePage, 0x09);
    EXPECT_EQ(buttons[0].Range.UsageMin, 1);
    EXPECT_EQ(buttons[0].Range.UsageMax, 3);
    EXPECT_EQ(buttons[0].Range.DataIndexMin, 0);
    // Buttons are declared before the axes, so they take the first data indices, 0 to 2.
    EXPECT_EQ(buttons[0].Range.DataIndexMax, 2);
    EXPECT_EQ(buttons[0].LinkCollection, 1);
    EXPECT_EQ(buttons[0].LinkUsage, 0x01);

    // One item declares X, Y, Wheel: the last usage comes first and takes the lowest index.
    const std::vector<HIDP_VALUE_CAPS> values = valueCapsOf(data, HidP_Input);
    ASSERT_EQ(values.size(), 3u);
    const USAGE expectedUsages[] = {0x38, 0x31, 0x30};
    // X follows the ID and buttons bytes at bit 16, Y at 24 and Wheel at 32. The capabilities are
    // listed in reverse, so these offsets descend.
    const std::uint32_t expectedOffsets[] = {32, 24, 16};
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Labels any failure with the loop index, because the three values are checked with the
        // same expectations.
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i].NotRange.Usage, expectedUsages[i]);
        // Data indices continue after the three buttons: Wheel 3, Y 4, X 5.
        EXPECT_EQ(values[i].NotRange.DataIndex, 3 + i);
        EXPECT_EQ(values[i].LogicalMin, -127);
        EXPECT_EQ(values[i].LogicalMax, 127);
        EXPECT_FALSE(values[i].IsAbsolute);
        EXPECT_EQ(values[i].BitSize, 8);
        EXPECT_EQ(values[i].ReportCount, 1);
        EXPECT_EQ(bitOffsetOf(data, HidP_Input, 0x01, expectedUsages[i]), expectedOffsets[i]);
    }
}

TEST(HidReportDescriptorGolden, CompositeWithReportIds) {
    const Preparsed data = parse(golden::kComposite);
    ASSERT_TRUE(data);
    const HIDP_CAPS caps = capsOf(data);
    EXPECT_EQ(caps.UsagePage, 0x01);
    EXPECT_EQ(caps.Usage, 0x02);
    // Report 1 is the longest input report: the ID byte, one buttons byte, 2 bytes each for X and
    // Y, and 1 byte for the wheel. The reported length is that of the longest report, not of each
    // report.
    EXPECT_EQ(caps.InputReportByteLength, 7); // ID 1: buttons byte, X, Y, wheel
    EXPECT_EQ(caps.OutputReportByteLength, 0);
    EXPECT_EQ(caps.FeatureReportByteLength, 9);
    EXPECT_EQ(caps.NumberLinkCollectionNodes, 5);
    EXPECT_EQ(caps.NumberInputButtonCaps, 2);
    EXPECT_EQ(caps.NumberInputValueCaps, 3);
    // Two mouse buttons, three mouse values and 0x400 consumer usages all share one input index
    // space across the top-level collections.
    EXPECT_EQ(caps.NumberInputDataIndices, 2 + 3 + 0x400);
    EXPECT_EQ(caps.NumberFeatureValueCaps, 1);
    EXPECT_EQ(caps.NumberFeatureDataIndices, 1);

    // Mouse(0) holds Pointer(1) and Wheel(2), linked newest first; the consumer (3) and vendor
    // (4) collections follow the first top-level collection.
    const std::vector<HIDP_LINK_COLLECTION_NODE> nodes = nodesOf(data);
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0].NumberOfChildren, 2);
    // FirstChild is the most recently opened child (Wheel, 2). Wheel's NextSibling points back to
    // Pointer (1), and Pointer's NextSibling of 0 ends the chain.
    EXPECT_EQ(nodes[0].FirstChild, 2);
    // Top-level collections are chained as siblings too: mouse to consumer (3), consumer to vendor
    // (4), and vendor ends with 0.
    EXPECT_EQ(nodes[0].NextSibling, 3);
    EXPECT_EQ(nodes[2].NextSibling, 1);
    EXPECT_EQ(nodes[1].NextSibling, 0);
    EXPECT_EQ(nodes[1].Parent, 0);
    EXPECT_EQ(nodes[2].Parent, 0);
    // Type 2 is Logical.
    EXPECT_EQ(nodes[2].CollectionType, 2u);
    EXPECT_EQ(nodes[2].LinkUsage, 0x38);
    EXPECT_EQ(nodes[3].LinkUsagePage, 0x0C);
    EXPECT_EQ(nodes[3].NextSibling, 4);
    EXPECT_EQ(nodes[4].LinkUsagePage, 0xFF00);
    EXPECT_EQ(nodes[4].NextSibling, 0);

    const std::vector<HIDP_VALUE_CAPS> values = valueCapsOf(data, HidP_Input);
    ASSERT_EQ(values.size(), 3u);
    const HIDP_VALUE_CAPS& y = values[0];
    const HIDP_VALUE_CAPS& x = values[1];
    const HIDP_VALUE_CAPS& wheel = values[2];
    // Y is listed before X because the item lists its last usage first, so Y takes data index 2
    // and X takes 3, after buttons 0 and 1.
    EXPECT_EQ(y.NotRange.Usage, 0x31);
    EXPECT_EQ(x.NotRange.Usage, 0x30);
    EXPECT_EQ(y.NotRange.DataIndex, 2);
    EXPECT_EQ(x.NotRange.DataIndex, 3);
    EXPECT_EQ(x.ReportID, 1);
    EXPECT_EQ(x.BitSize, 16);
    EXPECT_EQ(x.LogicalMin, -32767);
    EXPECT_EQ(x.LogicalMax, 32767);
    EXPECT_EQ(x.PhysicalMin, -1024);
    EXPECT_EQ(x.PhysicalMax, 1024);
    EXPECT_EQ(x.UnitsExp, 0x0Eu);
    EXPECT_EQ(x.Units, 0x11u);
    EXPECT_EQ(x.LinkCollection, 1);
    // X starts after the ID byte and the buttons byte at bit 16; the 16-bit X pushes Y to bit 32.
    EXPECT_EQ(bitOffsetOf(data, HidP_Input, 0x01, 0x30), 16u);
    EXPECT_EQ(bitOffsetOf(data, HidP_Input, 0x01, 0x31), 32u);
    // Pop restored the logical range and dropped the physical range and unit.
    EXPECT_EQ(wheel.NotRange.Usage, 0x38);
    EXPECT_EQ(wheel.LinkCollection, 2);
    EXPECT_EQ(wheel.LogicalMin, -127);
    EXPECT_EQ(wheel.PhysicalMax, 0);
    EXPECT_EQ(wheel.Units, 0u);
    // The wheel reports a null state; the mouse axes above are not checked for it.
    EXPECT_TRUE(wheel.HasNull);
    // It comes after X (3), since the wheel is declared in a later item.
    EXPECT_EQ(wheel.NotRange.DataIndex, 4);
    // 8 (ID) + 8 (buttons) + 16 (X) + 16 (Y) = 48.
    EXPECT_EQ(bitOffsetOf(data, HidP_Input, 0x01, 0x38), 48u);

    const std::vector<HIDP_BUTTON_CAPS> buttons = buttonCapsOf(data, HidP_Input);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].ReportID, 1);
    EXPECT_EQ(buttons[0].Range.UsageMax, 2);
    const HIDP_BUTTON_CAPS& consumer = buttons[1];
    EXPECT_EQ(consumer.ReportID, 2);
    EXPECT_EQ(consumer.UsagePage, 0x0C);
    EXPECT_EQ(consumer.Range.UsageMin, 0);
    EXPECT_EQ(consumer.Range.UsageMax, 0x3FF);
    EXPECT_EQ(consumer.Range.DataIndexMin, 5);
    // The consumer range carries on after the five mouse indices, so 0 through 0x3FF maps to 5
    // through 5 + 0x3FF.
    EXPECT_EQ(consumer.Range.DataIndexMax, 5 + 0x3FF);
    EXPECT_EQ(consumer.LinkCollection, 3);
    // 0xE9 is one entry of the consumer array. The whole array sits right after report 2's ID
    // byte, so any usage in the range gives bit 8.
    EXPECT_EQ(bitOffsetOf(data, HidP_Input, 0x0C, 0xE9), 8u);

    // The four-byte usage names its own page whatever the usage page in force.
    const std::vector<HIDP_VALUE_CAPS> feature = valueCapsOf(data, HidP_Feature);
    ASSERT_EQ(feature.size(), 1u);
    EXPECT_EQ(feature[0].UsagePage, 0xFF00);
    EXPECT_EQ(feature[0].NotRange.Usage, 2);
    EXPECT_EQ(feature[0].ReportID, 3);
    EXPECT_EQ(feature[0].ReportCount, 8);
    // The feature value is in the vendor collection, node 4, under report ID 3. Its eight one-byte
    // fields plus the ID byte account for the feature length of 9.
    EXPECT_EQ(feature[0].LinkCollection, 4);
}

// Each top-level collection parsed on its own starts its nodes, data indices and report lengths
// afresh; the global items before it (the usage page, the logical range) still apply.
TEST(HidReportDescriptorTopLevel, EachCollectionParsesOnItsOwn) {
    const std::span<const std::uint8_t> bytes = golden::kComposite;
    // The third argument picks which top-level collection to parse. The result is wrapped in
    // Preparsed, like the results from parse.
    const auto parseOne = [&](std::size_t index) {
        return Preparsed(platform::ParsePreparsedData(bytes.data(), bytes.size(), index));
    };
    // Three top-level collections: mouse, consumer and vendor. Parsed together they make the five
    // nodes checked above.
    EXPECT_EQ(platform::ParseReportDescriptor(bytes)->topLevelCollections, 3u);

    const Preparsed mouse = parseOne(0);
    ASSERT_TRUE(mouse);
    EXPECT_EQ(capsOf(mouse).NumberLinkCollectionNodes, 3);
    // With only its own collection parsed, the mouse root has no following top-level sibling.
    EXPECT_EQ(nodesOf(mouse)[0].NextSibling, 0);
    // The five mouse indices alone, with none of the 0x400 consumer indices.
    EXPECT_EQ(capsOf(mouse).NumberInputDataIndices, 5);
    EXPECT_EQ(capsOf(mouse).FeatureReportByteLength, 0);

    const Preparsed consumer = parseOne(1);
    ASSERT_TRUE(consumer);
    const HIDP_CAPS caps = capsOf(consumer);
    EXPECT_EQ(caps.UsagePage, 0x0C);
    EXPECT_EQ(caps.Usage, 0x01);
    EXPECT_EQ(caps.NumberLinkCollectionNodes, 1);
    // The consumer report on its own is the ID byte plus two bytes, so the longer mouse report no
    // longer sets the length.
    EXPECT_EQ(caps.InputReportByteLength, 3);
    EXPECT_EQ(caps.NumberInputDataIndices, 0x400);
    const std::vector<HIDP_BUTTON_CAPS> keys = buttonCapsOf(consumer, HidP_Input);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].ReportID, 2);
    // The consumer collection is now its own root, so its link collection becomes 0 and its data
    // indices restart at 0.
    EXPECT_EQ(keys[0].LinkCollection, 0);
    EXPECT_EQ(keys[0].Range.DataIndexMin, 0);

    const Preparsed vendor = parseOne(2);
    ASSERT_TRUE(vendor);
    EXPECT_EQ(capsOf(vendor).InputReportByteLength, 0);
    EXPECT_EQ(capsOf(vendor).FeatureReportByteLength, 9);
    const std::vector<HIDP_VALUE_CAPS> feature = valueCapsOf(vendor, HidP_Feature);
    ASSERT_EQ(feature.size(), 1u);
    // The logical range declared before the vendor collection still applies when that collection
    // is parsed alone.
    EXPECT_EQ(feature[0].LogicalMax, 255);
    EXPECT_EQ(feature[0].NotRange.DataIndex, 0);

    // Index 3 is past the last of the three top-level collections, so parsing returns nothing.
    EXPECT_FALSE(parseOne(3));
}

// Concatenates `times` copies of item in order; a count of zero gives an empty vector.
std::vector<std::uint8_t> repeated(std::vector<std::uint8_t> item, std::size_t times) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < times; ++i)
        bytes.insert(bytes.end(), item.begin(), item.end());
    return bytes;
}

// Joins the parts in the order given; empty parts add nothing.
std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> bytes;
    for (const auto& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// An 8-bit input value with one usage, preceded by `before`.
std::vector<std::uint8_t> byteInput(std::vector<std::uint8_t> before = {}) {
    // `before` goes first so its global and local items are in force when the main item at the end
    // is parsed.
    return concat({before, {0x75, 0x08, 0x95, 0x01, 0x09, 0x30, 0x81, 0x02}});
}

TEST(HidReportDescriptorBounds, DescriptorOfExactly4096BytesIsAcceptedOneMoreIsNot) {
    // One-byte Unit Exponent items change nothing the caps report; they stretch the descriptor.
    constexpr std::uint8_t kUnitExponentZero = 0x54;
    // base is a complete descriptor, so each byte prepended to it only makes the descriptor longer
    // and adds no field.
    const std::vector<std::uint8_t> base = inCollection(byteInput());
    std::vector<std::uint8_t> descriptor =
        concat({repeated({kUnitExponentZero}, 4096 - base.size()), base});
    // Confirms that the padding made the descriptor exactly the limit. This relies on base being
    // no longer than 4096 bytes.
    ASSERT_EQ(descriptor.size(), 4096u);
    EXPECT_TRUE(parse(descriptor));
    // Inserting at the front keeps the collection intact and makes the descriptor 4097 bytes.
    descriptor.insert(descriptor.begin(), kUnitExponentZero);
    EXPECT_FALSE(parse(descriptor));
}

TEST(HidReportDescriptorBounds, ReportOf4096BytesWithIdByteIsAcceptedLongerIsNot) {
    const auto withCount = [](std::uint16_t count) {
        // The count is written as two data bytes, low byte first, so counts above 255 fit.
        return inCollection({0x75, 0x08, 0x96, static_cast<std::uint8_t>(count & 0xFF),
                             static_cast<std::uint8_t>(count >> 8), 0x09, 0x01, 0x81, 0x02});
    };
    const Preparsed longest = parse(withCount(4095));
    ASSERT_TRUE(longest);
    // 4095 one-byte fields plus the ID byte reach exactly 4096 bytes.
    EXPECT_EQ(capsOf(longest).InputReportByteLength, 4096);
    // 4096 fields plus the ID byte would need 4097 bytes.
    EXPECT_FALSE(parse(withCount(4096)));
}

TEST(HidReportDescriptorBounds, CollectionTableHolds256Nodes) {
    const auto withChildren = [](std::size_t children) {
        // Each repetition opens and closes one empty child collection, so the node count is the
        // children plus the enclosing collection.
        return inCollection(repeated({0xA1, 0x00, 0xC0}, children));
    };
    const Preparsed full = parse(withChildren(255));
    ASSERT_TRUE(full);
    // 255 children plus their parent fill the 256-node table; one more child is refused.
    EXPECT_EQ(capsOf(full).NumberLinkCollectionNodes, 256);
    EXPECT_FALSE(parse(withChildren(256)));
}

TEST(HidReportDescriptorBounds, PushDepthIsLimited) {
    const auto nested = [](std::size_t depth) {
        // Every push comes before any pop, so the global stack actually reaches `depth` entries.
        return inCollection(concat({repeated({0xA4}, depth), repeated({0xB4}, depth)}));
    };
    EXPECT_TRUE(parse(nested(platform::kMaxGlobalStackDepth)));
    EXPECT_FALSE(parse(nested(platform::kMaxGlobalStackDepth + 1)));
}

TEST(HidReportDescriptorBounds, ItemWithoutReportCountDeclaresNoReport) {
    // A report size and a usage but no report count: the output item declares no fields.
    const Preparsed data = parse(inCollection({0x75, 0x08, 0x09, 0x30, 0x91, 0x02}));
    ASSERT_TRUE(data);
    // Not even the ID byte is counted, because no output report exists.
    EXPECT_EQ(capsOf(data).OutputReportByteLength, 0);
    EXPECT_EQ(capsOf(data).NumberOutputValueCaps, 0);
}

TEST(HidReportDescriptorSemantics, OneByteLogicalMaximumIsSignExtended) {
    const Preparsed data = parse(inCollection(byteInput({0x15, 0x00, 0x25, 0xFF})));
    ASSERT_TRUE(data);
    const std::vector<HIDP_VALUE_CAPS> values = valueCapsOf(data, HidP_Input);
    ASSERT_EQ(values.size(), 1u);
    // With a logical minimum of 0 the byte could be read as 255. The test asserts it is taken as a
    // signed byte instead.
    EXPECT_EQ(values[0].LogicalMax, -1);
}

TEST(HidReportDescriptorSemantics, LastUsageTakesTheRemainingFieldsAsAValueArray) {
    const Preparsed data = parse(inCollection(
        {0x75, 0x08, 0x95, 0x04, 0x09, 0x30, 0x09, 0x31, 0x81, 0x02})); // X, Y over 4 fields
    ASSERT_TRUE(data);
    const std::vector<HIDP_VALUE_CAPS> values = valueCapsOf(data, HidP_Input);
    ASSERT_EQ(values.size(), 2u);
    // Y, the last usage, is listed first and takes the three fields left after X's one.
    EXPECT_EQ(values[0].NotRange.Usage, 0x31);
    EXPECT_EQ(values[0].ReportCount, 3);
    EXPECT_EQ(values[1].NotRange.Usage, 0x30);
    EXPECT_EQ(values[1].ReportCount, 1);
    // X takes the single byte after the ID, so Y starts at 16. The four one-byte fields plus the
    // ID byte give the length of 5.
    EXPECT_EQ(bitOffsetOf(data, HidP_Input, 0x01, 0x31), 16u);
    EXPECT_EQ(capsOf(data).InputReportByteLength, 5);
}

TEST(HidReportDescriptorSemantics, UsageRangeLongerThanTheFieldsIsCut) {
    const Preparsed data = parse(inCollection({0x05, 0x09, 0x19, 0x01, 0x29, 0x10, 0x75, 0x01, 0x95,
                                               0x04, 0x81, 0x02, 0x95, 0x04, 0x81, 0x01}));
    ASSERT_TRUE(data);
    const std::vector<HIDP_BUTTON_CAPS> buttons = buttonCapsOf(data, HidP_Input);
    ASSERT_EQ(buttons.size(), 1u);
    // The usage range is cut down to the item's four fields, ending at usage 4.
    EXPECT_EQ(buttons[0].Range.UsageMax, 4);
    EXPECT_EQ(buttons[0].Range.DataIndexMax, 3);
    // The second item adds no data indices; only the four fields of the first item count.
    EXPECT_EQ(capsOf(data).NumberInputDataIndices, 4);
}

// Each capability of an alias set but the last is an alias of the one after it; the preferred
// usage, declared first, comes last.
TEST(HidReportDescriptorSemantics, DelimitedUsagesAreAliasesSharingADataIndex) {
    const Preparsed data = parse(inCollection(
        {0xA9, 0x01, 0x09, 0x30, 0x09, 0x33, 0xA9, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}));
    ASSERT_TRUE(data);
    const std::vector<HIDP_VALUE_CAPS> values = valueCapsOf(data, HidP_Input);
    ASSERT_EQ(values.size(), 2u);
    // The alternative declared second is listed first and flagged as the alias.
    EXPECT_EQ(values[0].NotRange.Usage, 0x33);
    EXPECT_TRUE(values[0].IsAlias);
    EXPECT_EQ(values[1].NotRange.Usage, 0x30);
    EXPECT_FALSE(values[1].IsAlias);
    // Aliases describe the same bits, so they share one data index and add only one to the count.
    EXPECT_EQ(values[0].NotRange.DataIndex, values[1].NotRange.DataIndex);
    EXPECT_EQ(capsOf(data).NumberInputDataIndices, 1);
    // One byte of data plus the ID byte.
    EXPECT_EQ(capsOf(data).InputReportByteLength, 2);
    // Every button capability counts in the usage list's length, the alias too.
    const Preparsed buttons =
        parse(inCollection({0x05, 0x09, 0xA9, 0x01, 0x09, 0x01, 0x09, 0x02, 0xA9, 0x00,
                            0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x95, 0x07, 0x81, 0x01}));
    ASSERT_TRUE(buttons);
    // Two button capabilities are counted even though they share one bit, so a buffer sized by
    // this call has room for both usages.
    EXPECT_EQ(platform::HidP_MaxUsageListLength(HidP_Input, 0x09, buttons.get()), 2u);
    const std::vector<HIDP_BUTTON_CAPS> caps = buttonCapsOf(buttons, HidP_Input);
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_TRUE(caps[0].IsAlias);
    EXPECT_FALSE(caps[1].IsAlias);
    EXPECT_EQ(caps[1].NotRange.Usage, 1);
}

TEST(HidReportDescriptorSemantics, DelimitedCollectionUsagesBecomeAliasNodes) {
    // Collection opened with Pointer and Mouse as alternatives, holding one child.
    const Preparsed data = parse(inCollection({0xA9, 0x01, 0x09, 0x01, 0x09, 0x02, 0xA9, 0x00, 0xA1,
                                               0x00, 0x09, 0x30, 0xA1, 0x02, 0xC0, 0xC0}));
    ASSERT_TRUE(data);
    const std::vector<HIDP_LINK_COLLECTION_NODE> nodes = nodesOf(data);
    ASSERT_EQ(nodes.size(), 4u);
    // The root counts both alternatives as children, the alias node and the preferred node.
    EXPECT_EQ(nodes[0].NumberOfChildren, 2);
    EXPECT_EQ(nodes[1].LinkUsage, 0x01);
    EXPECT_EQ(nodes[1].IsAlias, 1u);
    EXPECT_EQ(nodes[2].LinkUsage, 0x02);
    EXPECT_EQ(nodes[2].IsAlias, 0u);
    EXPECT_EQ(nodes[2].NumberOfChildren, 1);
    // The nested child hangs only under the preferred, non-alias node, which is listed last.
    EXPECT_EQ(nodes[2].FirstChild, 3);
    EXPECT_EQ(nodes[3].Parent, 2);
    EXPECT_EQ(nodes[3].LinkUsage, 0x30);
}

// An array with a single usage and a usage range: one capability per entry, last entry first,
// all on the same bits, while data indices and selectors count through the entries as declared.
TEST(HidReportDescriptorSemantics, ArrayEntriesShareTheItemsBits) {
    const Preparsed data =
        parse(inCollection({0x05, 0x0C, 0x09, 0xE2, 0x19, 0xE9, 0x29, 0xEA, 0x15, 0x01, 0x25, 0x03,
                            0x75, 0x08, 0x95, 0x02, 0x81, 0x00}));
    ASSERT_TRUE(data);
    const std::vector<HIDP_BUTTON_CAPS> caps = buttonCapsOf(data, HidP_Input);
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_TRUE(caps[0].IsRange);
    // The range, declared after the single usage, is listed first.
    EXPECT_EQ(caps[0].Range.UsageMin, 0xE9);
    EXPECT_EQ(caps[0].Range.DataIndexMin, 1);
    // Data indices follow declaration order: the single usage takes 0 and the range takes 1 and 2.
    EXPECT_EQ(caps[0].Range.DataIndexMax, 2);
    EXPECT_FALSE(caps[1].IsRange);
    EXPECT_EQ(caps[1].NotRange.Usage, 0xE2);
    EXPECT_EQ(caps[1].NotRange.DataIndex, 0);
    // Two one-byte entries plus the ID byte.
    EXPECT_EQ(capsOf(data).InputReportByteLength, 3);
    // Each entry counts the item's two places.
    EXPECT_EQ(platform::HidP_MaxUsageListLength(HidP_Input, 0x0C, data.get()), 4u);

    const platform::ParsedDescriptor* descriptor = platform::DescriptorOf(data.get());
    // Each capability is backed by its own field record, but both records describe the same bits.
    ASSERT_EQ(descriptor->fields.size(), 2u);
    for (const platform::ReportField& field : descriptor->fields) {
        EXPECT_EQ(field.bitOffset, 8u);
        EXPECT_EQ(field.reportCount, 2);
    }
    // fields[0] is the range and fields[1] is the single usage. The single usage, declared first,
    // gets selector 1, and the range's selectors start at 2.
    EXPECT_EQ(descriptor->fields[0].firstSelector, 2u);
    EXPECT_EQ(descriptor->fields[1].firstSelector, 1u);
}

TEST(HidReportDescriptorSemantics, StringAndDesignatorRangesReachTheCaps) {
    const Preparsed data = parse(inCollection(byteInput({0x89, 0x04, 0x99, 0x06, 0x39, 0x02})));
    ASSERT_TRUE(data);
    const std::vector<HIDP_VALUE_CAPS> values = valueCapsOf(data, HidP_Input);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_TRUE(values[0].IsStringRange);
    // The string index range is stored with IsStringRange set. The designator, given as a single
    // index, stays in NotRange.
    EXPECT_EQ(values[0].Range.StringMin, 4);
    EXPECT_EQ(values[0].Range.StringMax, 6);
    EXPECT_FALSE(values[0].IsDesignatorRange);
    EXPECT_EQ(values[0].NotRange.DesignatorIndex, 2);
}

struct MalformedCase {
    // Becomes the generated test name, so it must be a valid gtest name and unique within the
    // table.
    std::string name;
    std::vector<std::uint8_t> descriptor;
};

// Runs the same refusal check once for each row of kMalformed.
class HidReportDescriptorMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(HidReportDescriptorMalformed, IsRefused) {
    const std::vector<std::uint8_t>& bytes = GetParam().descriptor;
    // Uses the two-argument call, so the default top-level index applies. Refusal must give a null
    // result, not a partial parse.
    EXPECT_EQ(platform::ParsePreparsedData(bytes.data(), bytes.size()), nullptr);
}

// Rows are built at static initialisation with the same helpers as the passing tests, so each row
// differs from a valid descriptor only in the flaw its name gives.
const MalformedCase kMalformed[] = {
    {"Empty", {}},
    {"TruncatedItem", {0x05, 0x01, 0x09}},
    {"TruncatedFourByteItem", {0x05, 0x01, 0x07, 0x01, 0x00}},
    {"LongItem", inCollection({0xFE, 0x02, 0x10, 0x00, 0x00})},
    {"ReservedItemType", inCollection({0x0C})},
    {"UnknownMainItem", inCollection({0xD0})},
    {"NoCollection", {0x05, 0x01, 0x09, 0x02}},
    {"UnclosedCollection", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xA1, 0x00, 0xC0}},
    {"EndCollectionWithoutCollection", concat({inCollection({}), {0xC0}})},
    {"CollectionTypeAboveByte", {0x09, 0x02, 0xA2, 0x00, 0x01, 0xC0}},
    {"MainItemOutsideCollection", concat({byteInput(), inCollection({})})},
    {"PopWithoutPush", inCollection({0xB4})},
    {"PushWithoutPop", inCollection({0xA4})},
    {"ValueWiderThan32Bits", inCollection({0x75, 0x21, 0x95, 0x01, 0x09, 0x30, 0x81, 0x02})},
    {"ReportLongerThan4096Bytes",
     inCollection({0x75, 0x20, 0x96, 0x00, 0x04, 0x09, 0x30, 0x81, 0x02})},
    // Two items of 2048 bytes each: the report, not one item, is bounded.
    {"ReportLongerThan4096BytesAcrossItems",
     inCollection(repeated({0x75, 0x08, 0x96, 0x00, 0x08, 0x09, 0x30, 0x81, 0x02}, 2))},
    {"ReportCountOverflowingBits",
     inCollection({0x75, 0x20, 0x97, 0xFF, 0xFF, 0xFF, 0x7F, 0x09, 0x30, 0x81, 0x02})},
    {"ReportIdZero", inCollection(byteInput({0x85, 0x00}))},
    {"ReportIdAbove255", inCollection(byteInput({0x86, 0x00, 0x01}))},
    {"ReportIdsMixedWithUnnumbered", inCollection(concat({byteInput(), byteInput({0x85, 0x01})}))},
    {"UsageMinimumWithoutMaximum", inCollection(byteInput({0x19, 0x01}))},
    {"UsageRangeBackwards", inCollection(byteInput({0x19, 0x05, 0x29, 0x01}))},
    {"UsageRangeAcrossPages",
     inCollection(byteInput({0x1B, 0x01, 0x00, 0x01, 0x00, 0x2B, 0x05, 0x00, 0x02, 0x00}))},
    {"UsagePageAbove16Bits", {0x07, 0x00, 0x00, 0x01, 0x00, 0x09, 0x01, 0xA1, 0x01, 0xC0}},
    {"TooManyUsagesForOneItem", inCollection(byteInput(repeated({0x09, 0x30}, 257)))},
    {"DataIndicesBeyond16Bits", inCollection({0x19, 0x00, 0x2A, 0xFF, 0xFF, 0x1A, 0x00, 0x00, 0x2A,
                                              0x01, 0x00, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00})},
    {"DelimiterLeftOpen", inCollection(byteInput({0xA9, 0x01, 0x09, 0x31}))},
    {"DelimiterClosedWithoutOpening", inCollection(byteInput({0xA9, 0x00}))},
    {"DelimitersNested", inCollection(byteInput({0xA9, 0x01, 0xA9, 0x01, 0xA9, 0x00, 0xA9, 0x00}))},
    {"StringIndexAbove16Bits", inCollection(byteInput({0x7B, 0x00, 0x00, 0x01, 0x00}))},
};

// The lambda turns each row's name into its test name, so a failure report names the malformed
// case directly.
INSTANTIATE_TEST_SUITE_P(Table, HidReportDescriptorMalformed, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<MalformedCase>& info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // which is why every row name is written as one CamelCase word.
                             return info.param.name;
                         });

} // namespace
