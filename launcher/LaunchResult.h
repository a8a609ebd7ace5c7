#pragma once
// The result of the companion's launch, in the terms of the shell's open request: above 32 is
// success, 0 to 32 name the failure.

#include "LaunchDescription.h"

#include <cstdint>

namespace kestrel
{

using LaunchResult = std::uintptr_t;

constexpr LaunchResult kLaunchSucceededAbove = 32;

// The failures the shell names.
constexpr LaunchResult kLaunchOutOfResources = 0;
constexpr LaunchResult kLaunchFileNotFound = 2;
constexpr LaunchResult kLaunchPathNotFound = 3;
constexpr LaunchResult kLaunchAccessDenied = 5;
constexpr LaunchResult kLaunchOutOfMemory = 8;
constexpr LaunchResult kLaunchInvalidExecutable = 11;
constexpr LaunchResult kLaunchSharingViolation = 26;
constexpr LaunchResult kLaunchAssociationIncomplete = 27;
constexpr LaunchResult kLaunchDdeTimeout = 28;
constexpr LaunchResult kLaunchDdeFailed = 29;
constexpr LaunchResult kLaunchDdeBusy = 30;
constexpr LaunchResult kLaunchNoAssociation = 31;
constexpr LaunchResult kLaunchDllNotFound = 32;

// The launcher's refusal to open a companion that cannot be a program to start: its own file, or
// a folder. A failure, so that nothing takes it for a start, and one the shell already names (the
// file was denied, as it is when a folder is run as a program), so that no value's description
// changes; each refusal is reported with a description of its own.
constexpr LaunchResult kLaunchCompanionRefused = kLaunchAccessDenied;

// A start that the launcher made itself, past the shell: a success, as every value above 32 is.
constexpr LaunchResult kLaunchStarted = kLaunchSucceededAbove + 1;

// A command line longer than the system can hand to any program: nothing was asked to start it.
// The shell's own word for a request it has no room for, so that no value's description changes;
// reported with a description of its own.
constexpr LaunchResult kLaunchCommandLineTooLong = kLaunchOutOfMemory;

// Appends the one-line description of a launch result. A value from 0 to 32 that the shell does
// not name is still a failure, and is described as one with its number.
CLaunchDescription& DescribeLaunchResult(LaunchResult result, CLaunchDescription& description) noexcept;

} // namespace kestrel
