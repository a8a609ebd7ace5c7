/*
 * Hands out one function-local static CProcessLeftRunning as this build's platform.
 */
#include "LeftRunning.h"

CShippedPlatform& ThisBuildsFault()
{
    static CProcessLeftRunning fault;
    return fault;
}
