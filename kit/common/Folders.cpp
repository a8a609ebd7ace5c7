/*
 * Path helpers and file operations that the check uses to stage its install folders. Paths go
 * through Extended before each file call, so callers hand in full paths. SamePath compares two
 * paths after taking each through full, long and upper-case forms. Copies strip the
 * Zone.Identifier stream, removal walks a tree depth-first with retries, and reads go through
 * ReadFileStart in 4096-byte chunks.
 */
#include "Folders.h"

#include "Handle.h"

#include <algorithm>

// A backslash is added only when `folder` lacks one: "C:\" and "a" give "C:\a", and "C:\x" and "a"
// give "C:\x\a".
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name)
{
    if (!folder.empty() && folder.back() == L'\\')
        return folder + name;
    return folder + L"\\" + name;
}

// "C:\a\b.exe" gives "C:\a", "C:\b.exe" gives "C:", and a name with no backslash gives an empty
// string.
std::wstring FolderOf(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Expects a full path: "C:\x" becomes "\\?\C:\x", and "\\srv\share\x" becomes
// "\\?\UNC\srv\share\x".
std::wstring Extended(const std::wstring& path)
{
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path;
    if (path.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

std::wstring FullPath(const std::wstring& path)
{
    // The first call returns the size with its terminator, and the second returns the length
    // without it. Only a shorter result fits; anything else falls back to the path as given.
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    full.resize(length < size ? length : 0);
    return full.empty() ? path : full;
}

std::wstring ShortPath(const std::wstring& path)
{
    // On failure this returns an empty string, not the input, so a caller can tell that no short
    // name exists.
    const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0)
        return std::wstring();
    std::wstring shortened(size, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), &shortened[0], size);
    shortened.resize(length < size ? length : 0);
    return shortened;
}

namespace
{
// Sized the same way as FullPath. Where the call fails, for example on a path that does not exist,
// the path comes back unchanged.
std::wstring LongPath(const std::wstring& path)
{
    const DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (size == 0)
        return path;
    std::wstring expanded(size, L'\0');
    const DWORD length = GetLongPathNameW(path.c_str(), &expanded[0], size);
    expanded.resize(length < size ? length : 0);
    return expanded.empty() ? path : expanded;
}

std::wstring Comparable(const std::wstring& path)
{
    // A full path is taken as it stands: GetFullPathNameW would be handed a path that may pass
    // MAX_PATH.
    const bool full = (path.size() > 2 && path[1] == L':' && path[2] == L'\\') || path.compare(0, 2, L"\\\\") == 0;
    // Short components are expanded to long ones, so an 8.3 spelling matches its long spelling.
    std::wstring text = LongPath(Extended(full ? path : FullPath(path)));
    // The prefix is stripped back off, and trailing backslashes are dropped except the root's,
    // before upper-casing: "c:\temp\" and "C:\TEMP" both become "C:\TEMP".
    if (text.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        text = L"\\\\" + text.substr(8);
    else if (text.compare(0, 4, L"\\\\?\\") == 0)
        text.erase(0, 4);
    while (text.size() > 3 && text.back() == L'\\')
        text.pop_back();
    if (!text.empty())
        CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}
} // namespace

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return Comparable(a) == Comparable(b);
}

bool MakeFolder(const std::wstring& path)
{
    return CreateDirectoryW(Extended(path).c_str(), nullptr) != FALSE;
}

namespace
{
const wchar_t kZoneStream[] = L":Zone.Identifier";

// Whether an error from a named stream says only that the stream is not there (or that the
// volume keeps no streams at all).
bool NoSuchStream(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}
} // namespace

bool CopyFileTo(const std::wstring& from, const std::wstring& to)
{
    const std::wstring target = Extended(to);
    if (!CopyFileW(Extended(from).c_str(), target.c_str(), TRUE))
        return false;
    // CopyFileW takes the Mark of the Web along, and ShellExecute would then hold the launch of
    // a marked companion on a security prompt: the check would test the download, not the
    // launcher.
    if (DeleteFileW((target + kZoneStream).c_str()) || NoSuchStream(GetLastError()))
        return true;
    // Where the mark cannot be removed, the copy is deleted and the stream's error is restored, so
    // GetLastError tells the caller why.
    const DWORD error = GetLastError();
    DeleteFileW(target.c_str());
    SetLastError(error);
    return false;
}

bool CarriesMarkOfTheWeb(const std::wstring& path)
{
    // The open succeeds only where the Zone.Identifier stream exists, and `stream` closes the
    // handle on return.
    const CFileHandle stream(CreateFileW((Extended(path) + kZoneStream).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
    return static_cast<bool>(stream);
}

bool FileExists(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(Extended(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::wstring> FilesIn(const std::wstring& folder, const std::wstring& pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const CFindHandle search(FindFirstFileW(Extended(JoinPath(folder, pattern)).c_str(), &found));
    if (!search)
        return names;
    do
    {
        // Subfolders are skipped, and a pattern that matches nothing yields an empty list.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            names.push_back(found.cFileName);
    } while (FindNextFileW(search.Get(), &found));
    return names;
}

bool RemoveTree(const std::wstring& path)
{
    const std::wstring extended = Extended(path);
    const DWORD attributes = GetFileAttributesW(extended.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    // A link or junction is removed itself, never what it leads to.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    {
        // The search ends with this block, before the folder is removed: an open one would keep it.
        WIN32_FIND_DATAW found;
        const CFindHandle search(FindFirstFileW(JoinPath(extended, L"*").c_str(), &found));
        if (search)
        {
            do
            {
                const std::wstring name = found.cFileName;
                if (name != L"." && name != L"..")
                    RemoveTree(JoinPath(path, name));
            } while (FindNextFileW(search.Get(), &found));
        }
    }
    // A read-only file or folder refuses deletion until the attribute is cleared.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(extended.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    // A program that has just ended may still hold its file for a moment.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        // There are up to fifty tries 100 ms apart, about five seconds in all. A path that
        // vanished in the meantime counts as removed.
        const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(extended.c_str())
                                                                     : DeleteFileW(extended.c_str());
        if (removed || GetFileAttributesW(extended.c_str()) == INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(100);
    }
    return false;
}

bool ReadFileStart(const std::wstring& path, std::size_t most, std::string& bytes)
{
    bytes.clear();
    const CFileHandle file(CreateFileW(Extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return false;
    char buffer[4096];
    // Each request asks for at most the room still left under `most`. A zero-byte read is end of
    // file, so a shorter file still returns true.
    while (bytes.size() < most)
    {
        DWORD read = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(sizeof(buffer), most - bytes.size()));
        if (!ReadFile(file.Get(), buffer, wanted, &read, nullptr))
            return false;
        if (read == 0)
            break;
        bytes.append(buffer, read);
    }
    return true;
}

std::string ReadWholeFile(const std::wstring& path)
{
    std::string bytes;
    // size_t(-1) serves as "no limit". After a failed read, any partial bytes are dropped.
    if (!ReadFileStart(path, static_cast<std::size_t>(-1), bytes))
        bytes.clear();
    return bytes;
}

std::wstring ReadWholeUtf16File(const std::wstring& path)
{
    const std::string bytes = ReadWholeFile(path);
    // The bytes are taken as raw UTF-16 with no conversion. An odd trailing byte is dropped, so 7
    // bytes give 3 characters, and a byte order mark stays as the first character.
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty())
        CopyMemory(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

std::wstring AsciiLower(std::wstring text)
{
    // Only A-Z move, each by 32: 'A' (65) becomes 'a' (97).
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c + 32) : c; });
    return text;
}

std::wstring LowerBaseName(const std::wstring& path)
{
    // Both separators count, so "dir/Sub\App.EXE" gives "app.exe".
    const std::size_t slash = path.find_last_of(L"\\/");
    return AsciiLower(slash == std::wstring::npos ? path : path.substr(slash + 1));
}
