# Runs the check kit and its benchmark against one launcher file on a hosted Windows runner, as
# the runner's own account (an administrator, elevated) or as a standard user made here for it,
# and keeps their reports and output in OutDir. The windows-check workflow's legs call it; it is
# written for GitHub's hosted images and has not run anywhere yet.
#
#   pwsh -NoProfile -ExecutionPolicy Bypass -File run-kit.ps1 -Account administrator|standard
#        -Kit <dist\windows-check> -Launcher <LauncherKestrel.exe> -Stage <empty folder>
#
# Nothing here waits for an answer: the step's input is closed, and a question would hang the leg.
#
# Exit code, whose fault it is: 1 the launcher's (a case failed), or the script's (the standard
# user's report does not say "elevated: no"), or the benchmark could not time the launches (its
# times never fail a leg); 2 the leg's account cannot start a program (the probe `cmd /c exit 7`
# does not read back as 7), or the check could not run, or did not finish (its report lacks its
# closing count); 3 the check ran to its end and failed nothing, but the machine kept some cases
# from running (the kit's exit code 3: its line names the first reason); else 0. What failed is one
# ::error:: line. The check's exit codes are handled one by one below: the workflow's lint holds
# the switch on them to every code the kit gives (kit/check/CaseRunner.h).
param(
    [Parameter(Mandatory)][ValidateSet('administrator', 'standard')][string]$Account,
    [Parameter(Mandatory)][string]$Kit,
    [Parameter(Mandatory)][string]$Launcher,
    [Parameter(Mandatory)][string]$Stage,
    # How long the check may run, and the benchmark, before they count as hung and are ended: well
    # under the step's timeout-minutes, so that this script still says where a hung run stood.
    [int]$CheckMinutes = 20,
    [int]$BenchMinutes = 8
)

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 3.0

# Write-Host throughout: what a function writes to its output would become part of its result.
function Fail([string]$why, [int]$code = 1) {
    Write-Host "::error::$why"
    exit $code
}

# Everything either account runs or writes lies in the stage: the kit and the launcher copied
# there, the reports in out\, and the temporary folder in temp\ (the kit stages its install
# folders under %TEMP%). A standard user may read none of the runner's own folders.
New-Item -ItemType Directory -Force -Path $Stage | Out-Null
$kitCopy = Join-Path $Stage 'windows-check'
Copy-Item -Recurse -Force -Path $Kit -Destination $kitCopy
$launcherCopy = Join-Path $Stage 'LauncherKestrel.exe'
Copy-Item -Force -Path $Launcher -Destination $launcherCopy
$out = Join-Path $Stage 'out'
$temporary = Join-Path $Stage 'temp'
New-Item -ItemType Directory -Force -Path $out, $temporary | Out-Null

$credential = $null
if ($Account -eq 'standard') {
    # A local account in Users alone, with a password made for this run and masked in the log.
    $name = 'kestrel-user'
    $password = 'Kc1-' + [guid]::NewGuid().ToString('N') + '-zQ'
    Write-Host "::add-mask::$password"
    # /y: for a password longer than 14 characters net asks whether to go on, which no one would
    # answer. Its output is shown, so that a question that is not answered shows in the log.
    & net.exe user $name $password /add /y /expires:never /passwordchg:no
    if ($LASTEXITCODE -ne 0) { Fail "net user $name /add failed (exit code $LASTEXITCODE)" 2 }
    $administrators = & net.exe localgroup Administrators
    if ($administrators -contains $name) { Fail "$name was made an administrator; a standard user's leg needs a standard user" 2 }
    # Full control of the stage for the user: the kit reads its files, writes its report and
    # stages its install folders under temp\.
    & icacls.exe $Stage /grant "${name}:(OI)(CI)F" /T /Q | Out-Null
    if ($LASTEXITCODE -ne 0) { Fail "icacls could not grant $name the stage $Stage (exit code $LASTEXITCODE)" 2 }
    # Start-Process -Credential goes through CreateProcessWithLogonW, which the Secondary Logon
    # service carries out; an image may leave that service disabled.
    Set-Service -Name seclogon -StartupType Manual
    Start-Service -Name seclogon
    $credential = [pscredential]::new("$env:COMPUTERNAME\$name", (ConvertTo-SecureString $password -AsPlainText -Force))
}

