/*
 * Turns a launch result into its one line of text. A value above 32 gets the success text, a value
 * the shell names gets that name's text, and any other value gets a fallback line with its number
 * in it.
 */
#include "LaunchResult.h"

namespace kestrel
{

namespace
{
// Null for any value from 0 to 32 that has no name, such as 1, 4 or 7, so that the caller uses the
// line that shows the number.
const char* NamedResultText(LaunchResult result) noexcept
{
    switch (result)
    {
    case kLaunchOutOfResources: return "The operating system is out of memory or resources.";
    case kLaunchFileNotFound: return "The specified file was not found.";
    case kLaunchPathNotFound: return "The specified path was not found. ";
    case kLaunchAccessDenied: return "The operating system denied access to the specified file.";
    case kLaunchOutOfMemory: return "There was not enough memory to complete the operation.";
    case kLaunchInvalidExecutable: return "The .exe file is invalid (non-Microsoft Win32 .exe or error in .exe image).";
    case kLaunchSharingViolation: return "A sharing violation occurred.";
    case kLaunchAssociationIncomplete: return "The file name association is incomplete or invalid.";
    case kLaunchDdeTimeout: return "The DDE transaction could not be completed because the request timed out.";
    case kLaunchDdeFailed: return "The DDE transaction failed.";
    case kLaunchDdeBusy:
        return "The Dynamic Data Exchange (DDE) transaction could not be completed because other DDE "
               "transactions were being processed.";
    case kLaunchNoAssociation:
        return "There is no application associated with the given file name extension. This error will "
               "also be returned if you attempt to print a file that is not printable.";
    case kLaunchDllNotFound: return "The specified dynamic-link library (DLL) was not found.";
    default: return nullptr;
    }
}
} // namespace

CLaunchDescription& DescribeLaunchResult(LaunchResult result, CLaunchDescription& description) noexcept
{
    // For example, 33 (a start the launcher made itself) gets the success text, 5 gets the access
    // text, and 7 gets the fallback line, where the % becomes "result 7". A refusal of the
    // companion has the same value as access denied, so it gets the same text here.
    const char* named = result > kLaunchSucceededAbove ? "successful, returned a value greater than 32" : NamedResultText(result);
    // The texts hold no number of their own to put in place; an unnamed failure's holds its result.
    return description.Format(named != nullptr ? named : "The shell could not open the companion (result %).", &result);
}

} // namespace kestrel
