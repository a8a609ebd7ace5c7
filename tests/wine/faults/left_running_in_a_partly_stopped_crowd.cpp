/*
 * Leaves a copy of itself running, in a crowd partly stopped at start-up.
 */
#include "LeftRunning.h"
#include "PartlyStoppedCrowd.h"

CShippedPlatform& ThisBuildsFault()
{
    static CProcessLeftRunning fault;
    return fault;
}
