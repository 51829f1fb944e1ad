/*
 * Shows one editable lookup table curve and posts a lookup table change when the curve's lift,
 * gamma or gain changes. Painting and mouse input both turn Qt's downward y axis over, so the
 * Curve works with its origin at the bottom left. The active flag goes to the curve with each
 * drawing and each press. The label class at the end shows its state through its text colour.
 */
#include "vantrelwood-utility/CurveView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include "vantrelwood-utility/LookupTableNotification.h"

namespace qmh::vantrelwood {

namespace {
constexpr double kFrameLineWidth = 2.0;
}

CurveView::CurveView(QWidget* parent) : QWidget(parent), curve_(new Curve(this)) {
    connect(curve_, &Curve::liftChanged, this, &CurveView::curveValueChanged);
    connect(curve_, &Curve::gammaChanged, this, &CurveView::curveValueChanged);
    connect(curve_, &Curve::gainChanged, this, &CurveView::curveValueChanged);
}

void CurveView::curveValueChanged() {
    update();
    postLookupTableDidChange();
}

void CurveView::setActive(bool active) {
    active_ = active;
    update();
    emit activeChanged();
}

QPointF CurveView::flipped(QPointF qtPosition) const {
    return QPointF(qtPosition.x(), height() - qtPosition.y());
}

void CurveView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.translate(0, height());
    // Together with the translate this maps y to height - y, the same rule as flipped(): in a 256
    // high view, 0 lands on the bottom edge.
    painter.scale(1, -1);
    const QRectF frame(0, 0, width(), height());
    painter.fillRect(frame, backColour_);
    painter.setPen(QPen(frameColour_, kFrameLineWidth));
    painter.drawRect(frame);
    const QRectF dirty(event->rect());
    curve_->drawRect(painter, dirty, frame, active_);
}

void CurveView::mousePressEvent(QMouseEvent* event) {
    curve_->mouseDown(flipped(event->position()), QSizeF(size()), this, active_);
}

void CurveView::mouseMoveEvent(QMouseEvent* event) {
    // A move event has no button() of its own; buttons() tells which are held.
    if (event->buttons() & Qt::LeftButton) {
        curve_->mouseDragged(flipped(event->position()), QSizeF(size()), this);
    }
}

EnableTextField::EnableTextField(const QString& text, QWidget* parent) : QLabel(text, parent) {}

// Hides QWidget's setter and changes only the text colour. setColor without a group fills all the
// palette's groups.
void EnableTextField::setEnabled(bool enabled) {
    if (enabled == m_enabled) {
        return;
    }
    m_enabled = enabled;
    QPalette p = palette();
    const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
    p.setColor(QPalette::WindowText, QApplication::palette().color(group, QPalette::WindowText));
    setPalette(p);
}

}  // namespace qmh::vantrelwood
