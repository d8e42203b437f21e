#pragma once
// The About tab of the main window: product, version, the maker's addresses and links.
// Enter and Escape never close anything here.
#include <QWidget>
#include <functional>

#include "player/AboutDlg.h"

class QLabel;

class AboutPage : public QWidget
{
public:
    // open: how an allowed address is opened (the desktop's handler by default).
    AboutPage(const std::string& product, const std::string& maker, QWidget* parent = nullptr,
              std::function<void(const QString&)> open = {});

    QLabel* LinkLabel(int id) const;
    QLabel& VersionLabel() const { return *version_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    player::CAboutDlg logic_;
    std::function<void(const QString&)> open_;
    QLabel* version_;
    std::vector<std::pair<int, QLabel*>> links_;
};
