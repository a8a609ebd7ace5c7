#pragma once
// The \\?\ form of a full Windows path. Windows hands a path of MAX_PATH characters or more to
// the file functions only in this form (unless both the system and the program opt in to long
// paths, which the launcher does not); a path in it is taken as it stands, never cut or parsed.

#include "PathBuffer.h"

#include <cstddef>

namespace kestrel
{

// `path` (a full path with backslashes, as the system reports a module's path) in the \\?\ form:
// C:\dir gives \\?\C:\dir, \\server\share\dir gives \\?\UNC\server\share\dir, and a path already in
// that form is kept. False when the result exceeds the longest path.
inline bool MakeExtendedLengthPath(const wchar_t* path, std::size_t length, CPathBuffer<wchar_t>& extended) noexcept
{
    const bool share = path[0] == L'\\' && path[1] == L'\\';
    const bool extendedAlready = share && path[2] == L'?';
    // A share's \\server becomes \\?\UNC\server: the prefix takes the place of one backslash.
    const std::size_t skipped = share && !extendedAlready ? 1 : 0;
    extended.Truncate(0);
    return (extendedAlready || extended.Append(share ? L"\\\\?\\UNC" : L"\\\\?\\", share ? 7 : 4)) &&
           extended.Append(path + skipped, length - skipped);
}

} // namespace kestrel
