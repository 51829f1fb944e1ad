/*
 * Checks the integer conversions at the ends of their ranges, then the lookup, accessors and
 * equality of values, all in memory without reading or writing XML.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plist/Value.h"

namespace qmh::plist {
namespace {

TEST(PlistInteger, SignedAndUnsignedRanges) {
    const Integer minusOne = Integer::fromSigned(-1);
    EXPECT_TRUE(minusOne.isNegative());
    EXPECT_EQ(minusOne.toInt64(), -1);
    EXPECT_EQ(minusOne.toUInt64(), std::nullopt);

    const Integer big = Integer::fromUnsigned(UINT64_MAX);
    EXPECT_FALSE(big.isNegative());
    // 2^64 - 1 is beyond the largest int64_t, so there is no signed reading rather than a wrapped
    // -1.
    EXPECT_EQ(big.toInt64(), std::nullopt);
    EXPECT_EQ(big.toUInt64(), UINT64_MAX);
    // Same bits, different numbers.
    EXPECT_EQ(big.bits(), minusOne.bits());
    EXPECT_FALSE(big == minusOne);
}

TEST(PlistValue, TypesAccessorsAndEquality) {
    Dictionary d;
    d.emplace("a", Value::integer(1));
    d.emplace("b", Value(Array{Value(true), Value("x"), Value(2.5)}));
    const Value v(d);
    EXPECT_EQ(v.type(), Type::kDictionary);
    // Asserted because the next line dereferences the result.
    ASSERT_NE(v.find("b"), nullptr);
    EXPECT_EQ(v.find("b")->asArray()->size(), 3u);
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_EQ(v.find("a")->asString(), nullptr);
    // Lookup in something other than a dictionary gives null, just as a missing key does.
    EXPECT_EQ(Value("x").find("a"), nullptr);

    EXPECT_EQ(Value(Data{1, 2}), Value(Data{1, 2}));
    EXPECT_NE(Value(Data{1, 2}), Value(Data{1, 3}));
    // Kinds are compared before contents, so true, 1 and 1.0 are three different values.
    EXPECT_NE(Value(true), Value::integer(1));
    EXPECT_NE(Value(1.0), Value::integer(1));
    EXPECT_EQ(Value(std::nan("")), Value(std::nan("")));
    // The NaN rule must also reach values inside containers, which compare item by item.
    EXPECT_EQ(Value(Array{Value(std::nan(""))}), Value(Array{Value(std::nan(""))}));
    EXPECT_NE(Value(Date{1}), Value(Date{2}));
}

}  // namespace
}  // namespace qmh::plist
