#include "support/nginx_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

// The mirror the integration tests rely on: it starts on a free port, serves files and stops.
TEST(NginxServerTest, ServesAFolderOnLoopbackAndStops)
{
    TempDir root;
    WriteFile(root / "hello.txt", "hi");
    int nPort = 0;
    {
        NginxServer server(root.Path());
        ASSERT_TRUE(server.IsRunning());
        nPort = server.Port();
        EXPECT_TRUE(WaitForPort(nPort, 1000));
        EXPECT_EQ(server.Host(), "127.0.0.1:" + std::to_string(nPort));
    }
    EXPECT_FALSE(WaitForPort(nPort, 200));
}
