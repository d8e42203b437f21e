/*
 * Paints each glyph at call time with QPainter onto a transparent 32 by 32 pixmap and wraps it in
 * an icon, and darkens an existing icon by laying translucent black over its painted pixels. Draw
 * picks the picture for the glyph; the tray states share the telephone drawing and the two mark
 * glyphs share the star.
 */
#include "ui/Icons.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace zyr::ui {

namespace {

// Both the size of the pixmaps drawn and the size Darkened asks an icon for; all shape coordinates
// assume it.
constexpr int kSize = 32;

// Draws the body and top bar outlined in black, plus a white dial; only the body colour tells the
// tray states apart.
void Telephone(QPainter& p, const QColor& body)
{
    p.setBrush(body);
    p.setPen(QPen(Qt::black, 1.5));
    p.drawRoundedRect(QRectF(4, 12, 24, 15), 4, 4);
    p.drawRoundedRect(QRectF(3, 5, 26, 7), 3, 3);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(16, 19.5), 4.5, 4.5);
}

void Busy(QPainter& p, int frame)
{
    Telephone(p, QColor(120, 120, 120));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        // frame % 4 picks the lit dot, so any frame number cycles: frame 5 lights the second dot
        // (index 1).
        p.setBrush(i == frame % 4 ? QColor(255, 200, 0) : QColor(80, 80, 80));
        p.drawEllipse(QPointF(7 + i * 6, 30), 2, 2);
    }
}

void Mark(QPainter& p, bool on)
{
    p.setPen(QPen(QColor(200, 120, 0), 2));
    p.setBrush(on ? QColor(255, 190, 0) : Qt::NoBrush);
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        // Ten points alternate between outer radius 14 and inner radius 6, 36 degrees apart and
        // starting straight up, which gives a five-pointed star centred at (16, 17).
        const double r = i % 2 ? 6 : 14;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(16 + r * std::cos(a), 17 + r * std::sin(a));
        // The first point starts the path and each later one extends it.
        i ? star.lineTo(pt) : star.moveTo(pt);
    }
    star.closeSubpath();
    p.drawPath(star);
}

void Draw(QPainter& p, Glyph glyph, int frame)
{
    switch (glyph) {
    case Glyph::Tray:
        Telephone(p, QColor(40, 120, 220));
        break;
    case Glyph::TrayRecord:
        Telephone(p, QColor(220, 30, 30));
        break;
    case Glyph::TrayError:
        Telephone(p, QColor(140, 140, 140));
        p.setPen(QPen(QColor(220, 0, 0), 4));
        p.drawLine(6, 6, 26, 26);
        p.drawLine(26, 6, 6, 26);
        break;
    case Glyph::TrayBusy:
        Busy(p, frame);
        break;
    case Glyph::Record:
        p.setBrush(QColor(220, 0, 0));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(16, 16), 11, 11);
        break;
    case Glyph::Pause:
        p.setBrush(QColor(40, 40, 40));
        p.setPen(Qt::NoPen);
        p.drawRect(8, 6, 6, 20);
        p.drawRect(18, 6, 6, 20);
        break;
    case Glyph::Stop:
        p.setBrush(QColor(40, 40, 40));
        p.setPen(Qt::NoPen);
        p.drawRect(7, 7, 18, 18);
        break;
    case Glyph::Snapshot:
        p.setBrush(QColor(60, 60, 60));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(3, 9, 26, 18), 3, 3);
        p.drawRect(11, 5, 10, 5);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, 18), 5, 5);
        break;
    case Glyph::Monitor:
    case Glyph::MonitorOff:
        p.setBrush(QColor(30, 140, 60));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(4, 12), QPointF(10, 12), QPointF(18, 5), QPointF(18, 27),
                                 QPointF(10, 20), QPointF(4, 20)}));
        // Both glyphs share the speaker shape; Monitor adds a green arc beside it, MonitorOff a
        // red cross.
        p.setPen(QPen(glyph == Glyph::Monitor ? QColor(30, 140, 60) : QColor(220, 0, 0), 2.5));
        if (glyph == Glyph::Monitor) {
            // Qt angles are in sixteenths of a degree: the arc runs from -60 to +60 degrees,
            // centred on the right-hand side.
            p.drawArc(QRectF(14, 9, 12, 14), -60 * 16, 120 * 16);
        } else {
            p.drawLine(21, 11, 29, 21);
            p.drawLine(29, 11, 21, 21);
        }
        break;
    case Glyph::Save:
        p.setBrush(QColor(40, 90, 180));
        p.setPen(Qt::NoPen);
        p.drawRect(5, 5, 22, 22);
        p.setBrush(Qt::white);
        p.drawRect(9, 5, 14, 8);
        p.drawRect(9, 18, 14, 9);
        break;
    case Glyph::Erase:
        p.setPen(QPen(QColor(200, 0, 0), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(8, 8, 24, 24);
        p.drawLine(24, 8, 8, 24);
        break;
    case Glyph::Important:
        // Important shows the unfilled star and NotImportant the filled one.
        Mark(p, false);
        break;
    case Glyph::NotImportant:
        Mark(p, true);
        break;
    case Glyph::Folder:
        p.setBrush(QColor(230, 180, 60));
        p.setPen(QPen(QColor(150, 110, 20), 1));
        p.drawRect(4, 10, 24, 16);
        p.drawRect(4, 7, 10, 4);
        break;
    case Glyph::Clear:
        p.setPen(QPen(QColor(120, 120, 120), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(9, 9, 23, 23);
        p.drawLine(23, 9, 9, 23);
        break;
    }
}

} // namespace

QIcon DrawIcon(Glyph glyph, int frame)
{
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    Draw(p, glyph, frame);
    // The painter is ended before the pixmap is turned into the icon.
    p.end();
    return QIcon(pixmap);
}

QIcon Darkened(const QIcon& icon)
{
    QPixmap pixmap = icon.pixmap(kSize, kSize);
    QPainter p(&pixmap);
    // SourceAtop paints only where the pixmap already has colour, so transparent corners stay
    // transparent while opaque pixels are darkened by about 35 percent (alpha 90 of 255).
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(pixmap.rect(), QColor(0, 0, 0, 90));
    p.end();
    return QIcon(pixmap);
}

} // namespace zyr::ui
