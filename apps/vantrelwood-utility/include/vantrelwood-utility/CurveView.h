// The view of one transfer curve: a grid, the curve and its handles, edited with the mouse.
// Qt's coordinates run top-down; the view flips them so the curve works bottom-up.
#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

#include "vantrelwood-utility/Curve.h"

namespace qmh::vantrelwood {

class CurveView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    explicit CurveView(QWidget* parent = nullptr);

    Curve* curve() const { return curve_; }
    bool active() const { return active_; }
    void setActive(bool active);
    void setBackgroundColour(const QColor& colour) { backColour_ = colour; }
    void setFrameColour(const QColor& colour) { frameColour_ = colour; }
    QColor backgroundColour() const { return backColour_; }
    QColor frameColour() const { return frameColour_; }

    void setLookupTable(ConstLookupTableSpan table) { curve_->setLookupTable(table, this); }
    void getLookupTable(LookupTableSpan out) const { curve_->getLookupTable(out); }
    void setIdentity() { curve_->setIdentityInView(this); }
    void setIdentityNoControlHandles() { curve_->setIdentityNoControlHandlesInView(this); }
    void setZero() { curve_->setZeroInView(this); }
    void setZeroNoControlHandles() { curve_->setZeroNoControlHandlesInView(this); }
    int valueForPoint(double input) const { return curve_->valueForPoint(input); }
    QVariantMap serialise() const { return curve_->serialise(); }
    bool deserialise(const QVariantMap* dictionary) { return curve_->deserialise(dictionary); }

    // A position in Qt's coordinates of this view, bottom-up.
    QPointF flipped(QPointF qtPosition) const;

signals:
    void activeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void curveValueChanged();

    Curve* curve_;
    QColor backColour_ = QColor::fromRgbF(0.91, 0.91, 0.91, 1.0);
    QColor frameColour_ = Qt::black;
    bool active_ = true;
};

// A label that greys its text when disabled; its own enabled state stays as it is.
class EnableTextField : public QLabel {
public:
    explicit EnableTextField(const QString& text = {}, QWidget* parent = nullptr);
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

private:
    // NOLINTNEXTLINE(readability-identifier-naming)
    bool m_enabled = true;
};

}  // namespace qmh::vantrelwood
