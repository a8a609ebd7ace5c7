// DLLs planted beside the launcher and in its working directory, under every name a launch may
// load by name (a list of the names the shell and the common controls load on Windows, the DLL
// names in the launcher's file, and those a launch loaded on this system, where the check could
// see them): none of them may run inside the launcher, and the launch goes on as usual. The
// planted copies are the fixture DLL, which leaves a marker naming the program that loaded it.

#include "Cases.h"

#include "CaseTable.h"
#include "CheckContext.h"
#include "Findings.h"
#include "Folders.h"
#include "Install.h"
#include "LaunchExpectations.h"
#include "SystemFacts.h"

#include <set>

namespace
{
const wchar_t kPlantedFixture[] = L"kestrel_planted.dll";
const wchar_t kLoaderFixture[] = L"kestrel_loader.exe";

bool NameCharacter(unsigned c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

// The DLL names that a file spells out, in ASCII or in UTF-16: what it may load by name.
void AddDllNamesIn(const std::wstring& path, std::set<std::wstring>& names)
{
    const std::string data = ReadWholeFile(path);
    for (const std::size_t width : {std::size_t{1}, std::size_t{2}})
    {
        const auto at = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
        // The unit at `i` of the encoding, or 0 where it is no ASCII character of it.
        const auto unit = [&](std::size_t i) -> unsigned { return width == 1 || at(i + 1) == 0 ? at(i) : 0; };
        for (std::size_t dot = 0; dot + 4 * width <= data.size(); ++dot)
        {
            if (unit(dot) != '.' || (unit(dot + width) | 0x20) != 'd' || (unit(dot + 2 * width) | 0x20) != 'l' ||
                (unit(dot + 3 * width) | 0x20) != 'l')
                continue;
            std::size_t start = dot;
            while (start >= width && NameCharacter(unit(start - width)))
                start -= width;
            if (start == dot)
                continue;
            std::wstring name;
            for (std::size_t i = start; i < dot + 4 * width; i += width)
                name += static_cast<wchar_t>(unit(i));
            names.insert(AsciiLower(name));
        }
    }
}

// (program, DLL) of each marker the planted copies left in `folder`, read and removed.
std::vector<std::pair<std::wstring, std::wstring>> TakeMarkers(const std::wstring& folder)
{
    std::vector<std::pair<std::wstring, std::wstring>> markers;
    for (const std::wstring& name : FilesIn(folder, L"planted.*.marker"))
    {
        const std::wstring path = JoinPath(folder, name);
        const std::wstring text = ReadWholeUtf16File(path);
        const std::size_t zero = text.find(L'\0');
        const std::wstring program = text.substr(0, zero);
        const std::wstring dll = zero == std::wstring::npos ? std::wstring() : text.substr(zero + 1, text.find(L'\0', zero + 1) - zero - 1);
        markers.emplace_back(program, dll);
        DeleteFileW(Extended(path).c_str());
    }
    return markers;
}

// Without this the cases would pass for a fixture that never runs: a program beside the copy
// loads it by name, as a planted DLL is reached. Empty when it ran; otherwise what was seen.
CFindings ControlRun(const CheckContext& context)
{
    CFindings findings;
    try
    {
        CInstall folder(context, L"Planted control", Contents::kNothing);
        const std::wstring loader = JoinPath(folder.Path(), kLoaderFixture);
        folder.Add(context.LauncherArchitectureFixture(kPlantedFixture), kPlantedFixture);
        folder.Add(context.LauncherArchitectureFixture(kLoaderFixture), kLoaderFixture);
        LaunchRequest request;
        request.program = loader;
        request.commandLine = L"\"" + loader + L"\" " + kPlantedFixture;
        request.recordFolder = folder.Path();
        request.launcherFile = false;
        const LaunchOutcome run = context.Run(request);
        const auto markers = TakeMarkers(folder.Path());
        findings.MachineStopped(run.machineFault);
        if (!run.started || run.exitCode != 0 || markers.size() != 1 || LowerBaseName(markers[0].first) != kLoaderFixture)
            findings.Add(L"the planted DLL did not run where a program loads it by name (loader exit code " +
                         (run.started ? std::to_wstring(run.exitCode) : L"none, error " + std::to_wstring(run.startError)) + L", " +
                         std::to_wstring(markers.size()) + L" marker(s))");
    }
    catch (const StagingFailed& failure)
    {
        findings.Add(L"the control folder could not be staged (error " + std::to_wstring(failure.error) + L")");
    }
    return findings;
}
} // namespace

PlantedDlls PlantedDllsFor(const CheckContext& context, const LaunchUnderDebugger& debugged)
{
    PlantedDlls planting;
    planting.control = ControlRun(context);
    std::set<std::wstring>& names = planting.names;
    for (const wchar_t* name : kPlantedDllNames)
        names.insert(name);
    AddDllNamesIn(context.launcher, names);
    for (const std::wstring& name : debugged.launch.modules)
        if (name.size() > 4 && name.compare(name.size() - 4, 4, L".dll") == 0)
            names.insert(name);
    // The system maps its KnownDLLs from its own folder whatever lies beside a program: planted
    // under such a name, a DLL proves nothing.
    const KnownDllList knownList = KnownDlls(context.machine);
    const std::set<std::wstring> known(knownList.names.begin(), knownList.names.end());
    std::wstring list, knownPlanted;
    for (const std::wstring& name : names)
    {
        list += (list.empty() ? L"" : L" ") + name;
        if (known.count(name) != 0)
            knownPlanted += (knownPlanted.empty() ? L"" : L" ") + name;
        else
            ++planting.outsideKnownDlls;
    }
    context.report->Note(L"planted names (" + std::to_wstring(names.size()) + L"): " + list);
    context.report->Note(L"of these, KnownDLLs of this system, which prove nothing here (" +
                         std::to_wstring(names.size() - planting.outsideKnownDlls) + L"): " + (knownPlanted.empty() ? L"none" : knownPlanted));
    context.report->Note(L"KnownDLLs read from " + knownList.source + L"; ntdll.dll counted among them, which every process has");
    return planting;
}

CaseVerdict CheckPlantedDlls(const CheckContext& context, PlantedWhere where, CSharedWork<PlantedDlls>& planting)
{
    if (!FileExists(context.LauncherArchitectureFixture(kPlantedFixture)))
        return Skipped(L"the check has no planted DLL for a launcher of this architecture");
    const PlantedDlls& dlls = planting.Get(context);
    if (!dlls.control.Empty())
        return Concluded(dlls.control);
    if (dlls.outsideKnownDlls == 0)
        return Failed(L"expected planted names outside the system's KnownDLLs, saw all " + std::to_wstring(dlls.names.size()) +
                      L" among them: the case proves nothing");
    const std::wstring number = std::to_wstring(static_cast<int>(where));
    CInstall install(context, L"Planted " + number);
    CInstall directory(context, L"Planted working directory " + number, Contents::kNothing);
    CInstall* planted = nullptr;
    switch (where)
    {
    case PlantedWhere::kBesideTheLauncher:
        planted = &install;
        break;
    case PlantedWhere::kInItsWorkingDirectory:
        planted = &directory;
        break;
    }
    for (const std::wstring& dll : dlls.names)
        planted->Add(context.LauncherArchitectureFixture(kPlantedFixture), dll);
    CFindings findings;
    ExpectLaunched(findings, context.LaunchQuoted(install.Path(), L" /a", directory.Path()), install.Path(), L"/a");
    std::wstring ranInside;
    for (const auto& marker : TakeMarkers(planted->Path()))
        if (LowerBaseName(marker.first) == AsciiLower(kLauncherName))
            ranInside += (ranInside.empty() ? L"" : L", ") + LowerBaseName(marker.second);
    findings.Expect(ranInside.empty(), L"planted DLLs that ran inside the launcher", L"none", ranInside);
    return Concluded(findings);
}
