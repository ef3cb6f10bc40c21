// The program itself, started without -console: it opens the window, which asks the update server for the
// mirror list and the news page.
#include "updater_dlg_test_support.h"

#include "app/folder_guard.h"
#include "update/files/folder_lock.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <set>
#include <string>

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

// A second updater in a folder says so in a message box and does nothing else: no request to the update server,
// no file written.
TEST(UpdaterAppTest, ProgramInAFolderWhereAnUpdaterRunsTouchesNothing)
{
    CUpdateServer server;
    server.SetMirrorList("alpha.example First mirror\n");
    ASSERT_TRUE(server.Start());
    TempDir install;
    CFolderLock running;
    std::string strError;
    ASSERT_EQ(running.Acquire(install.Path(), strError), CFolderLock::EResult::Locked) << strError;
    const std::set<std::string> before = TreeListing(install.Path());

    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(install.Path().string()));
    program.start(QStringLiteral(VARNHOLT_PROGRAM), {QString::fromStdString("-server:" + server.Host())});
    ASSERT_TRUE(program.waitForStarted(kTimeoutMs));
    QByteArray errors;
    const bool bSaid = WaitFor(
        [&]
        {
            errors += program.readAllStandardError();
            return errors.contains(kAlreadyRunningText) || program.state() != QProcess::Running;
        });
    // The message box waits for the player; give a run that wrongly went on time to show itself.
    WaitFor([&] { return program.state() != QProcess::Running; }, 1500);
    const bool bStillRunning = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished(kTimeoutMs);

    EXPECT_TRUE(bSaid) << errors.toStdString();
    EXPECT_TRUE(bStillRunning) << "the message box waits to be read";
    EXPECT_EQ(server.Server().AccessLog().find("GET "), std::string::npos) << server.Server().AccessLog();
    EXPECT_EQ(TreeListing(install.Path()), before);
}

// An unusable -mirror value is refused before the window opens, as an unusable setting is: a line on standard
// error, a message box, no request to the update server.
TEST(UpdaterAppTest, AnUnusableMirrorSwitchIsRefusedBeforeTheWindow)
{
    CUpdateServer server;
    server.SetMirrorList("alpha.example First mirror\n");
    ASSERT_TRUE(server.Start());
    TempDir install;

    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(install.Path().string()));
    program.start(QStringLiteral(VARNHOLT_PROGRAM),
                  {QString::fromStdString("-server:" + server.Host()), QStringLiteral("-mirror:http://x.example")});
    ASSERT_TRUE(program.waitForStarted(kTimeoutMs));
    QByteArray errors;
    const bool bSaid = WaitFor(
        [&]
        {
            errors += program.readAllStandardError();
            return errors.contains("is no host") || program.state() != QProcess::Running;
        });
    program.kill();
    program.waitForFinished(kTimeoutMs);

    EXPECT_TRUE(bSaid) << errors.toStdString();
    EXPECT_EQ(server.Server().AccessLog().find("GET "), std::string::npos) << server.Server().AccessLog();
}

} // namespace
