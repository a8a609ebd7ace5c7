// What the report says of the system the check ran on: its version and build, the processor,
// and how the check's x86 process and the launcher run there (natively, under WOW64, emulated).
#pragma once

#include <string>
#include <vector>

// `program` names the x86 program that describes it ("check", "bench") in the line on its process.
std::vector<std::wstring> DescribeSystem(const std::wstring& program);

// The system's long-path policy as the report and the long-path cases name it, e.g.
// "LongPathsEnabled 1" or "LongPathsEnabled not set".
std::wstring LongPathsPolicy();

// The DLL names (lower case) this system always maps from its own folder, never from a program's,
// for a process of `machine` (IMAGE_FILE_MACHINE_*): the KnownDLLs as the session manager mapped
// them, and where the list was read.
struct KnownDllList
{
    std::vector<std::wstring> names;
    std::wstring source;
};
KnownDllList KnownDlls(unsigned short machine);

// The system's name as people know it, from its version, build and product type: the registry's
// ProductName says "Windows 10" on Windows 11.
std::wstring SystemName(unsigned long major, unsigned long minor, unsigned long build, bool workstation);

// The machine of a running system's own processor as PE headers name it (IMAGE_FILE_MACHINE_*).
unsigned short NativeMachine();
