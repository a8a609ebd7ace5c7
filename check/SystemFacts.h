// What the report says of the system the check ran on: its version and build, the processor,
// and how the check's x86 process and the launcher run there (natively, under WOW64, emulated).
#pragma once

#include <string>
#include <vector>

std::vector<std::wstring> DescribeSystem();

// The machine of a running system's own processor as PE headers name it (IMAGE_FILE_MACHINE_*).
unsigned short NativeMachine();
