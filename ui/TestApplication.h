#pragma once
// For the window tests: the one QApplication of a test program, made on first use under
// the program's name and kept until the program ends.
#include <QApplication>

#include <string>

namespace zyr::ui {

inline QApplication& TestApplication(const char* programName)
{
    static std::string name = programName;
    static int argc = 1;
    static char* argv[] = {name.data(), nullptr};
    static QApplication app(argc, argv);
    return app;
}

} // namespace zyr::ui
