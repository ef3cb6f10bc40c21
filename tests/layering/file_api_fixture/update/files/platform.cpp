// Combines a POSIX stat call with a std::filesystem size query in one statement.
if (::stat(path.c_str(), &st) != 0) { return fs::file_size(path); }
