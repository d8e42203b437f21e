#pragma once
// A level meter: paints the picture its source draws for the widget's size, repainted
// by its window every 250 ms.
#include <QWidget>

#include <functional>

#include "recorder/LevelMeters.h"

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
