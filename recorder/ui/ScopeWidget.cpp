#include "recorder/ui/ScopeWidget.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>

#include "recorder/RecorderStrings.h"

namespace {

// Every text a meter can show: the status texts of both meters.
QString MeterTexts()
{
    QString all;
    for (int id = 152; id <= 163; ++id)
        all += QString::fromStdString(RecorderText(id));
    for (int id : {166, 180, 181, 182, 183})
        all += QString::fromStdString(RecorderText(id));
    return all + "0123456789%";
}

// Fontconfig answers a name it does not have with another face (on some systems a symbol
// font whose glyphs sit where the letters are): the face got must be the one asked for,
// write Latin text, and hold every character of the texts.
bool FaceServes(const QFont& font)
{
    const QFontInfo info(font);
    if (info.family().compare(font.family(), Qt::CaseInsensitive) != 0)
        return false;
    const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(info.family());
    if (!systems.contains(QFontDatabase::Latin) || systems.contains(QFontDatabase::Symbol))
        return false;
    const QFontMetrics metrics(font);
    for (QChar c : MeterTexts())
        if (!c.isSpace() && !metrics.inFont(c))
            return false;
    return true;
}

} // namespace

QFont ScopeStatusFont(int pixelSize)
{
    QFont font("Impact");
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    // The installed faces do not change while the program runs: asked once per program.
    static const bool impactServes = FaceServes(font);
    if (impactServes)
        return font;
    QFont sans = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    sans.setStyleHint(QFont::SansSerif);
    sans.setPixelSize(pixelSize);
    sans.setWeight(QFont::Bold);
    return sans;
}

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
    p.setFont(ScopeStatusFont(picture.fontHeight));
    p.setPen(QColor(255, 0, 0));
    const QRect band(0, picture.textTop, width(), picture.textBottom - picture.textTop);
    for (const std::string& text : picture.texts) {
        p.fillRect(p.fontMetrics().boundingRect(band, Qt::AlignCenter, QString::fromStdString(text)),
                   Qt::black);
        p.drawText(band, Qt::AlignCenter | Qt::TextDontClip, QString::fromStdString(text));
    }
}
