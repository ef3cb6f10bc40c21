#include <gtest/gtest.h>
#include <ole2.h>

// The browser tests make windows and COM objects on the main thread, as the program's window does.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (FAILED(OleInitialize(nullptr)))
    {
        return 1;
    }
    const int nResult = RUN_ALL_TESTS();
    OleUninitialize();
    return nResult;
}
