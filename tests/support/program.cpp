/*
 * Runs a program as a child process with its output going to files, and reports how it ended. The
 * constructor prepares arguments and environment, then forks and executes; IsRunning or Wait later
 * collects the exit status. A positive m_pid marks a child not yet collected, and the member
 * functions signal or wait only then. KillWhen and KillProcessesIn end programs with SIGKILL, at a
 * chosen moment or by their working folder.
 */
#include "support/program.h"

#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// The name of a "NAME=value" entry, with its '='.
std::string_view EntryName(std::string_view entry)
{
    // "PATH=/bin" gives "PATH=". Without a '=', npos + 1 wraps to 0 and the name is empty.
    return entry.substr(0, entry.find('=') + 1);
}

// This process's environment with the entries of changes added, or in place of those of the same name.
std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes)
{
    std::vector<std::string> result;
    for (char** ppEntry = environ; *ppEntry != nullptr; ++ppEntry)
    {
        const std::string_view entry = *ppEntry;
        bool bReplaced = false;
        for (const std::string& strChange : changes)
        {
            bReplaced = bReplaced || EntryName(strChange) == EntryName(entry);
        }
        if (!bReplaced)
        {
            result.emplace_back(entry);
        }
    }
    result.insert(result.end(), changes.begin(), changes.end());
    return result;
}

// The pointers stay valid only while strings is neither changed nor destroyed. The closing null is
// what ends the list for execve.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
    {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Where a program started in folder writes a stream: beside the folder, a file of its own for every program, as
// two may run in one folder at once (a run the program refuses while another goes on) and each writes at its own
// pace.
fs::path OutputPath(const fs::path& folder, const char* pszSuffix)
{
    // The constructor calls this twice per program, and halving the count gives both files one
    // number: calls 0 and 1 yield 0, calls 2 and 3 yield 1.
    static std::atomic<unsigned> nStarted{0};
    return folder.parent_path() /
           (folder.filename().string() + "." + std::to_string(nStarted.fetch_add(1) / 2) + pszSuffix);
}

} // namespace

CProgram::CProgram(const fs::path& folder, const std::vector<std::string>& args, const fs::path& program,
                   const std::vector<std::string>& environment, const fs::path& output)
    : m_out(OutputPath(output.empty() ? folder : output, ".out")),
      m_err(OutputPath(output.empty() ? folder : output, ".err"))
{
    std::vector<std::string> argvStrings = {program.string()};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    const std::vector<char*> argv = Pointers(argvStrings);
    // Made before the fork: the child only calls what is safe between fork and exec.
    std::vector<std::string> envStrings = ChangedEnvironment(environment);
    const std::vector<char*> envp = Pointers(envStrings);
    m_pid = ::fork();
    if (m_pid == 0)
    {
        const int fdOut = ::open(m_out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        const int fdErr = ::open(m_err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        const int fdIn = ::open("/dev/null", O_RDONLY);
        // The files are opened before chdir, so relative output paths mean the same place here as
        // for the parent that reads them. A relative program path, however, is resolved by execve
        // inside folder. Exit status 126 reports a failed setup, 127 a failed execve.
        if (fdOut < 0 || fdErr < 0 || fdIn < 0 || ::chdir(folder.c_str()) != 0)
        {
            ::_exit(126);
        }
        ::dup2(fdIn, 0);
        ::dup2(fdOut, 1);
        ::dup2(fdErr, 2);
        ::execve(argv[0], argv.data(), envp.data());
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

std::string CProgram::Err() const
{
    return ReadFile(m_err);
}

void CProgram::Signal(int nSignal)
{
    // Once the child is collected m_pid is -1, and kill with -1 would signal every process this
    // user may signal.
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
    // A status can be collected only once, so it is kept in m_nStatus for a later Wait. Death by a
    // signal is stored as 128 plus its number: SIGKILL, 9, gives 137.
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
    // If IsRunning has collected the child already, the wait above is skipped and the status it
    // kept is returned.
    m_pid = -1;
    result.nStatus = m_nStatus;
    result.strOut = ReadFile(m_out);
    result.strErr = ReadFile(m_err);
    return result;
}

ProgramResult RunProgram(const fs::path& folder, const std::vector<std::string>& args, const fs::path& program,
                         const std::vector<std::string>& environment)
{
    CProgram process(folder, args, program, environment);
    return process.Wait();
}

bool KillWhen(CProgram& program, const std::function<bool()>& pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // pred is tested before IsRunning, so true means that pred held, even if the program had
        // just ended by itself. Such a program is still uncollected, so its pid can't have passed
        // to another process.
        if (pred())
        {
            program.Signal(SIGKILL);
            program.Wait();
            return true;
        }
        if (!program.IsRunning())
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    program.Signal(SIGKILL);
    program.Wait();
    return false;
}

int KillProcessesIn(const fs::path& folder)
{
    std::error_code ec;
    // The cwd links in /proc hold resolved absolute paths, so folder must be resolved too before
    // they can be equal.
    const fs::path wanted = fs::canonical(folder, ec);
    if (ec)
    {
        return 0;
    }
    int nKilled = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec))
    {
        const std::string strName = entry.path().filename().string();
        if (strName.empty() || strName.find_first_not_of("0123456789") != std::string::npos)
        {
            continue;
        }
        std::error_code ecLink;
        // Only an exact match counts, not a subfolder. The calling process isn't exempt, so it
        // must not have folder as its own working directory.
        if (fs::read_symlink(entry.path() / "cwd", ecLink) == wanted && !ecLink &&
            ::kill(static_cast<pid_t>(std::stol(strName)), SIGKILL) == 0)
        {
            ++nKilled;
        }
    }
    return nKilled;
}
