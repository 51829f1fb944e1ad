// A transfer curve: 1024 input codes to output codes 0-1023, either through a stored table or
// through 2-10 control points joined by a natural cubic spline, then lift, gamma and gain.
// Positions given to the drawing and mouse operations are bottom-up, as the curve view
// hands them over.
#pragma once

#include <QObject>
#include <QRectF>
#include <QVariantMap>
#include <array>
#include <cstdint>
#include <span>

class QPainter;
class QWidget;

namespace qmh::vantrelwood {

inline constexpr int kLookupTableSize = 1024;
inline constexpr int kMaxCodeValue = 1023;
using LookupTableSpan = std::span<uint16_t, kLookupTableSize>;
using ConstLookupTableSpan = std::span<const uint16_t, kLookupTableSize>;

struct ControlPoint {
    double x = 0.0;
    double y = 0.0;
};

class Curve : public QObject {
    Q_OBJECT
    Q_PROPERTY(double lift READ lift WRITE setLift NOTIFY liftChanged)
    Q_PROPERTY(double gamma READ gamma WRITE setGamma NOTIFY gammaChanged)
    Q_PROPERTY(double gain READ gain WRITE setGain NOTIFY gainChanged)

public:
    static constexpr int kStoredPoints = 12;
    static constexpr int kMaxEditPoints = 10;
    static constexpr double kSelectDistance = 0.05;
    static constexpr double kMinSpacing = 0.02;
    static constexpr double kDragMargin = 30.0;

    explicit Curve(QObject* parent = nullptr);

    int valueForPoint(double input) const;
    void getLookupTable(LookupTableSpan out) const;
    void setLookupTable(ConstLookupTableSpan table, QWidget* view);
    void setIdentityInView(QWidget* view);
    void setZeroInView(QWidget* view);
    void setIdentityNoControlHandlesInView(QWidget* view);
    void setZeroNoControlHandlesInView(QWidget* view);
    void recalculateCurveCoefficients();

    void drawRect(QPainter& painter, const QRectF& dirty, const QRectF& frame, bool active) const;
    QRectF getControlRect(int index, const QRectF& frame) const;

    // `location` is the event's position in the view, bottom-up; `viewSize` the view's size.
    void mouseDown(QPointF location, QSizeF viewSize, QWidget* view, bool active);
    void mouseDragged(QPointF location, QSizeF viewSize, QWidget* view);

    QVariantMap serialise() const;
    // Takes the dictionary whole or not at all; false (nothing changed) when it is not a
    // curve this class could have written.
    bool deserialise(const QVariantMap* dictionary);

    double lift() const { return lift_; }
    double gamma() const { return gamma_; }
    double gain() const { return gain_; }
    // Every set notifies, as key-value coding does.
    void setLift(double v);
    void setGamma(double v);
    void setGain(double v);

    bool isUsingLookupTable() const { return isUsingLookupTable_; }
    int numControlPoints() const { return numControlPoints_; }
    ControlPoint controlPoint(int i) const { return controlPoint_.at(size_t(i)); }
    int activeControlPoint() const { return activeControlPoint_; }
    bool addControlPointOnDrag() const { return addControlPointOnDrag_; }

signals:
    void liftChanged();
    void gammaChanged();
    void gainChanged();

private:
    double splineValue(double t) const;
    double transferValue(double v) const;
    void setSplinePoints(ControlPoint first, ControlPoint last, QWidget* view);
    void setTableNoHandles(bool identity, QWidget* view);
    void resetTransfer();
    void insertPoint(int at, ControlPoint p);
    void removePoint(int at);

    bool isUsingLookupTable_ = true;
    std::array<int32_t, kLookupTableSize> lookupTable_{};
    int numControlPoints_ = 0;
    std::array<ControlPoint, kStoredPoints> controlPoint_{};
    int activeControlPoint_ = -1;
    bool ignoreMouseDrag_ = false;
    bool addControlPointOnDrag_ = false;
    std::array<double, kStoredPoints> curveCoeffs_{};
    double lift_ = 0.0;
    double gamma_ = 1.0;
    double gain_ = 1.0;
};

}  // namespace qmh::vantrelwood
