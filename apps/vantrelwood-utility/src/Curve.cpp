/*
 * Holds a transfer curve that turns input codes 0-1023 into output codes 0-1023. The source is
 * either a lookup table or a natural cubic spline through control points, chosen by
 * isUsingLookupTable_, and gamma, gain and lift are applied after it. Drawing and table export
 * both go through valueForPoint, so they agree. Whoever changes the points must call
 * recalculateCurveCoefficients before the curve is evaluated again, because the spline reads
 * stored second derivatives. Mouse editing works only on the spline: mouseDown picks a point or
 * arms an insertion, and mouseDragged then moves, adds or removes points.
 */
#include "vantrelwood-utility/Curve.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <cmath>

#include "vantrelwood-utility/LookupTableNotification.h"

namespace qmh::vantrelwood {

namespace {

constexpr double kGridWhite = 0.7;
constexpr double kGridAlpha = 0.5;
constexpr double kCurveWhite = 0.15;
constexpr double kHandleSize = 6.0;
constexpr double kHandleHalf = 3.0;

// Limits before any conversion to an integer: not-a-number gives `lo`.
double limit(double v, double lo, double hi) {
    if (std::isnan(v) || v < lo) {
        return lo;
    }
    return v > hi ? hi : v;
}

// A code 0-1023 from a value that may be anything: below 0 or not a number gives 0, 1024 or
// more gives 1023, otherwise truncated.
int codeOf(double v) {
    if (std::isnan(v) || v < 0.0) {
        return 0;
    }
    // Tested before the cast, because converting a double that does not fit an int is undefined
    // behaviour.
    if (v >= double(kLookupTableSize)) {
        return kMaxCodeValue;
    }
    return int(v);
}

void redisplay(QWidget* view) {
    if (view) {
        view->update();
    }
}

bool inUnit(double v) {
    return v >= 0.0 && v <= 1.0;  // false for not-a-number
}

// Position along one axis of the view, with the margin beyond each edge that pins to it.
double dragPosition(double location, double extent) {
    if (location > extent && location <= extent + Curve::kDragMargin) {
        return 1.0;
    }
    if (location < 0.0 && location >= -Curve::kDragMargin) {
        return 0.0;
    }
    // Beyond the margin this quotient falls outside 0-1, which mouseDragged takes as the point
    // having been dragged off the view.
    return location / extent;
}

double gridLine(double v) {
    // The half puts a line one unit wide on the middle of a pixel row instead of across two: 49.75
    // becomes 50.5.
    return std::round(v) + 0.5;
}

}  // namespace

LookupTableNotificationCenter& LookupTableNotificationCenter::defaultCenter() {
    static LookupTableNotificationCenter centre;
    return centre;
}

Curve::Curve(QObject* parent) : QObject(parent) {
    for (int i = 0; i < kLookupTableSize; ++i) {
        lookupTable_[size_t(i)] = i;
    }
}

// Like the other two setters, emits on each call, even for an equal value, and neither redraws nor
// posts a table change.
void Curve::setLift(double v) {
    lift_ = v;
    emit liftChanged();
}

void Curve::setGamma(double v) {
    gamma_ = v;
    emit gammaChanged();
}

void Curve::setGain(double v) {
    gain_ = v;
    emit gainChanged();
}

// Halves the range until lo and hi are neighbours, then evaluates the cubic between them. With
// points at x 0, 0.5 and 1 and t = 0.7, the first middle point is at 0.5, so lo becomes 1 and the
// segment 1-2 is used. Needs at least two points sorted by x.
double Curve::splineValue(double t) const {
    const auto& p = controlPoint_;
    int lo = 0;
    int hi = numControlPoints_ - 1;
    while (hi - lo > 1) {
        const int k = (hi + lo) / 2;
        if (p[size_t(k)].x > t) {
            hi = k;
        } else {
            lo = k;
        }
    }
    // Must not be zero, so neighbours need different x. mouseDragged and deserialise keep them at
    // least kMinSpacing apart.
    const double h = p[size_t(hi)].x - p[size_t(lo)].x;
    const double a = (p[size_t(hi)].x - t) / h;
    const double b = (t - p[size_t(lo)].x) / h;
    // The first two terms are the straight line between the points. The cubic terms vanish where a
    // or b is 0 or 1, so the curve passes through each point. With only two points both
    // coefficients are 0 and the line is all that remains.
    return a * p[size_t(lo)].y + b * p[size_t(hi)].y +
           ((a * a * a - a) * curveCoeffs_[size_t(lo)] +
            (b * b * b - b) * curveCoeffs_[size_t(hi)]) *
               h * h / 6.0;
}

// Scales to codes but neither adds lift nor limits the result. For v = 0.5, gamma 2 and gain 1 it
// gives 0.25 * 1023 = 255.75. A spline may dip below 0, and a negative v with a fractional gamma
// gives not-a-number, which codeOf turns into 0.
double Curve::transferValue(double v) const {
    return std::pow(v, gamma_) * double(kMaxCodeValue) * gain_;
}

// Takes v from the table or the spline, then applies gamma and gain, rounds, adds lift and limits
// to 0-1023. On the identity spline with gamma 2 and gain 1, input 512 gives 256.25, rounded to
// 256. A lift of 0.6 leaves 256, while -0.6 gives 255.4 and so 255.
int Curve::valueForPoint(double input) const {
    double v = 0.0;
    if (isUsingLookupTable_) {
        v = lookupTable_[size_t(codeOf(std::round(input)))] / double(kMaxCodeValue);
    } else {
        const double t = limit(input / double(kMaxCodeValue), 0.0, 1.0);
        const int n = numControlPoints_;
        if (n < 2) {
            v = 0.0;
        } else if (t < controlPoint_[0].x) {
            // Left of the first point and right of the last, the curve stays flat at that point's
            // height.
            v = controlPoint_[0].y;
        } else if (t > controlPoint_[size_t(n - 1)].x) {
            v = controlPoint_[size_t(n - 1)].y;
        } else {
            v = splineValue(t);
        }
    }
    // Lift comes after the rounding, so a fractional lift moves the result by its truncation.
    return codeOf(std::round(transferValue(v)) + lift_);
}

// The entries already contain gamma, gain and lift. Feeding them back through setLookupTable does
// not apply these twice, since it resets them.
void Curve::getLookupTable(LookupTableSpan out) const {
    for (int i = 0; i < kLookupTableSize; ++i) {
        out[size_t(i)] = uint16_t(valueForPoint(i));
    }
}

void Curve::resetTransfer() {
    // Any difference, a not-a-number value included, is set.
    if (!(lift_ == 0.0)) {
        setLift(0.0);
    }
    if (!(gamma_ == 1.0)) {
        setGamma(1.0);
    }
    if (!(gain_ == 1.0)) {
        setGain(1.0);
    }
}

// Copies the entries without limiting them; valueForPoint limits its result instead. The control
// points stay stored, unused while the table is in force.
void Curve::setLookupTable(ConstLookupTableSpan table, QWidget* view) {
    for (int i = 0; i < kLookupTableSize; ++i) {
        lookupTable_[size_t(i)] = table[size_t(i)];
    }
    isUsingLookupTable_ = true;
    resetTransfer();
    postLookupTableDidChange();
    redisplay(view);
}

void Curve::setSplinePoints(ControlPoint first, ControlPoint last, QWidget* view) {
    // Matching points do not count while the table is in use, because the switch back to the
    // spline still has to happen. When nothing differs, the rebuild and the notification are
    // skipped, but the transfer is still reset and the view redrawn.
    const bool already = !isUsingLookupTable_ && numControlPoints_ == 2 &&
                         controlPoint_[0].x == first.x && controlPoint_[0].y == first.y &&
                         controlPoint_[1].x == last.x && controlPoint_[1].y == last.y;
    if (!already) {
        isUsingLookupTable_ = false;
        numControlPoints_ = 2;
        controlPoint_[0] = first;
        controlPoint_[1] = last;
        // An old index could lie beyond the two new points or select a different one.
        activeControlPoint_ = -1;
        recalculateCurveCoefficients();
        postLookupTableDidChange();
    }
    resetTransfer();
    redisplay(view);
}

void Curve::setIdentityInView(QWidget* view) {
    setSplinePoints({0.0, 0.0}, {1.0, 1.0}, view);
}

void Curve::setZeroInView(QWidget* view) {
    setSplinePoints({0.0, 0.0}, {1.0, 0.0}, view);
}

// Table mode is what hides the handles: drawRect draws them and mouseDown reacts to them only for
// a spline.
void Curve::setTableNoHandles(bool identity, QWidget* view) {
    for (int i = 0; i < kLookupTableSize; ++i) {
        lookupTable_[size_t(i)] = identity ? i : 0;
    }
    isUsingLookupTable_ = true;
    resetTransfer();
    postLookupTableDidChange();
    redisplay(view);
}

void Curve::setIdentityNoControlHandlesInView(QWidget* view) {
    setTableNoHandles(true, view);
}

void Curve::setZeroNoControlHandlesInView(QWidget* view) {
    setTableNoHandles(false, view);
}

// Solves for the second derivative at each point with a forward sweep and a back substitution,
// holding both ends at 0. For points (0,0), (0.5,1), (1,0), sig is 0.5, q is 2 and u[1] is 6 * (-2
// - 2) / 2 = -12, so the middle coefficient becomes -12. Two points skip the sweep and give zeros.
void Curve::recalculateCurveCoefficients() {
    const int n = numControlPoints_;
    if (n < 2) {
        return;
    }
    const auto& p = controlPoint_;
    auto& c = curveCoeffs_;
    // Zeroed because the first step of the sweep reads u[0] and the last step back adds it, which
    // keeps c[0] at 0.
    std::array<double, kStoredPoints> u{};
    c[0] = 0.0;
    for (size_t i = 1; i + 1 < size_t(n); ++i) {
        const double sig = (p[i].x - p[i - 1].x) / (p[i + 1].x - p[i - 1].x);
        const double q = sig * c[i - 1] + 2.0;
        c[i] = (sig - 1.0) / q;
        u[i] = (6.0 *
                    ((p[i + 1].y - p[i].y) / (p[i + 1].x - p[i].x) -
                     (p[i].y - p[i - 1].y) / (p[i].x - p[i - 1].x)) /
                    (p[i + 1].x - p[i - 1].x) -
                sig * u[i - 1]) /
               q;
    }
    c[size_t(n - 1)] = 0.0;
    // Must run downwards: each step uses the finished value of its right neighbour.
    for (int k = n - 2; k >= 0; --k) {
        c[size_t(k)] = c[size_t(k)] * c[size_t(k + 1)] + u[size_t(k)];
    }
}

// Places the handle on the drawn curve by passing the point's height through gamma, gain and lift
// as well. An index outside the array makes at() throw.
QRectF Curve::getControlRect(int index, const QRectF& frame) const {
    const ControlPoint p = controlPoint_.at(size_t(index));
    const double x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
    // Keeps the whole handle inside the far edge: in a frame 200 wide starting at 0, a point at x
    // = 1 would start at 197 and is moved back to 194.
    const double left = limit(x + p.x * w - kHandleHalf, 0.0, x + w - kHandleSize);
    const double bottom =
        limit((transferValue(p.y) + lift_) / double(kMaxCodeValue) * h + y - kHandleHalf, 0.0,
              y + h - kHandleSize);
    return QRectF(left, bottom, kHandleSize, kHandleSize);
}

void Curve::drawRect(QPainter& painter, const QRectF& /*dirty*/, const QRectF& frame,
                     bool active) const {
    const double x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
    painter.save();
    QColor grid = QColor::fromRgbF(kGridWhite, kGridWhite, kGridWhite, kGridAlpha);
    painter.setPen(QPen(grid, 1.0));
    for (double f : {0.25, 0.5, 0.75}) {
        painter.drawLine(QPointF(gridLine(x + 1), gridLine(y + h * f)),
                         QPointF(gridLine(x + w - 1), gridLine(y + h * f)));
        painter.drawLine(QPointF(gridLine(x + w * f), gridLine(y + 1)),
                         QPointF(gridLine(x + w * f), gridLine(y + h - 1)));
    }
    const QColor colour = QColor::fromRgbF(kCurveWhite, kCurveWhite, kCurveWhite, 1.0);
    QPainterPath path;
    // Plots each code inside a border of 1. Since i ends at 1023 but is divided by 1024, the path
    // stops one step short of the far side.
    for (int i = 0; i < kLookupTableSize; ++i) {
        const QPointF point(x + 1 + (w - 2) * i / double(kLookupTableSize),
                            y + 1 + (h - 2) * valueForPoint(i) / double(kLookupTableSize));
        if (i == 0) {
            path.moveTo(point);
        } else {
            path.lineTo(point);
        }
    }
    painter.setPen(QPen(colour, 1.0));
    painter.drawPath(path);
    if (!isUsingLookupTable_ && active) {
        for (int i = 0; i < numControlPoints_; ++i) {
            const QRectF r = getControlRect(i, frame);
            if (i == activeControlPoint_) {
                painter.fillRect(r, colour);
            } else {
                painter.drawRect(r);
            }
        }
    }
    painter.restore();
}

void Curve::mouseDown(QPointF location, QSizeF viewSize, QWidget* view, bool active) {
    // Set before the checks, so after an early return the drags that follow are ignored until the
    // next press.
    ignoreMouseDrag_ = true;
    if (!active || isUsingLookupTable_) {
        return;
    }
    const double nx = location.x() / viewSize.width();
    const double ny = location.y() / viewSize.height();
    if (!inUnit(nx) || !inUnit(ny)) {
        return;
    }
    ignoreMouseDrag_ = false;
    addControlPointOnDrag_ = false;
    const int previous = activeControlPoint_;
    activeControlPoint_ = -1;
    for (int i = 0; i < numControlPoints_; ++i) {
        // Only the horizontal distance counts, so a press at any height above or below a point
        // picks it. The first match wins.
        if (std::abs(controlPoint_[size_t(i)].x - nx) < kSelectDistance) {
            activeControlPoint_ = i;
            break;
        }
    }
    if (activeControlPoint_ != previous) {
        redisplay(view);
    }
    if (activeControlPoint_ < 0) {
        // A press alone adds nothing; the point is inserted only once the mouse is dragged.
        addControlPointOnDrag_ = true;
    }
}

// Moves the later points up from the end, so none is overwritten before it is copied. The caller
// must make sure there is room, choose a place that keeps x sorted, and recalculate the
// coefficients.
void Curve::insertPoint(int at, ControlPoint p) {
    for (int i = numControlPoints_; i > at; --i) {
        controlPoint_[size_t(i)] = controlPoint_[size_t(i - 1)];
    }
    controlPoint_[size_t(at)] = p;
    ++numControlPoints_;
}

void Curve::removePoint(int at) {
    for (int i = at; i + 1 < numControlPoints_; ++i) {
        controlPoint_[size_t(i)] = controlPoint_[size_t(i + 1)];
    }
    --numControlPoints_;
}

void Curve::mouseDragged(QPointF location, QSizeF viewSize, QWidget* view) {
    if (ignoreMouseDrag_) {
        return;
    }
    const double nx = dragPosition(location.x(), viewSize.width());
    const double ny = dragPosition(location.y(), viewSize.height());
    // Inverts the transfer, so that the point ends up under the cursor after gamma, gain and lift.
    // With gamma 2, gain 1 and no lift, a cursor at 0.25 gives cy = 0.5, which the transfer turns
    // back into 0.25. A cursor below the lift takes the logarithm of a negative number, and inUnit
    // rejects the result.
    const double cy =
        std::exp(std::log((ny * kMaxCodeValue - lift_) / (kMaxCodeValue * gain_)) / gamma_);
    const bool inRange = inUnit(nx) && inUnit(ny) && inUnit(cy);
    auto& p = controlPoint_;
    const int n = numControlPoints_;
    if (inRange && addControlPointOnDrag_) {
        addControlPointOnDrag_ = false;
        // With the points used up, the flag is already cleared and no point is active, so the rest
        // of this drag does nothing.
        if (n < kMaxEditPoints) {
            int at = 0;
            // Finds the first point to the right of the cursor: for points at 0, 0.5 and 1 and nx
            // = 0.3, at becomes 1.
            while (at < n && !(p[size_t(at)].x > nx)) {
                ++at;
            }
            const bool tooCloseAfter = at < n && std::abs(p[size_t(at)].x - nx) < kMinSpacing;
            const bool tooCloseBefore = at > 0 && std::abs(nx - p[size_t(at - 1)].x) < kMinSpacing;
            if (tooCloseAfter || tooCloseBefore) {
                // Armed again, so a later move of the same drag can insert the point once it is
                // far enough from its neighbours.
                addControlPointOnDrag_ = true;
                return;
            }
            insertPoint(at, {nx, cy});
            activeControlPoint_ = at;
        }
    }
    if (activeControlPoint_ < 0) {
        return;
    }
    const int a = activeControlPoint_;
    // Signed distances: a point dragged past its neighbour is as close as one dragged onto it,
    // so the points stay sorted.
    const bool clearBefore = a == 0 || nx - p[size_t(a - 1)].x >= kMinSpacing;
    const bool clearAfter = a + 1 >= numControlPoints_ || p[size_t(a + 1)].x - nx >= kMinSpacing;
    if (inRange && clearBefore && clearAfter) {
        p[size_t(a)] = {nx, cy};
    } else if (numControlPoints_ > 2) {
        // A point dragged out of the view or too near a neighbour is removed, but the last two
        // always stay, because the spline needs them. The insertion is armed again, so dragging
        // back into free space adds a point.
        removePoint(a);
        activeControlPoint_ = -1;
        addControlPointOnDrag_ = true;
    }
    recalculateCurveCoefficients();
    redisplay(view);
    postLookupTableDidChange();
}

// Writes the table only in table mode, and its presence is what tells deserialise which mode to
// restore. The points are written in both modes, so they survive a save made while the table is in
// use.
QVariantMap Curve::serialise() const {
    QVariantMap d;
    if (isUsingLookupTable_) {
        QVariantList table;
        for (int32_t v : lookupTable_) {
            table << v;
        }
        d["lookupTable"] = table;
    }
    if (numControlPoints_ > 0) {
        QVariantList xs, ys;
        for (int i = 0; i < numControlPoints_; ++i) {
            xs << controlPoint_[size_t(i)].x;
            ys << controlPoint_[size_t(i)].y;
        }
        d["controlPoint.x"] = xs;
        d["controlPoint.y"] = ys;
    }
    d["lift"] = lift_;
    d["gamma"] = gamma_;
    d["gain"] = gain_;
    return d;
}

namespace {

// A finite number, or nothing.
std::optional<double> finiteNumber(const QVariant& v) {
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d)) {
        return std::nullopt;
    }
    return d;
}

}  // namespace

