#pragma once
// The desktop's clipboard as another program holds it, for tests that paste into a program on
// a virtual X display and read back what it copies: xclip holds a text (as the clipboard, or
// as the primary selection that the middle button pastes) until the object goes, and this
// program's Qt, on the same display, takes the clipboard and reads what the program copied.
#include <QClipboard>
#include <QGuiApplication>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "platform/Process.h"
#include "tests/support/TempTree.h"
#include "ui/TestApplication.h"

struct XclipClipboard
{
    static constexpr const char* kXclip = "/usr/bin/xclip";

    XclipClipboard(const std::filesystem::path& file, const std::string& text,
                   QClipboard::Mode mode = QClipboard::Clipboard)
    {
        TempTree::WriteAll(file, text);
        const char* selection = mode == QClipboard::Selection ? "primary" : "clipboard";
        xclip = platform::Process::Spawn(kXclip, {"-selection", selection, "-quiet", file.string()});
        owned = zyr::ui::ProcessEventsUntil(
            [&] { return QGuiApplication::clipboard()->text(mode) == QString::fromStdString(text); });
    }
    ~XclipClipboard()
    {
        xclip.Signal(SIGTERM);
        xclip.Wait(5000);
    }
    XclipClipboard(const XclipClipboard&) = delete;
    XclipClipboard& operator=(const XclipClipboard&) = delete;

    // What the clipboard holds once it is no longer `was`.
    static std::string After(const QString& was)
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        zyr::ui::ProcessEventsUntil([&] { return clipboard->text() != was; }, std::chrono::seconds(30));
        return clipboard->text().toStdString();
    }
    // What the clipboard holds once it is `expected`, or another answer than `was`. An empty
    // text read is no answer: the program that copied did not give its text within Qt's time
    // (a loaded machine), and is asked again.
    static std::string After(const QString& was, const std::string& expected)
    {
        const QString wanted = QString::fromStdString(expected);
        QString now; // as read, not read again: a second read may go unanswered
        zyr::ui::ProcessEventsUntil(
            [&] {
                now = QGuiApplication::clipboard()->text();
                return now == wanted || (now != was && !now.isEmpty());
            },
            std::chrono::seconds(30));
        return now.toStdString();
    }
    // This program takes the clipboard, so that what another program copies next shows as a
    // change; the marker it put there.
    static QString Take()
    {
        const QString marker = "(the test's)";
        QGuiApplication::clipboard()->setText(marker);
        zyr::ui::ProcessEventsUntil([&] { return QGuiApplication::clipboard()->ownsClipboard(); });
        return marker;
    }

    platform::Process xclip;
    bool owned = false;
};
