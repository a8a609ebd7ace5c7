#pragma once
// A stand-in for the launcher's platform that records every call in order, and answers as the
// scenario of the test says.

#include "Platform.h"

#include <map>
#include <string>
#include <vector>

namespace recording
{

inline platform::FileFacts File(std::uint64_t volume, std::uint64_t number)
{
    return platform::FileFacts{false, platform::FileIdentity{volume, number}};
}

inline platform::FileFacts Folder(std::uint64_t volume, std::uint64_t number)
{
    return platform::FileFacts{true, platform::FileIdentity{volume, number}};
}

struct Scenario
{
    bool mutexExists = false;
    platform::MutexCreation creation{7, false};
    bool executablePathReadable = true;
    std::string executablePath = "/opt/kestrel/LauncherKestrel";
    // The files whose facts can be read, by path; any other path's cannot.
    std::map<std::string, platform::FileFacts> files = {
        {"/opt/kestrel/LauncherKestrel", File(1, 10)},
        {"/opt/kestrel/Quillmere.exe", File(1, 11)},
    };
    // Whether the launcher's path and the companion's name the same file by their names.
    bool namesSameFile = false;
    // A command line of this length, against what each way of starting carries.
    platform::CommandLineFit commandLine{30, 2048, 32766};
    kestrel::LaunchResult openResult = 42;
    // The error the system gives with a failed open request (ERROR_ACCESS_DENIED, the shell of
    // Windows XP's answer to a command line too long for it).
    unsigned long openError = 5;
    bool openThrows = false;
    // The 128-bit identities of the files, by path; any other path has none.
    std::map<std::string, platform::LongFileIdentity> longIdentities;
    platform::DirectStartBar directStartBar = platform::DirectStartBar::None;
    unsigned long directStartError = 0;
};

// Resets the record and sets the scenario for the next run.
void Start(const Scenario& scenario);
const std::vector<std::string>& Calls();

} // namespace recording
