#include "FaultPlatform.h"

// The one fault of the file rather than the code: it is built without its manifest, version block
// and icon (fault_builds.py), and its code is the shipped code.
CShippedPlatform& ThisBuildsFault()
{
    static CShippedPlatform shipped;
    return shipped;
}
