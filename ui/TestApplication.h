#pragma once
// For the window tests: the one QApplication of a test program, made on first use under
// the program's name and kept until the program ends, and waits that keep its loop running.
#include <QApplication>

#include <chrono>
#include <string>

#include "tests/support/WaitUntil.h"

namespace zyr::ui {

inline QApplication& TestApplication(const char* programName)
{
    static std::string name = programName;
    static int argc = 1;
    static char* argv[] = {name.data(), nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Keeps the Qt loop running while it waits for what is seen from outside it (another thread,
// the window manager, a second program).
template <class F> bool ProcessEventsUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return WaitUntil(
        [&] {
            QApplication::processEvents();
            return done();
        },
        limit);
}

} // namespace zyr::ui
