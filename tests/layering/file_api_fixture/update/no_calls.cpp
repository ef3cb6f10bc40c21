// fs::remove(path) is what this file must not call, and a comment may say so.
/* Nor std::ifstream. */
namespace fs = std::filesystem;
const fs::path parent = path.parent_path() / fs::path("x").filename();
fs::file_status status;
panels.erase(std::remove(panels.begin(), panels.end(), this), panels.end());
m_file.Open(path, kOpenRead);
if (StatPath(path, info) && RegularFileSize(path) && CanonicalPath(".", root)) {}
bool OpenFile(const std::filesystem::path& path);
const std::optional<CIndexStat> stat = StatForIndex(native);
m_reader.open(strName);
