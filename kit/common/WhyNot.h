// The kit's one way of saying why something cannot be done: a function that may refuse returns a
// WhyNot, empty where it did what was asked, else the reason, worded to stand in a line as it is.
// Staging an install folder is the one exception (Install.h): it fails inside a constructor.
#pragma once

#include <optional>
#include <string>

using WhyNot = std::optional<std::wstring>;
