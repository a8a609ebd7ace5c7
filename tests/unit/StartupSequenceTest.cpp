// The launcher's start-up, step by step, through the framework's entry and the global application
// object, against the recording platform. The shell and the common controls are loaded inside the
// platform's launch and common-controls steps, so where those stand in the record is where the
// launcher maps them; a refused launcher must never reach either.

#include "LauncherKestrelApp.h"
#include "RecordingPlatform.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// Recorded by the framework's process set-up, before the launcher's own steps.
const std::string kLimit = "limit DLL search";
// The instance mutex's name as the launcher passes it; the open and the create use the same name.
const std::string kOpen = "open {7C3E91A4-2D6B-4f08-9A5E-C41B7D0E83F2}";
const std::string kCreate = "create {7C3E91A4-2D6B-4f08-9A5E-C41B7D0E83F2}";
// The size and class mask the launcher puts in its common-controls record.
const std::string kCommonControls = "common controls size 8 classes 255";
const std::string kBase = "base InitInstance";
const std::string kArguments = "arguments";
const std::string kPath = "executable path";
const std::string kLauncherFacts = "facts /opt/kestrel/LauncherKestrel";
const std::string kCompanionFacts = "facts /opt/kestrel/Quillmere.exe";
const std::string kSameName = "same name /opt/kestrel/LauncherKestrel /opt/kestrel/Quillmere.exe";
const std::string kMeasure = "measure";
// The launch runs in the launcher's own folder, with the two arguments from CompanionArguments.
const std::string kLaunch = "launch /opt/kestrel/Quillmere.exe in /opt/kestrel with [/a] [b c]";
// A command line longer than the shell carries: its refusal's reason is asked for.
const std::string kLaunchAskingWhy = kLaunch + " asking why";
const std::string kLauncherLongIdentity = "long identity /opt/kestrel/LauncherKestrel";
const std::string kCompanionLongIdentity = "long identity /opt/kestrel/Quillmere.exe";
const std::string kBar = "bar /opt/kestrel/Quillmere.exe";
const std::string kStartDirectly = "start directly /opt/kestrel/Quillmere.exe in /opt/kestrel with [/a] [b c]";
// 7 is the handle of the scenario's default mutex creation.
const std::string kRelease = "release 7";
// 42 is the scenario's default open result.
const std::string kReportLaunched = "report 42 successful, returned a value greater than 32";
// This refusal is reported with 5 as its result.
const std::string kReportSelf = "report 5 The companion is the launcher itself; it was not started.";
const std::string kReportDenied = "report 5 The operating system denied access to the specified file.";
const std::string kReportFolder = "report 5 Quillmere.exe beside the launcher is a folder, not a program; it was not started.";

// The steps of a launcher that goes on to launch, up to reading what its companion is; then `rest`.
std::vector<std::string> CompanionReadThen(std::initializer_list<std::string> rest)
{
    // Both mutex steps, common controls, base initialisation, the arguments, the launcher's own
    // path, then the facts of the launcher and the companion, in that order.
    std::vector<std::string> calls = {kLimit, kOpen, kCreate, kCommonControls, kBase, kArguments, kPath,
                                      kLauncherFacts, kCompanionFacts};
    calls.insert(calls.end(), rest);
    return calls;
}

// One scenario with the full call record it must produce and the exit code AfxWinMain must return.
struct StartupCase
{
    const char* name;
    recording::Scenario scenario;
    std::vector<std::string> expectedCalls;
    int expectedExitCode;
};

// Shown in the test's listing in place of the case's bytes.
void PrintTo(const StartupCase& c, std::ostream* os)
{
    *os << c.name;
}

// Starts from the default scenario; the captureless lambdas below convert to this function
// pointer.
recording::Scenario With(void (*change)(recording::Scenario&))
{
    recording::Scenario scenario;
    change(scenario);
    return scenario;
}

class StartupSequenceTest : public testing::TestWithParam<StartupCase>
{
};

TEST_P(StartupSequenceTest, RunsItsStepsInOrder)
{
    const StartupCase& c = GetParam();
    // Start clears the record, so each test sees only its own calls.
    recording::Start(c.scenario);

    // The framework must find the global application object, or AfxWinMain would drive another.
    ASSERT_EQ(AfxGetApp(), &theApp);
    // The exit code as the process ends with it; an escaping exception must not report success.
    EXPECT_EQ(AfxWinMain(), c.expectedExitCode);
    // The whole record must match, so an extra, missing or reordered step fails the case.
    EXPECT_EQ(recording::Calls(), c.expectedCalls);
}

