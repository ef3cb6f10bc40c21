// Direct Win32 file calls on wide paths, with and without the global-scope prefix, beside a Qt
// file object.
const HANDLE hFile = ::CreateFileW(strPath.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
const DWORD dwAttributes = GetFileAttributesW(strPath.c_str());
QFile file(strName);
