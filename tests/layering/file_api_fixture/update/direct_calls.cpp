/*
 * Reaches the file system directly through standard streams, std::filesystem, POSIX calls and C
 * stdio, under full, aliased and global-scope names.
 */
#include <fstream>
const auto nSize = fs::file_size(path);
const bool bThere = std::filesystem::exists(path);
std::ifstream in(path, std::ios::binary);
// S_ISREG is tested only after stat succeeds, since a failed call leaves st without usable data.
if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {}
DIR* pDir = opendir(".");
FILE* pFile = std::fopen("settings.ini", "r");
for (const auto& entry : fs::directory_iterator(folder)) {}
using namespace std::filesystem;
namespace stdfs = std::filesystem;
const fs::path root = fs::canonical(".", ec);