// InitInstance returns FALSE so the framework never enters its message loop; an exception from the
// launch passes out of InitInstance, and AfxWinMain turns it into its exit code.
TEST_P(StartupSequenceTest, InitInstanceKeepsTheFrameworkOutOfItsMessageLoop)
{
    const StartupCase& c = GetParam();
    recording::Start(c.scenario);
    if (c.scenario.openThrows)
        EXPECT_THROW(theApp.InitInstance(), std::bad_alloc);
    else
        EXPECT_EQ(theApp.InitInstance(), FALSE);
}

// With another launcher's mutex open or created first, the run stops and ends with 0; a failed
// creation (kNoMutex) still launches but releases nothing.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, StartupSequenceTest,
    testing::Values(
        StartupCase{"FirstLauncher",
                    {},
                    CompanionReadThen({kMeasure, kLaunch, kReportLaunched, kRelease}),
                    0},
        StartupCase{"AnotherLauncherAtWork",
                    With([](recording::Scenario& s) { s.mutexExists = true; }),
                    {kLimit, kOpen},
                    0},
        StartupCase{"AnotherLauncherCreatedItFirst",
                    With([](recording::Scenario& s) { s.creation = {7, true}; }),
                    {kLimit, kOpen, kCreate},
                    0},
        StartupCase{"CreationFailedLaunchesAnyway",
                    With([](recording::Scenario& s) { s.creation = {platform::kNoMutex, true}; }),
                    CompanionReadThen({kMeasure, kLaunch, kReportLaunched}),
                    0},
        // A missing companion cannot be read: the launch goes ahead and reports its failure.
        StartupCase{"CompanionMissing",
                    With([](recording::Scenario& s) {
                        // The companion's facts read as missing, yet the launch goes ahead and the
                        // shell's result 2 is reported.
                        s.files.erase("/opt/kestrel/Quillmere.exe");
                        s.openResult = 2;
                    }),
                    CompanionReadThen({kMeasure, kLaunch, "report 2 The specified file was not found.", kRelease}),
                    0},
        StartupCase{"OwnPathUnreadableLaunchesNothing",
                    With([](recording::Scenario& s) { s.executablePathReadable = false; }),
                    {kLimit, kOpen, kCreate, kCommonControls, kBase, kArguments, kPath,
                     "report 2 The specified file was not found.", kRelease},
                    0},
        StartupCase{"LauncherInTheRoot",
                    With([](recording::Scenario& s) {
                        // With the launcher in the root, its folder is "/" and the companion's
                        // path gets no doubled separator.
                        s.executablePath = "/LauncherKestrel";
                        s.files = {{"/LauncherKestrel", recording::File(1, 10)}, {"/Quillmere.exe", recording::File(1, 11)}};
                    }),
                    {kLimit, kOpen, kCreate, kCommonControls, kBase, kArguments, kPath, "facts /LauncherKestrel",
                     "facts /Quillmere.exe", kMeasure, "launch /Quillmere.exe in / with [/a] [b c]", kReportLaunched,
                     kRelease},
                    0},
        // Renamed, linked or copied to the companion's name: no launch, ended as after a failed one.
        StartupCase{"CompanionIsTheLauncherItself",
                    With([](recording::Scenario& s) { s.files["/opt/kestrel/Quillmere.exe"] = recording::File(1, 10); }),
                    CompanionReadThen({kLauncherLongIdentity, kReportSelf, kRelease}),
                    0},
        StartupCase{"SameFileNumberOnAnotherVolumeLaunches",
                    With([](recording::Scenario& s) { s.files["/opt/kestrel/Quillmere.exe"] = recording::File(2, 10); }),
                    CompanionReadThen({kMeasure, kLaunch, kReportLaunched, kRelease}),
                    0},
        // Nothing to compare the companion with: it is taken for another file.
        // Without both identities the files are told apart by their names: a file system that
        // numbers no files (0), or cannot number this one uniquely (all ones), gives none.
        StartupCase{"OwnIdentityUnreadableComparesNames",
                    With([](recording::Scenario& s) { s.files.erase("/opt/kestrel/LauncherKestrel"); }),
                    CompanionReadThen({kLauncherLongIdentity, kSameName, kMeasure, kLaunch, kReportLaunched, kRelease}),
                    0},
        StartupCase{"NeitherFileNumberedComparesNames",
                    With([](recording::Scenario& s) {
                        // Both files have facts but no 64-bit identity, so the launcher's 128-bit
                        // identity is asked; none exists, so the companion's is not asked and the
                        // names decide.
                        s.files["/opt/kestrel/LauncherKestrel"].identity.reset();
                        s.files["/opt/kestrel/Quillmere.exe"].identity.reset();
                    }),
                    CompanionReadThen({kLauncherLongIdentity, kSameName, kMeasure, kLaunch, kReportLaunched, kRelease}),
                    0},
        StartupCase{"UnnumberedLauncherUnderTheCompanionsName",
                    With([](recording::Scenario& s) {
                        s.files["/opt/kestrel/LauncherKestrel"].identity.reset();
                        s.files["/opt/kestrel/Quillmere.exe"].identity.reset();
                        // The names name one file, so the companion is taken for the launcher.
                        s.namesSameFile = true;
                    }),
                    CompanionReadThen({kLauncherLongIdentity, kSameName, kReportSelf, kRelease}),
                    0},
        StartupCase{"UnnumberedCompanionNamedAsTheLauncher",
                    With([](recording::Scenario& s) {
                        // Only the companion lacks a 64-bit identity, yet that is enough for the
                        // names to be asked.
                        s.files["/opt/kestrel/Quillmere.exe"].identity.reset();
                        s.namesSameFile = true;
                    }),
                    CompanionReadThen({kLauncherLongIdentity, kSameName, kReportSelf, kRelease}),
                    0},
        // Both numbered: the identities decide, whatever the names.
        StartupCase{"NumberedFilesNeverComparedByName",
                    With([](recording::Scenario& s) { s.namesSameFile = true; }),
                    CompanionReadThen({kMeasure, kLaunch, kReportLaunched, kRelease}),
                    0},
        // Where the 64-bit identities match or are missing, the 128-bit ones decide where both files
        // have one: ReFS may give two files one 64-bit number.
        StartupCase{"SharedFileNumberToldApartByLongIdentities",
                    With([](recording::Scenario& s) {
                        // The companion gets the launcher's 64-bit identity (1, 10), so both
                        // 128-bit identities are read; they differ in their last field, so the
                        // launch goes ahead.
                        s.files["/opt/kestrel/Quillmere.exe"] = recording::File(1, 10);
                        s.longIdentities = {{"/opt/kestrel/LauncherKestrel", {1, 0, 10}},
                                            {"/opt/kestrel/Quillmere.exe", {1, 0, 11}}};
                    }),
                    CompanionReadThen({kLauncherLongIdentity, kCompanionLongIdentity, kMeasure, kLaunch,
                                       kReportLaunched, kRelease}),
                    0},
        StartupCase{"SameLongIdentityIsTheLauncher",
                    With([](recording::Scenario& s) {
                        s.files["/opt/kestrel/Quillmere.exe"] = recording::File(1, 10);
                        // Equal 128-bit identities make the companion the launcher, with no
                        // launch.
                        s.longIdentities = {{"/opt/kestrel/LauncherKestrel", {1, 7, 10}},
                                            {"/opt/kestrel/Quillmere.exe", {1, 7, 10}}};
                    }),
                    CompanionReadThen({kLauncherLongIdentity, kCompanionLongIdentity, kReportSelf, kRelease}),
                    0},
        // Unnumbered in 64 bits (ReFS's all ones) but numbered in 128: the names are not asked.
        StartupCase{"UnnumberedFilesToldApartByLongIdentities",
                    With([](recording::Scenario& s) {
                        s.files["/opt/kestrel/LauncherKestrel"].identity.reset();
                        s.files["/opt/kestrel/Quillmere.exe"].identity.reset();
                        s.namesSameFile = true;
                        // The identities differ only in the middle field; the names, which would
                        // say the same file, are never asked.
                        s.longIdentities = {{"/opt/kestrel/LauncherKestrel", {1, 0, 10}},
                                            {"/opt/kestrel/Quillmere.exe", {1, 1, 10}}};
                    }),
                    CompanionReadThen({kLauncherLongIdentity, kCompanionLongIdentity, kMeasure, kLaunch,
                                       kReportLaunched, kRelease}),
                    0},
        StartupCase{"LongIdentityOfOneFileAloneComparesNames",
                    With([](recording::Scenario& s) {
                        s.files["/opt/kestrel/LauncherKestrel"].identity.reset();
                        s.files["/opt/kestrel/Quillmere.exe"].identity.reset();
                        s.namesSameFile = true;
                        // Only the launcher has a 128-bit identity, so the companion's is asked,
                        // none is found, and the names decide.
                        s.longIdentities = {{"/opt/kestrel/LauncherKestrel", {1, 0, 10}}};
                    }),
                    CompanionReadThen({kLauncherLongIdentity, kCompanionLongIdentity, kSameName, kReportSelf, kRelease}),
                    0},
        // The shell would open a folder in a file-browser window and call it a success.
        StartupCase{"CompanionIsAFolder",
                    With([](recording::Scenario& s) { s.files["/opt/kestrel/Quillmere.exe"] = recording::Folder(1, 11); }),
                    CompanionReadThen({kReportFolder, kRelease}),
                    0},
        StartupCase{"UnnumberedFolderBesideUnreadableLauncher",
                    With([](recording::Scenario& s) {
                        s.files.erase("/opt/kestrel/LauncherKestrel");
                        // The folder is caught before any identity is compared, so neither
                        // identity nor name is read.
                        s.files["/opt/kestrel/Quillmere.exe"] = platform::FileFacts{true, std::nullopt};
                    }),
                    CompanionReadThen({kReportFolder, kRelease}),
                    0},
        // A command line the shell refuses for its length is started directly, unless a security
        // check that only the shell makes stands in the way.
        StartupCase{"LongCommandLineRefusedStartsDirectly",
                    With([](recording::Scenario& s) {
                        // 6041 is past the shell's 2048 but within the 32766 of a direct start;
                        // the shell's 5 with the default error 5 counts as a refusal for length,
                        // so the start goes direct and reports 33.
                        s.commandLine.length = 6041;
                        s.openResult = 5;
                    }),
                    CompanionReadThen({kMeasure, kLaunchAskingWhy, kBar, kStartDirectly,
                                       "report 33 started directly: the shell refused a command line of 6,041 characters",
                                       kRelease}),
                    0},
        StartupCase{"LongestCommandLineStartsDirectly",
                    With([](recording::Scenario& s) {
                        // 32766, exactly the direct limit, still starts directly.
                        s.commandLine.length = 32766;
                        s.openResult = 5;
                    }),
                    CompanionReadThen({kMeasure, kLaunchAskingWhy, kBar, kStartDirectly,
                                       "report 33 started directly: the shell refused a command line of 32,766 characters",
                                       kRelease}),
                    0},
        StartupCase{"LongCommandLineTheShellTakesGoesNoFurther",
                    With([](recording::Scenario& s) { s.commandLine.length = 6041; }),
                    CompanionReadThen({kMeasure, kLaunchAskingWhy, kReportLaunched, kRelease}),
                    0},
        StartupCase{"RefusalOfACommandLineTheShellCarriesStands",
                    With([](recording::Scenario& s) {
                        // 2048 is within what the shell carries, so no reason is asked and the
                        // refusal is reported as it came.
                        s.commandLine.length = 2048;
                        s.openResult = 5;
                    }),
                    CompanionReadThen({kMeasure, kLaunch, kReportDenied, kRelease}),
                    0},
        StartupCase{"MarkOfTheWebKeepsTheShellsRefusal",
                    With([](recording::Scenario& s) {
                        s.commandLine.length = 2100;
                        s.openResult = 5;
                        // A bar from ReadDirectStartBar stops the direct start and keeps the
                        // shell's result.
                        s.directStartBar = platform::DirectStartBar::MarkOfTheWeb;
                    }),
                    CompanionReadThen({kMeasure, kLaunchAskingWhy, kBar,
                                       "report 5 Not started: the shell refused a command line of 2,100 characters "
                                       "(result 5), and a companion that carries the Mark of the Web is started "
                                       "through the shell alone.",
                                       kRelease}),
                    0},
        StartupCase{"NetworkPathKeepsTheShellsRefusal",
                    With([](recording::Scenario& s) {
                        s.commandLine.length = 2100;
                        // The result is 2 while the default error is 5: the error, not the result,
                        // decides whether the refusal was for length, and the report keeps 2.
                        s.openResult = 2;
                        s.directStartBar = platform::DirectStartBar::NetworkPath;
                    }),
                    CompanionReadThen({kMeasure, kLaunchAskingWhy, kBar,
                                       "report 2 Not started: the shell refused a command line of 2,100 characters "
                                       "(result 2), and a companion on a network path is started through the shell "
                                       "alone.",
                                       kRelease}),
                    0},
        StartupCase{"RunPolicyKeepsTheShellsRefusal",
                    With([](recording::Scenario& s) {
                        s.commandLine.length = 2100;
                        s.openResult = 5;
                        // The run-policy bar reports the shell's 5 with a text that names the
                        // policies.
                        s.directStartBar = platform::DirectStartBar::RunPolicy;
                    }),
                    CompanionReadThen({kMeasure, kLaunchAskingWhy, kBar,
                                       "report 5 Not started: the shell refused a command line of 2,100 characters "
                                       "(result 5), and Explorer's run policies (RestrictRun, DisallowRun) keep the "
                                       "companion to the shell.",
                                       kRelease}),
                    0},
        StartupCase{"FailedDirectStartIsDescribed",
                    With([](recording::Scenario& s) {
                        s.commandLine.length = 8000;
                        s.openResult = 5;
                        // The direct start fails with error 206; the shell's 5 is reported, with
                        // the error in the text.
                        s.directStartError = 206;
                    }),
                    CompanionReadThen({kMeasure, kLaunchAskingWhy, kBar, kStartDirectly,
                                       "report 5 Not started: the shell refused a command line of 8,000 characters "
                                       "(result 5), and the direct start failed (error 206).",
                                       kRelease}),
                    0},
        // Past what any way carries, nothing is asked to start: no start may cut the arguments.
        StartupCase{"CommandLinePastTheSystemsLimitStartsNothing",
                    With([](recording::Scenario& s) { s.commandLine.length = 32767; }),
                    CompanionReadThen({kMeasure,
                                       "report 8 A command line of 32,767 characters is longer than the system "
                                       "carries; the companion was not started.",
                                       kRelease}),
                    0},
        StartupCase{"ExceptionFromTheLaunchStillReleases",
                    With([](recording::Scenario& s) { s.openThrows = true; }),
                    CompanionReadThen({kMeasure, kLaunch, kRelease}),
                    kAfxExitUnhandledException}),
    [](const testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

// The reason the shell gives with its refusal of a long command line: only those it gives for a
// line it has no room for lead to a direct start. A declined prompt, a policy's block, a program
// that asks for elevation and any reason not known here stand, whatever the tail's length; the
// description names the result and the error.
struct Refusal
{
    // Also the test's parameter name.
    const char* name;
    // The error OpenCompanion hands back with result 5.
    unsigned long error;
    // Whether this error means the shell had no room for the line, which leads to a direct start.
    bool ofTheLength;
};

// 5, 122 and 206 lead to a direct start; every other error keeps the shell's refusal.
const Refusal kRefusals[] = {
    {"AccessDeniedAsWindowsXpAnswers", 5, true},
    {"InsufficientBuffer", 122, true},
    {"FilenameExcedRange", 206, true},
    {"DeclinedPrompt", 1223, false},
    {"BlockedByPolicy", 1260, false},
    {"BlockedByPolicyWithoutSaferUi", 786, false},
    {"ElevationRequired", 740, false},
    {"FileNotFound", 2, false},
    {"NoErrorGiven", 0, false},
    {"UnknownError", 0xC0000142, false},
};

// Builds one case for each refusal: the direct-start record where the error is of the length, or
// else a report that names result 5 and the error.
std::vector<StartupCase> RefusalCases()
{
    std::vector<StartupCase> cases;
    for (const Refusal& refusal : kRefusals)
    {
        recording::Scenario scenario;
        // 2103 is past the shell's 2048, so the launch asks why it failed.
        scenario.commandLine.length = 2103;
        scenario.openResult = 5;
        scenario.openError = refusal.error;
        cases.push_back(StartupCase{
            refusal.name, scenario,
            refusal.ofTheLength
                ? CompanionReadThen({kMeasure, kLaunchAskingWhy, kBar, kStartDirectly,
                                     "report 33 started directly: the shell refused a command line of 2,103 characters",
                                     kRelease})
                : CompanionReadThen({kMeasure, kLaunchAskingWhy,
                                     "report 5 Not started: the shell refused a command line of 2,103 characters (result 5, "
                                     "error " + std::to_string(refusal.error) + ").",
                                     kRelease}),
            0});
    }
    return cases;
}

// Runs both tests of StartupSequenceTest again over the refusal cases, under the prefix Refusals.
INSTANTIATE_TEST_SUITE_P(Refusals, StartupSequenceTest, testing::ValuesIn(RefusalCases()),
                         [](const testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    // Removes gtest's own flags from argc and argv before the tests run.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
