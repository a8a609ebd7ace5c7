// The folders the check stages under the user's temporary folder, and what it puts in them.
// Paths may exceed MAX_PATH: every call that takes one goes through its extended form.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// `folder` and `name` joined by one backslash.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// The folder part of `path`, without its last backslash.
std::wstring FolderOf(const std::wstring& path);
// The \\?\ form of a full path, which the file functions take beyond MAX_PATH.
std::wstring Extended(const std::wstring& path);
// The full path of `path`, relative ones taken from the current folder.
std::wstring FullPath(const std::wstring& path);
// The 8.3 short spelling of an existing path; empty when the system has none for it.
std::wstring ShortPath(const std::wstring& path);
// Whether two paths name the same folder or file, whatever their spelling (case, short names).
bool SamePath(const std::wstring& a, const std::wstring& b);

bool MakeFolder(const std::wstring& path);
// Copies a file, never over another, and without its Mark of the Web (the Zone.Identifier stream
// a browser or Explorer's "Extract All" gave it).
bool CopyFileTo(const std::wstring& from, const std::wstring& to);
// Whether the file carries a Mark of the Web.
bool CarriesMarkOfTheWeb(const std::wstring& path);
bool FileExists(const std::wstring& path);
// The names (not paths) of the files in `folder` that match `pattern` (e.g. L"*.record").
std::vector<std::wstring> FilesIn(const std::wstring& folder, const std::wstring& pattern);
// Removes `path` and all it holds; true when nothing of it is left.
bool RemoveTree(const std::wstring& path);
// Up to `most` bytes from the start of the file at `path` into `bytes`; false, with the error in
// GetLastError, when it cannot be opened or read (`bytes` then holds what was read before).
bool ReadFileStart(const std::wstring& path, std::size_t most, std::string& bytes);
// The whole file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::wstring& path);
// The whole file as UTF-16 text, as the fixtures write their records; empty when it cannot be read.
std::wstring ReadWholeUtf16File(const std::wstring& path);
// `text` with A-Z in lower case: file names as the system compares them, for ASCII names.
std::wstring AsciiLower(std::wstring text);
// The file name of `path` (after its last backslash or slash), in lower case.
std::wstring LowerBaseName(const std::wstring& path);

// A folder the check made, removed with all it holds when the owner goes, also when a case fails.
class CStagedFolder
{
public:
    CStagedFolder() = default;
    explicit CStagedFolder(const std::wstring& path) : m_path(path), m_made(MakeFolder(path)) {}
    ~CStagedFolder()
    {
        if (m_made)
            RemoveTree(m_path);
    }
    CStagedFolder(const CStagedFolder&) = delete;
    CStagedFolder& operator=(const CStagedFolder&) = delete;

    bool Made() const noexcept { return m_made; }
    const std::wstring& Path() const noexcept { return m_path; }

private:
    std::wstring m_path;
    bool m_made = false;
};
