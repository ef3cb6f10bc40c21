#include "support/program.h"

#include "support/temp_dir.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

CProgram::CProgram(const fs::path& folder, const std::vector<std::string>& args, const fs::path& program)
    : m_out(folder.parent_path() / (folder.filename().string() + ".out")),
      m_err(folder.parent_path() / (folder.filename().string() + ".err"))
{
    std::vector<std::string> argvStrings = {program.string()};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argvStrings)
    {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0)
    {
        const int fdOut = ::open(m_out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        const int fdErr = ::open(m_err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        const int fdIn = ::open("/dev/null", O_RDONLY);
        if (fdOut < 0 || fdErr < 0 || fdIn < 0 || ::chdir(folder.c_str()) != 0)
        {
            ::_exit(126);
        }
        ::dup2(fdIn, 0);
        ::dup2(fdOut, 1);
        ::dup2(fdErr, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

CProgram::~CProgram()
{
    if (m_pid > 0)
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string CProgram::Out() const
{
    return ReadFile(m_out);
}

void CProgram::Signal(int nSignal)
{
    if (m_pid > 0)
    {
        ::kill(m_pid, nSignal);
    }
}

bool CProgram::IsRunning()
{
    if (m_pid <= 0)
    {
        return false;
    }
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
    {
        return true;
    }
    m_nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_pid = -1;
    return false;
}

ProgramResult CProgram::Wait()
{
    ProgramResult result;
    int status = 0;
    if (m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid)
    {
        m_nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    m_pid = -1;
    result.nStatus = m_nStatus;
    result.strOut = ReadFile(m_out);
    result.strErr = ReadFile(m_err);
    return result;
}

ProgramResult RunProgram(const fs::path& folder, const std::vector<std::string>& args, const fs::path& program)
{
    CProgram process(folder, args, program);
    return process.Wait();
}

std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::size_t nStart = 0;
    while (nStart < strText.size())
    {
        const std::size_t nEnd = strText.find('\n', nStart);
        lines.push_back(strText.substr(nStart, nEnd - nStart));
        nStart = nEnd == std::string::npos ? strText.size() : nEnd + 1;
    }
    return lines;
}