// Checks everything in local copies and assigns members only after the last check, so returning
// false leaves the curve as it was. On success the three setters emit their signals, but no table
// change is posted and no view redrawn.
bool Curve::deserialise(const QVariantMap* dictionary) {
    if (!dictionary) {
        return false;
    }
    const QVariantMap& d = *dictionary;
    std::array<int32_t, kLookupTableSize> table{};
    const bool hasTable = d.contains("lookupTable");
    if (hasTable) {
        const QVariantList list = d["lookupTable"].toList();
        if (list.size() != kLookupTableSize) {
            return false;
        }
        for (int i = 0; i < kLookupTableSize; ++i) {
            bool ok = false;
            const qlonglong v = list[i].toLongLong(&ok);
            // The comparison as a double rejects fractions such as 12.5, which the integer
            // conversion would lose.
            if (!ok || v < 0 || v > 65535 || list[i].toDouble() != double(v)) {
                return false;
            }
            table[size_t(i)] = int32_t(v);
        }
    }
    const QVariantList xs = d.value("controlPoint.x").toList();
    const QVariantList ys = d.value("controlPoint.y").toList();
    const bool hasPoints = d.contains("controlPoint.x") && d.contains("controlPoint.y");
    // Lists of unequal length are cut to the shorter one, and a missing key counts as no points.
    const qsizetype n = hasPoints ? std::min(xs.size(), ys.size()) : 0;
    std::array<ControlPoint, kStoredPoints> points{};
    // A table may come without points, but points that are present must be valid. Without a table
    // at least two are needed.
    if (n > 0 || !hasTable) {
        if (n < 2 || n > kMaxEditPoints) {
            return false;
        }
        for (qsizetype i = 0; i < n; ++i) {
            const auto x = finiteNumber(xs[i]);
            const auto y = finiteNumber(ys[i]);
            if (!x || !y || !inUnit(*x) || !inUnit(*y)) {
                return false;
            }
            // Also enforces rising order, since a point at or left of the one before gives a
            // difference of zero or less.
            if (i > 0 && !(*x - points[size_t(i - 1)].x >= kMinSpacing)) {
                return false;
            }
            points[size_t(i)] = {*x, *y};
        }
    }
    const auto lift = finiteNumber(d.value("lift"));
    const auto gamma = finiteNumber(d.value("gamma"));
    const auto gain = finiteNumber(d.value("gain"));
    if (!lift || !gamma || !gain) {
        return false;
    }
    isUsingLookupTable_ = hasTable;
    if (hasTable) {
        lookupTable_ = table;
    }
    numControlPoints_ = int(n);
    controlPoint_ = points;
    activeControlPoint_ = -1;
    setLift(*lift);
    setGamma(*gamma);
    setGain(*gain);
    // Has to follow the assignment of the points; for a table without points it returns at once.
    recalculateCurveCoefficients();
    return true;
}

}  // namespace qmh::vantrelwood
