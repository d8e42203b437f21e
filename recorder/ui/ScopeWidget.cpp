#include "recorder/ui/ScopeWidget.h"

#include <QPainter>

ScopeWidget::ScopeWidget(Source source, QWidget* parent) : QWidget(parent), source_(std::move(source))
{
    // The paint covers every pixel: no background erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(240, 70);
}

void ScopeWidget::paintEvent(QPaintEvent*)
{
    const ScopePicture picture = source_(width(), height());
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setPen(QPen(QColor(0, 128, 0), 1));
    for (const ScopeLine& line : picture.grid)
        p.drawLine(line.from.x, line.from.y, line.to.x, line.to.y);
    p.setPen(QPen(QColor(0, 255, 0), 1));
    for (const auto& trace : picture.traces) {
        QPolygon polygon;
        for (const ScopePoint& point : trace)
            polygon << QPoint(point.x, point.y);
        p.drawPolyline(polygon);
    }
    if (picture.texts.empty() || picture.fontHeight <= 0)
        return;
    QFont font("Impact");
    font.setPixelSize(picture.fontHeight);
    font.setWeight(QFont::Normal);
    p.setFont(font);
    p.setPen(QColor(255, 0, 0));
    const QRect band(0, picture.textTop, width(), picture.textBottom - picture.textTop);
    for (const std::string& text : picture.texts) {
        p.fillRect(p.fontMetrics().boundingRect(band, Qt::AlignCenter, QString::fromStdString(text)),
                   Qt::black);
        p.drawText(band, Qt::AlignCenter | Qt::TextDontClip, QString::fromStdString(text));
    }
}
