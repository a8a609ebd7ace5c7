/*
 * The shipped platform unchanged; PartlyStoppedCrowd.h alone stops some launchers at start-up.
 */
#include "FaultPlatform.h"
#include "PartlyStoppedCrowd.h"

CShippedPlatform& ThisBuildsFault()
{
    static CShippedPlatform shipped;
    return shipped;
}
