/*
 * Test helpers that own the parser's preparsed data through a unique_ptr, build small descriptors
 * around item lists, and read whole capability lists back. Each reader makes one query into a
 * buffer of fixed or caps-given size and trims it to the count that comes back. An unexpected
 * status is recorded as a gtest failure, not an abort, so the test goes on. parse gives an empty
 * Preparsed when the parser refuses the descriptor, so callers assert on it before they read
 * capabilities.
 */
#pragma once
// Owning preparsed data and reading whole capability lists, for the parser tests.

#include "platform/hidclass/HidPi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace hidparse_test {

// Lets a Preparsed hand its data back to the parser that allocated it; FreePreparsedData's boolean
// result is dropped here.
struct PreparsedDeleter {
    void operator()(HIDP_PREPARSED_DATA* data) const { platform::FreePreparsedData(data); }
};
using Preparsed = std::unique_ptr<HIDP_PREPARSED_DATA, PreparsedDeleter>;

// Wraps report items in an application collection, the smallest valid container; behind
// Report ID 1 when `numbered`, so that one item list serves devices with and without report IDs.
inline std::vector<std::uint8_t> inCollection(std::vector<std::uint8_t> items,
                                              bool numbered = false) {
    // Opens the application collection; the optional Report ID item goes straight after it, so it
    // applies to every main item of the list that follows.
    std::vector<std::uint8_t> descriptor = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01};
    if (numbered)
        descriptor.insert(descriptor.end(), {0x85, 0x01});
    descriptor.insert(descriptor.end(), items.begin(), items.end());
    // 0xC0 closes the collection opened in the first six bytes, so any item list becomes a
    // complete descriptor.
    descriptor.push_back(0xC0);
    return descriptor;
}

inline Preparsed parse(std::span<const std::uint8_t> descriptor) {
    return Preparsed(platform::ParsePreparsedData(descriptor.data(), descriptor.size()));
}

inline HIDP_CAPS capsOf(const Preparsed& data) {
    HIDP_CAPS caps{};
    EXPECT_EQ(platform::HidP_GetCaps(data.get(), &caps), HIDP_STATUS_SUCCESS);
    return caps;
}

inline std::vector<HIDP_BUTTON_CAPS> buttonCapsOf(const Preparsed& data, HIDP_REPORT_TYPE type) {
    // Room for 64 capabilities. A report type with none answers USAGE_NOT_FOUND and sets the
    // length to 0, so the result is simply empty.
    std::vector<HIDP_BUTTON_CAPS> caps(64);
    USHORT length = static_cast<USHORT>(caps.size());
    const NTSTATUS status = platform::HidP_GetButtonCaps(type, caps.data(), &length, data.get());
    EXPECT_TRUE(status == HIDP_STATUS_SUCCESS || status == HIDP_STATUS_USAGE_NOT_FOUND);
    caps.resize(length);
    return caps;
}

inline std::vector<HIDP_VALUE_CAPS> valueCapsOf(const Preparsed& data, HIDP_REPORT_TYPE type) {
    std::vector<HIDP_VALUE_CAPS> caps(64);
    USHORT length = static_cast<USHORT>(caps.size());
    const NTSTATUS status = platform::HidP_GetValueCaps(type, caps.data(), &length, data.get());
    EXPECT_TRUE(status == HIDP_STATUS_SUCCESS || status == HIDP_STATUS_USAGE_NOT_FOUND);
    caps.resize(length);
    return caps;
}

inline std::vector<HIDP_LINK_COLLECTION_NODE> nodesOf(const Preparsed& data) {
    // Sized from the caps count, so the node list fits exactly and the query returns SUCCESS
    // rather than BUFFER_TOO_SMALL.
    std::vector<HIDP_LINK_COLLECTION_NODE> nodes(capsOf(data).NumberLinkCollectionNodes);
    ULONG length = static_cast<ULONG>(nodes.size());
    EXPECT_EQ(platform::HidP_GetLinkCollectionNodes(nodes.data(), &length, data.get()),
              HIDP_STATUS_SUCCESS);
    return nodes;
}

} // namespace hidparse_test
