#pragma once
// Helpers of the window tests.

#include <QElapsedTimer>
#include <QTest>

#include <functional>

namespace qt_test {

// Runs the GUI thread's events until cond holds; false after ms milliseconds.
inline bool waitFor(const std::function<bool()>& cond, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace qt_test
