// Entry point of the window tests: one QApplication for the whole run, offscreen unless told otherwise.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (::geteuid() == 0)
    {
        // The web engine's sandbox cannot run as root.
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
