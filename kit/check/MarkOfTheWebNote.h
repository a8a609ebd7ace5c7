// The report's line on the Mark of the Web: a folder downloaded with a browser and unpacked with
// Explorer carries one on every file. The check stages copies without it; the user must unblock
// the folder before running the launcher from it.
#pragma once

#include "CheckContext.h"

#include <string>

// Which of the check's own files (`check` and its fixtures) and the launcher carry a Mark of the
// Web, as the report says it.
std::wstring MarkOfTheWebNote(const CheckContext& context, const std::wstring& check);
