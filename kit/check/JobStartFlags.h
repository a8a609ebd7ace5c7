// Whether, and how, the check can put what it starts in jobs of its own: the job that counts every
// process of a launch and ends what is left of it. A process already in a job (some CI agents
// and shells start programs in one) can join no other before Windows 8, unless it breaks away
// from the outer job, which that job must allow.
#pragma once

#include "WhyNot.h"

#include <windows.h>

#include <string>

// The creation flags with which the check's starts go into jobs of their own (0, or
// CREATE_BREAKAWAY_FROM_JOB), and the report's line on it; or why not. Tried on `probe`, a program
// started suspended and ended before it runs anything.
WhyNot JobStartFlags(const std::wstring& probe, DWORD& flags, std::wstring& note);
