/*
 * Walks the whole table, requiring the listed rows to be zeroed and tying each other row to its
 * index through the low 16 bits of its hardware ID and the number that ends its model name.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../src/DeviceTable.h"

namespace {

TEST(DeviceTable, SeventyRowsWithTheEmptyOnesEmpty) {
    const std::set<uint32_t> empty = {0, 17, 20, 23, 24, 25, 42};
    std::set<std::string> names;
    for (uint32_t row = 0; row < kQuillmarshDeviceTableRows; ++row) {
        SCOPED_TRACE(row);
        const QuillmarshDeviceTableRow& r = gQuillmarshDeviceTable[row];
        if (empty.count(row)) {
            EXPECT_EQ(r.hardwareID, 0u);
            EXPECT_EQ(r.property, 0u);
            EXPECT_EQ(r.modelName, nullptr);
            continue;
        }
        ASSERT_NE(r.modelName, nullptr);
        EXPECT_EQ(r.hardwareID & 0xFFFF, row);
        const std::string name = r.modelName;
        EXPECT_EQ(name.rfind("Pellorin ", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.rfind(' ') + 1), std::to_string(row)) << name;
        names.insert(name);
    }
    // Seven rows are empty, so 63 distinct names also confirm a table of 70 rows.
    EXPECT_EQ(names.size(), 63u);  // every model its own name
    for (uint32_t row : {26u, 29u, 33u}) {
        EXPECT_NE(gQuillmarshDeviceTable[row].modelName, nullptr) << row;
    }
}

}  // namespace
