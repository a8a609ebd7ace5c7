#include "afxwin.h"

// Nothing to set up: the dynamic linker has resolved every library before main, by the search
// path fixed at exec, and the program loads none later.
void AfxWinInit() noexcept
{
}
