// The one QApplication every widget test of the module needs, made on first use.
#pragma once

#include <QtWidgets/QApplication>

inline void EnsureTestApplication() {
    static int argc = 1;
    static char name[] = "tessel_ui_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}