# The names of the exit codes with which a process ends before it runs a line of its own.
$startFailures = @{
    '0xC0000142' = 'STATUS_DLL_INIT_FAILED: the process may not use the session''s desktop, or its desktop heap is spent'
    '0xC0000135' = 'STATUS_DLL_NOT_FOUND'
    '0xC0000022' = 'STATUS_ACCESS_DENIED'
    '0xC000013A' = 'STATUS_CONTROL_C_EXIT'
}

# An exit code as a number, or as a status in hexadecimal (with its name where it has one above).
function Format-ExitCode([long]$code) {
    if ($code -ge 0) { return "$code" }
    $hex = '0x{0:X8}' -f ($code -band 4294967295)
    if ($startFailures.ContainsKey($hex)) { return "$hex ($($startFailures[$hex]))" }
    return $hex
}

# Runs a command line as the leg's account, its output and errors in out\<stem>.out and .err,
# shown in the log too, and returns its exit code; $null when it did not end within $minutes (it is
# then ended, with all it started). The command runs from a batch file that writes its exit code to
# out\<stem>.exitcode and sets TEMP and TMP itself, whatever environment the logon hands the user's
# process. Its cmd.exe is started through .NET, which keeps the handle of a process started with
# other credentials (Start-Process does not: PowerShell issue 19411), so that a cmd.exe that ends
# before it reads the batch, as one refused the session's desktop does, still gives its exit code.
function Invoke-AsAccount([string]$commandLine, [string]$stem, [int]$minutes) {
    $standardOutput = Join-Path $out "$stem.out"
    $standardError = Join-Path $out "$stem.err"
    $exitCodeFile = Join-Path $out "$stem.exitcode"
    $batch = Join-Path $Stage "$stem.cmd"
    Set-Content -LiteralPath $batch -Encoding ascii -Value @(
        '@echo off',
        "set `"TEMP=$temporary`"",
        "set `"TMP=$temporary`"",
        "$commandLine > `"$standardOutput`" 2> `"$standardError`"",
        # The redirection first: `echo 2> file` would redirect the standard error instead.
        "> `"$exitCodeFile`" echo %ERRORLEVEL%"
    )
    $start = [System.Diagnostics.ProcessStartInfo]::new((Join-Path $env:SystemRoot 'System32\cmd.exe'))
    $start.Arguments = "/d /c `"$batch`""
    $start.WorkingDirectory = $out
    $start.UseShellExecute = $false
    if ($null -ne $credential) {
        $start.UserName = $credential.GetNetworkCredential().UserName
        $start.Domain = $env:COMPUTERNAME
        $start.Password = $credential.Password
        # The user's profile is made at the first logon; without it the user's registry hive
        # would be the default one.
        $start.LoadUserProfile = $true
    }
    try {
        $process = [System.Diagnostics.Process]::Start($start)
    }
    catch {
        Fail "$stem could not be started as ${Account}: $($_.Exception.Message)" 2
    }
    if (-not $process.WaitForExit($minutes * 60000)) {
        $process.Kill($true)
        $process.WaitForExit()
        Get-Content -LiteralPath $standardOutput, $standardError -ErrorAction SilentlyContinue | ForEach-Object { Write-Host $_ }
        return $null
    }
    Get-Content -LiteralPath $standardOutput, $standardError -ErrorAction SilentlyContinue | ForEach-Object { Write-Host $_ }
    if (-not (Test-Path -LiteralPath $exitCodeFile)) {
        Fail "$stem left no exit code as ${Account}: cmd.exe ended with $(Format-ExitCode $process.ExitCode) before it ran the batch file" 2
    }
    return [int](Get-Content -LiteralPath $exitCodeFile -TotalCount 1).Trim()
}

# The account must be able to log on and start a program, and its exit code must come back, before
# anything of the kit runs: a leg that cannot is the machine's fault, said in one line.
$probe = Invoke-AsAccount "`"$(Join-Path $env:SystemRoot 'System32\cmd.exe')`" /d /c exit 7" 'probe' 2
if ($null -eq $probe) { Fail "the probe cmd /c exit 7 did not end within 2 minutes as $Account" 2 }
if ($probe -ne 7) { Fail "the probe cmd /c exit 7 read back as $(Format-ExitCode $probe) as $Account, not 7" 2 }

# The paths are the runner's and the stage's, without quotes or percent signs.
function Join-Quoted([string[]]$words) {
    return ($words | ForEach-Object { '"' + $_ + '"' }) -join ' '
}

# A report without its closing count ("N passed, N failed") is a run that did not finish; its last
# case line says where it stood.
function Test-ReportFinished([string]$path, [string]$what) {
    $lines = @(Get-Content -LiteralPath $path -Encoding utf8)
    if ($lines | Where-Object { $_ -match '^\d+ passed, \d+ failed(, \d+ skipped)?(, \d+ could not run here)?$' }) { return }
    $last = $lines | Where-Object { $_ -match '^(passed|failed|skipped|could not run here): ' } | Select-Object -Last 1
    $where = if ($null -ne $last) { "the last case it holds: $last" } else { 'it holds no case' }
    Fail "$what as $Account did not finish: its report has no closing count; $where" 2
}

$check = Join-Path $kitCopy 'KestrelCheck.exe'
$report = Join-Path $out 'KestrelCheck-report.txt'
# make's files carry a development signature, which the kit passes only when told so.
$checkCode = Invoke-AsAccount (Join-Quoted @($check, '--development-build', '--report', $report, $launcherCopy)) 'KestrelCheck' $CheckMinutes
if ($null -eq $checkCode) {
    if (-not (Test-Path -LiteralPath $report)) { Fail "the check did not end within $CheckMinutes minutes as $Account, and wrote no report" 2 }
    Test-ReportFinished $report "the check (ended after $CheckMinutes minutes)"
    Fail "the check did not end within $CheckMinutes minutes as $Account, though its report is complete" 2
}
# The kit's own line on standard error: why it could not run, or the first case the machine kept
# from running.
$checkLine = Get-Content -LiteralPath (Join-Path $out 'KestrelCheck.err') -ErrorAction SilentlyContinue | Select-Object -First 1
switch ($checkCode) {
    0 { }  # every case passed (or was skipped, with its reason)
    1 { }  # a case failed: the launcher's fault; the benchmark still runs, and the leg fails below
    2 { Fail "the check could not run as $Account (exit code 2): $checkLine" 2 }
    3 { }  # it ran to its end and failed nothing; the machine kept some cases from running
    default {
        # The check itself ended otherwise (a crash of its own): its report says where it stood.
        if (Test-Path -LiteralPath $report) { Test-ReportFinished $report "the check (exit code $(Format-ExitCode $checkCode))" }
        Fail "the check ended with exit code $(Format-ExitCode $checkCode), which it never gives, as ${Account}: $checkLine" 2
    }
}
if (-not (Test-Path -LiteralPath $report)) { Fail "the check ended with exit code $(Format-ExitCode $checkCode) but wrote no report" 2 }
Test-ReportFinished $report "the check (exit code $(Format-ExitCode $checkCode))"

$elevated = Select-String -LiteralPath $report -Pattern '^elevated: ' | Select-Object -First 1
$elevatedLine = if ($null -ne $elevated) { $elevated.Line } else { 'no "elevated:" line' }
Write-Host "the check ran as $Account; its report says: $elevatedLine"

# The benchmark runs after the check whatever its verdict, so that a leg with a failed case still
# gives its figure; its times fail nothing.
$benchReport = Join-Path $out 'KestrelBench-report.txt'
$benchCode = Invoke-AsAccount (Join-Quoted @((Join-Path $kitCopy 'KestrelBench.exe'), '--report', $benchReport, $launcherCopy)) 'KestrelBench' $BenchMinutes

if ($checkCode -eq 1) { Fail "the launcher failed a case as $Account (exit code 1): see the failed lines above and the report" 1 }
if ($Account -eq 'standard' -and $elevatedLine -ne 'elevated: no') {
    Fail "the standard user's check did not run as a standard user: its report says $elevatedLine"
}
if ($checkCode -eq 3) { Fail "this machine, not the launcher, kept cases from running as $Account (exit code 3): $checkLine" 3 }
if ($null -eq $benchCode) { Fail "the benchmark did not end within $BenchMinutes minutes as ${Account}: see its lines above" }
if ($benchCode -ne 0) { Fail "the benchmark could not time the launches as $Account (exit code $(Format-ExitCode $benchCode)): see its lines above" }
exit 0
