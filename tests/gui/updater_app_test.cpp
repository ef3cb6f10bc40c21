// The program itself, started without -console: it opens the window, which asks the update server for the
// mirror list and the news page.
#include "updater_dlg_test_support.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace dlg_test;

namespace
{

TEST(UpdaterAppTest, ProgramOpensTheWindowOnTheUpdateServer)
{
    CUpdateServer server;
    server.SetMirrorList("alpha.example First mirror\n");
    ASSERT_TRUE(server.Start());
    TempDir install;

    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(install.Path().string()));
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(VARNHOLT_PROGRAM), {QString::fromStdString("-server:" + server.Host())});
    ASSERT_TRUE(program.waitForStarted(kTimeoutMs));

    const auto requested = [&](const std::string& strPath)
    { return server.Server().AccessLog().find("GET " + strPath + " ") != std::string::npos; };
    const bool bRequested = WaitFor(
        [&]
        {
            return (requested("/varnholt/updates/mirror.dat") && requested("/varnholt/updates/news/news.html")) ||
                   program.state() != QProcess::Running;
        });
    const bool bStillRunning = program.state() == QProcess::Running;
    program.terminate();
    if (!program.waitForFinished(kTimeoutMs))
    {
        program.kill();
        program.waitForFinished(kTimeoutMs);
    }

    ASSERT_TRUE(bRequested);
    // The window waits for the player: the program was still running when both requests had arrived.
    EXPECT_TRUE(bStillRunning) << "exit code " << program.exitCode();
    EXPECT_TRUE(requested("/varnholt/updates/mirror.dat"));
    EXPECT_TRUE(requested("/varnholt/updates/news/news.html"));
}

} // namespace
