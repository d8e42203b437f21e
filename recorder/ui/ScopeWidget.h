#pragma once
// A level meter: paints the picture its source draws for the widget's size, repainted
// by its window every 250 ms.
#include <QWidget>

#include <functional>

#include "recorder/LevelMeters.h"

// The face of the meters' status texts at this pixel height: the design's "Impact" where
// that face itself is installed and writes the texts, else a bold sans-serif face.
QFont ScopeStatusFont(int pixelSize);

class ScopeWidget : public QWidget
{
public:
    using Source = std::function<ScopePicture(int width, int height)>;

    explicit ScopeWidget(Source source, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Source source_;
};
