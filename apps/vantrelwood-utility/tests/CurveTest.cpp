/*
 * Checks a transfer curve that works either from a lookup table or from a spline through control
 * points, and the view that edits it. Splines are loaded through deserialise(), so they pass the
 * same checks as stored ones. Control points lie between 0 and 1, while inputs and outputs run
 * from 0 to 1023. Mouse tests use a 100 by 100 view with y pointing up, so a position divided by
 * 100 is a control point coordinate. Change notices go through one shared centre, so a test
 * creates its spy before making the changes it counts.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>
#include <vector>

#include "SheetRig.h"
#include "vantrelwood-utility/Curve.h"
#include "vantrelwood-utility/CurveView.h"
#include "vantrelwood-utility/LookupTableNotification.h"

namespace qmh::vantrelwood {
namespace {

using Points = std::vector<ControlPoint>;

// The dictionary has no "lookupTable" entry, so the curve is built from the points. The defaults
// of lift 0, gamma 1 and gain 1 leave the spline's output unchanged.
QVariantMap splineDictionary(const Points& points, double lift = 0, double gamma = 1,
                             double gain = 1) {
    QVariantList xs, ys;
    for (const ControlPoint& p : points) {
        xs << p.x;
        ys << p.y;
    }
    return {{"controlPoint.x", xs},
            {"controlPoint.y", ys},
            {"lift", lift},
            {"gamma", gamma},
            {"gain", gain}};
}

// The points must satisfy deserialise(): at least two, x rising by no less than 0.02, y within 0
// to 1. A failed ASSERT leaves only this helper, and the calling test goes on with the curve as it
// was.
void setSpline(Curve& c, const Points& points) {
    const QVariantMap d = splineDictionary(points);
    ASSERT_TRUE(c.deserialise(&d));
}

Points pointsOf(const Curve& c) {
    Points out;
    for (int i = 0; i < c.numControlPoints(); ++i) {
        out.push_back(c.controlPoint(i));
    }
    return out;
}

void expectPoints(const Curve& c, const Points& expected) {
    const Points got = pointsOf(c);
    // Stops here on a different count, since the loop would otherwise index past the end of the
    // shorter list.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, expected[i].x, 1e-9) << i;
        EXPECT_NEAR(got[i].y, expected[i].y, 1e-9) << i;
    }
}

// Takes a plain function pointer, so only lambdas without captures can be passed.
std::array<uint16_t, kLookupTableSize> table(uint16_t (*f)(int)) {
    std::array<uint16_t, kLookupTableSize> t{};
    for (int i = 0; i < kLookupTableSize; ++i) {
        t[size_t(i)] = f(i);
    }
    return t;
}

TEST(Curve, NewCurveIsTheIdentityTable) {
    Curve c;
    EXPECT_TRUE(c.isUsingLookupTable());
    std::array<uint16_t, kLookupTableSize> out{};
    c.getLookupTable(out);
    EXPECT_EQ(out, table([](int i) { return uint16_t(i); }));
}

// With spline false the case reads the table built in the test; with true it uses a straight
// spline from (0, 0) to (1, 1).
struct OutputCase {
    const char* what;
    bool spline;
    double lift, gamma;
    double input;
    int expected;
};

TEST(Curve, ValueForPoint) {
    // The identity except for two entries: 0 holds 7, so a read of entry 0 can be told from a
    // result of 0, and 5 holds 2000, which is over the output range and must come out as 1023.
    const auto odd = table([](int i) { return uint16_t(i == 5 ? 2000 : i == 0 ? 7 : i); });
    const OutputCase cases[] = {
        {"identity table", false, 0, 1, 512, 512},
        {"identity spline", true, 0, 1, 512, 512},
        {"gamma 2", false, 0, 2, 512, 256},
        {"entry 2000", false, 0, 1, 5, 1023},
        {"negative input reads entry 0", false, 0, 1, -3, 7},
        {"1023.6 reads entry 1023", false, 0, 1, 1023.6, 1023},
        {"huge input", false, 0, 1, 1e300, 1023},
        {"not-a-number input", false, 0, 1, std::nan(""), 7},
        {"lift -0.5 turns 1 into 0", false, -0.5, 1, 1, 0},
        {"lift 0.5 leaves 1", false, 0.5, 1, 1, 1},
        {"huge lift", false, 1e300, 1, 1, 1023},
        {"not-a-number lift", false, std::nan(""), 1, 300, 0},
    };
    // Gamma 2 squares the value on a 0 to 1 scale: 512 / 1023 is 0.5005, squared 0.2505, times
    // 1023 gives 256. Inputs that are negative or not a number read entry 0, and large ones read
    // entry 1023.
    for (const OutputCase& k : cases) {
        Curve c;
        if (k.spline) {
            setSpline(c, {{0, 0}, {1, 1}});
        } else {
            c.setLookupTable(odd, nullptr);
        }
        c.setLift(k.lift);
        c.setGamma(k.gamma);
        EXPECT_EQ(c.valueForPoint(k.input), k.expected) << k.what;
    }
}

TEST(Curve, SplineHoldsItsEndsOutsideThePoints) {
    Curve c;
    setSpline(c, {{0.2, 0.3}, {0.8, 0.9}});
    for (double in : {0.0, 100.0, 204.5}) {
        EXPECT_EQ(c.valueForPoint(in), 307) << in;
    }
    for (double in : {818.5, 900.0, 1023.0, 5000.0}) {
        EXPECT_EQ(c.valueForPoint(in), 921) << in;
    }
}

// The points rise and fall unevenly, so a fit that merely came near them would miss some; the
// result is rounded to the nearest integer.
TEST(Curve, SplinePassesThroughEveryPoint) {
    const Points points = {{0, 0.1}, {0.1, 0.5}, {0.3, 0.2}, {0.55, 0.9}, {0.8, 0.4}, {1, 1}};
    Curve c;
    setSpline(c, points);
    for (const ControlPoint& p : points) {
        EXPECT_EQ(c.valueForPoint(p.x * 1023), std::lround(p.y * 1023)) << p.x;
    }
}

// Input 100 gives 204.6 + 0.4 * 100 = 244.6, so 245 is expected.
TEST(Curve, TwoPointsGiveAStraightLine) {
    Curve c;
    setSpline(c, {{0, 0.2}, {1, 0.6}});
    for (int in : {0, 100, 511, 900, 1023}) {
        EXPECT_EQ(c.valueForPoint(in), std::lround((0.2 + 0.4 * in / 1023.0) * 1023)) << in;
    }
}

TEST(Curve, ThreePointSplineWorkedByHand) {
    // Points (0, 0), (0.5, 1), (1, 0): the second derivative at the middle is -12, so at
    // t = 0.25: 0.5 + (0.125 - 0.5) * -12 * 0.25 / 6 = 0.6875, and 0.6875 * 1023 = 703.31.
    Curve c;
    setSpline(c, {{0, 0}, {0.5, 1}, {1, 0}});
    EXPECT_EQ(c.valueForPoint(0.25 * 1023), 703);
    // The points are symmetrical about 0.5, so 0.75 must match 0.25.
    EXPECT_EQ(c.valueForPoint(0.75 * 1023), 703);
}

// One press followed by drags, all in view coordinates; active is the index of the point held
// after the last drag, or -1 for none.
struct MouseCase {
    const char* what;
    Points start;
    QPointF down;
    std::vector<QPointF> drags;
    Points expected;
    int active;
};

TEST(Curve, MouseEditing) {
    const Points three = {{0, 0}, {0.5, 0.5}, {1, 1}};
    Points ten;
    for (int i = 0; i < 10; ++i) {
        // Neighbours are 0.111 apart, so the press at 0.055 is more than 0.05 from both and
        // selects neither. It would add a point if ten weren't the most that dragging may create.
        ten.push_back({i / 9.0, i / 9.0});
    }
    const MouseCase cases[] = {
        {"down 0.04 right selects, drag moves",
         three,
         {54, 50},
         {{60, 70}},
         {{0, 0}, {0.6, 0.7}, {1, 1}},
         1},
        {"down on empty space adds",
         {{0, 0}, {1, 1}},
         {50, 50},
         {{50, 40}},
         {{0, 0}, {0.5, 0.4}, {1, 1}},
         1},
        {"add too close to a neighbour waits",
         {{0, 0}, {1, 1}},
         {50, 50},
         {{99, 40}, {30, 20}},
         {{0, 0}, {0.3, 0.2}, {1, 1}},
         1},
        {"near a neighbour removes, then adds again",
         three,
         {50, 50},
         {{99, 50}, {30, 30}},
         {{0, 0}, {0.3, 0.3}, {1, 1}},
         1},
        {"past a neighbour removes",
         {{0, 0}, {0.5, 0.5}, {0.7, 0.7}, {1, 1}},
         {50, 50},
         {{90, 50}},
         {{0, 0}, {0.7, 0.7}, {1, 1}},
         -1},
        {"25 above pins to the top", three, {50, 50}, {{50, 125}}, {{0, 0}, {0.5, 1}, {1, 1}}, 1},
        {"25 right pins to the edge only if spaced",
         {{0, 0}, {0.5, 0.5}},
         {50, 50},
         {{125, 50}},
         {{0, 0}, {1, 0.5}},
         1},
        {"35 above removes", three, {50, 50}, {{50, 135}}, {{0, 0}, {1, 1}}, -1},
        {"far outside keeps two points",
         {{0, 0}, {1, 1}},
         {2, 2},
         {{-1e9, 1e9}},
         {{0, 0}, {1, 1}},
         0},
        {"ten points: nothing added", ten, {5.5, 50}, {{5.5, 40}}, ten, -1},
    };
    for (const MouseCase& k : cases) {
        Curve c;
        setSpline(c, k.start);
        c.mouseDown(k.down, {100, 100}, nullptr, true);
        // All drags belong to one press, so a point removed by one can be added again by the next:
        // 0.99 is only 0.01 from the point at 1 and removes the held one, then 0.3 has room and
        // adds it. Slightly outside the view, 1.25 is pinned to 1, whereas 1.35 removes the point,
        // unless only two are left.
        for (QPointF p : k.drags) {
            c.mouseDragged(p, {100, 100}, nullptr);
        }
        // Failures inside expectPoints() name only a point index, so the trace adds which case was
        // running.
        SCOPED_TRACE(k.what);
        expectPoints(c, k.expected);
        EXPECT_EQ(c.activeControlPoint(), k.active);
    }
}

// Selection goes by horizontal distance: the press at height 0.1 still takes the point at height
// 0.5. An offset of 0.04 selects it, 0.05 does not, and a press that selects nothing prepares the
// next drag to add a point.
TEST(Curve, MouseDownSelection) {
    Curve c;
    setSpline(c, {{0, 0}, {0.5, 0.5}, {1, 1}});
    c.mouseDown({54, 10}, {100, 100}, nullptr, true);
    EXPECT_EQ(c.activeControlPoint(), 1);
    EXPECT_FALSE(c.addControlPointOnDrag());
    c.mouseDown({55, 10}, {100, 100}, nullptr, true);
    EXPECT_EQ(c.activeControlPoint(), -1);
    EXPECT_TRUE(c.addControlPointOnDrag());
    // Not active, or outside the view: the drag that follows is ignored.
    for (auto [down, active] : {std::pair{QPointF(50, 50), false}, {QPointF(50, 101), true}}) {
        c.mouseDown(down, {100, 100}, nullptr, active);
        c.mouseDragged({20, 20}, {100, 100}, nullptr);
        EXPECT_EQ(c.numControlPoints(), 3);
    }
}

TEST(Curve, OneNotificationPerChange) {
    QSignalSpy spy(&LookupTableNotificationCenter::defaultCenter(),
                   &LookupTableNotificationCenter::lookupTableDidChange);
    Curve c;
    // A new curve uses the table, so changing to the identity spline counts as a change although
    // the output is the same.
    c.setIdentityInView(nullptr);
    EXPECT_EQ(spy.count(), 1);
    c.setIdentityInView(nullptr);  // already the identity spline
    EXPECT_EQ(spy.count(), 1);
    c.mouseDown({50, 50}, {100, 100}, nullptr, true);
    c.mouseDragged({50, 60}, {100, 100}, nullptr);
    c.mouseDragged({50, 70}, {100, 100}, nullptr);
    // The press posts nothing; the two drags take the count from 1 to 3.
    EXPECT_EQ(spy.count(), 3);
    c.setZeroNoControlHandlesInView(nullptr);
    EXPECT_EQ(spy.count(), 4);
    c.setLookupTable(table([](int i) { return uint16_t(i); }), nullptr);
    EXPECT_EQ(spy.count(), 5);
}

// Setting a property signals even when the value stays the same, so two calls with 0 count twice.
TEST(Curve, TransferPropertiesNotifyOnEverySet) {
    Curve c;
    QSignalSpy lift(&c, &Curve::liftChanged);
    c.setLift(0);
    c.setLift(0);
    EXPECT_EQ(lift.count(), 2);
    // Only differing values are reset by a new table; not-a-number differs.
    QSignalSpy gamma(&c, &Curve::gammaChanged), gain(&c, &Curve::gainChanged);
    // A NaN is unequal to every number, so loading a table sees gain as differing from 1 and
    // resets it, which is the second signal. Lift and gamma already have their defaults and stay
    // silent.
    c.setGain(std::nan(""));
    c.setLookupTable(table([](int) { return uint16_t(1); }), nullptr);
    EXPECT_EQ(lift.count(), 2);
    EXPECT_EQ(gamma.count(), 0);
    EXPECT_EQ(gain.count(), 2);
    EXPECT_EQ(c.gain(), 1.0);
}

TEST(Curve, SerialiseRoundTrip) {
    Curve a, b;
    setSpline(a, {{0, 0.1}, {0.4, 0.7}, {1, 0.9}});
    // A gamma other than the default shows that the dictionary carries it; if it were lost, the
    // outputs below would differ.
    a.setGamma(1.5);
    const QVariantMap d = a.serialise();
    ASSERT_TRUE(b.deserialise(&d));
    // Steps of 31 reach both ends of the range, as 33 * 31 = 1023.
    for (int in = 0; in < kLookupTableSize; in += 31) {
        EXPECT_EQ(b.valueForPoint(in), a.valueForPoint(in));
    }
}

// A refused dictionary must leave the curve entirely as it was, so nothing may be applied before
// everything has been checked.
TEST(Curve, DeserialiseRefusesHostileDictionaries) {
    const auto identity = table([](int i) { return uint16_t(i); });
    QVariantList longTable, shortTable, badEntry;
    for (int i = 0; i < 1024; ++i) {
        longTable << i;
        // 70000 doesn't fit into 16 bits; a plain cast would turn it into 4464 and hide the bad
        // entry.
        badEntry << (i == 10 ? QVariant(70000) : QVariant(i));
    }
    longTable << 0;
    for (int i = 0; i < 1000; ++i) {
        shortTable << i;
    }
    Points thirteen;
    for (int i = 0; i < 13; ++i) {
        // The spacing of 0.083 is well above the minimum of 0.02, so the number of points is the
        // only thing wrong.
        thirteen.push_back({i / 12.0, 0.5});
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        QVariantMap d;
    };
    // A missing key is refused, not replaced by a default.
    QVariantMap noLift = splineDictionary({{0, 0}, {1, 1}});
    noLift.remove("lift");
    const Case cases[] = {
        {"short table", {{"lookupTable", shortTable}, {"lift", 0}, {"gamma", 1}, {"gain", 1}}},
        {"long table", {{"lookupTable", longTable}, {"lift", 0}, {"gamma", 1}, {"gain", 1}}},
        {"entry over 65535", {{"lookupTable", badEntry}, {"lift", 0}, {"gamma", 1}, {"gain", 1}}},
        {"thirteen points", splineDictionary(thirteen)},
        {"one point", splineDictionary({{0.5, 0.5}})},
        {"no points without a table", {{"lift", 0}, {"gamma", 1}, {"gain", 1}}},
        {"x not increasing", splineDictionary({{0.5, 0}, {0.2, 1}})},
        {"x closer than 0.02", splineDictionary({{0.5, 0}, {0.51, 1}})},
        {"y outside", splineDictionary({{0, 0}, {1, 1.5}})},
        {"not-a-number x", splineDictionary({{nan, 0}, {1, 1}})},
        {"infinite gamma", splineDictionary({{0, 0}, {1, 1}}, 0, INFINITY)},
        {"not-a-number lift", splineDictionary({{0, 0}, {1, 1}}, nan)},
        {"no lift", noLift},
    };
    for (const Case& k : cases) {
        Curve c;
        c.setLookupTable(identity, nullptr);
        // Gamma 2 differs from the 1 in the dictionaries, so a partly applied one would show up in
        // gamma() or in the output of 256 for 512.
        c.setGamma(2);
        EXPECT_FALSE(c.deserialise(&k.d)) << k.what;
        EXPECT_TRUE(c.isUsingLookupTable()) << k.what;
        EXPECT_EQ(c.gamma(), 2) << k.what;
        EXPECT_EQ(c.valueForPoint(512), 256) << k.what;
    }
    Curve c;
    EXPECT_FALSE(c.deserialise(nullptr));
}

// test::app() comes first because a widget can't be created without a QApplication.
TEST(CurveView, FlipsQtCoordinatesAndDrawsTheCurve) {
    test::app();
    CurveView view;
    view.resize(100, 100);
    view.setIdentity();
    // A press near the bottom-left corner in Qt's coordinates is near (0, 0) for the curve.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(1, 99));
    EXPECT_EQ(view.curve()->activeControlPoint(), 0);
    QImage image(100, 100, QImage::Format_ARGB32);
    view.render(&image);
    // The identity runs from bottom-left to top-right: in column 30 the darkest pixel lies
    // 30 up from the bottom, and above it is the background.
    int darkest = 3;  // below the frame line
    // Rows 0 to 2 and 97 to 99 are left out, as the frame line there could be darker than the
    // curve.
    for (int y = 3; y < 97; ++y) {
        if (qGray(image.pixel(30, y)) < qGray(image.pixel(30, darkest))) {
            darkest = y;
        }
    }
    // 30 up from the bottom of 100 rows is row 70; the tolerance of 2 allows for the thickness of
    // the line.
    EXPECT_NEAR(darkest, 70, 2);
    EXPECT_LT(qGray(image.pixel(30, darkest)), 100);
    // Row 20 is far above the line in this column, so it must still have the plain background
    // colour.
    EXPECT_EQ(image.pixel(30, 20), view.backgroundColour().rgb());
}

// Gamma and lift post one notice each to the shared centre; making the view inactive posts none.
TEST(CurveView, TransferChangesPost) {
    test::app();
    CurveView view;
    QSignalSpy spy(&LookupTableNotificationCenter::defaultCenter(),
                   &LookupTableNotificationCenter::lookupTableDidChange);
    view.curve()->setGamma(2);
    view.curve()->setLift(1);
    view.setActive(false);
    EXPECT_EQ(spy.count(), 2);
}

// The field has its own setEnabled() and isEnabled(), which change the text colour and leave the
// state of the QWidget alone. The qualified call below reads that base state, and enabling again
// must restore the original colour.
TEST(EnableTextField, GreysWithoutDisabling) {
    test::app();
    EnableTextField field(QStringLiteral("Lift"));
    const QColor normal = field.palette().color(QPalette::WindowText);
    field.setEnabled(false);
    EXPECT_FALSE(field.isEnabled());
    EXPECT_TRUE(field.QWidget::isEnabled());
    EXPECT_NE(field.palette().color(QPalette::WindowText), normal);
    field.setEnabled(true);
    EXPECT_EQ(field.palette().color(QPalette::WindowText), normal);
}

}  // namespace
}  // namespace qmh::vantrelwood
