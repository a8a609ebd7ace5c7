# Runs the check kit and its benchmark against one launcher file on a hosted Windows runner, as
# the runner's own account (an administrator, elevated) or as a standard user made here for it,
# and keeps their reports and output in OutDir. The windows-check workflow's legs call it; it is
# written for GitHub's hosted images and has not run anywhere yet.
#
#   pwsh -NoProfile -ExecutionPolicy Bypass -File run-kit.ps1 -Account administrator|standard
#        -Kit <dist\windows-check> -Launcher <LauncherKestrel.exe> -Stage <empty folder>
#
# Exit code: the check's (0 no case failed, 1 a case failed, 2 it could not run) when it is not 0;
# else 1 when the standard user's report does not say "elevated: no", or when the benchmark could
# not time the launches (its times never fail a leg); else 0. What failed is one ::error:: line.
param(
    [Parameter(Mandatory)][ValidateSet('administrator', 'standard')][string]$Account,
    [Parameter(Mandatory)][string]$Kit,
    [Parameter(Mandatory)][string]$Launcher,
    [Parameter(Mandatory)][string]$Stage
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
    & net.exe user $name $password /add /expires:never /passwordchg:no | Out-Null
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

# Runs a program of the kit as the leg's account, its output and errors in out\<stem>.out and
# .err, shown in the log too; returns its exit code. The program runs from a batch file that
# writes its exit code to out\<stem>.exitcode: Start-Process gives no exit code back for a
# process started with other credentials (PowerShell issue 19411), and a batch file reads
# %ERRORLEVEL% only when it reaches that line, after the program has ended. It also sets TEMP and
# TMP itself, whatever environment the logon hands the user's process.
function Invoke-AsAccount([string]$program, [string[]]$arguments, [string]$stem) {
    $standardOutput = Join-Path $out "$stem.out"
    $standardError = Join-Path $out "$stem.err"
    $exitCodeFile = Join-Path $out "$stem.exitcode"
    $batch = Join-Path $Stage "$stem.cmd"
    # The paths are the runner's and the stage's, without quotes or percent signs.
    $quoted = ($arguments | ForEach-Object { '"' + $_ + '"' }) -join ' '
    Set-Content -LiteralPath $batch -Encoding ascii -Value @(
        '@echo off',
        "set `"TEMP=$temporary`"",
        "set `"TMP=$temporary`"",
        "`"$program`" $quoted > `"$standardOutput`" 2> `"$standardError`"",
        # The redirection first: `echo 2> file` would redirect the standard error instead.
        "> `"$exitCodeFile`" echo %ERRORLEVEL%"
    )
    $options = @{
        FilePath         = Join-Path $env:SystemRoot 'System32\cmd.exe'
        ArgumentList     = @('/d', '/c', '"' + $batch + '"')
        WorkingDirectory = $out
        Wait             = $true
    }
    if ($null -ne $credential) {
        $options.Credential = $credential
        # The user's profile is made at the first logon; without it the user's registry hive
        # would be the default one.
        $options.LoadUserProfile = $true
    }
    else {
        $options.NoNewWindow = $true
    }
    Start-Process @options
    Get-Content -LiteralPath $standardOutput, $standardError -ErrorAction SilentlyContinue | ForEach-Object { Write-Host $_ }
    if (-not (Test-Path -LiteralPath $exitCodeFile)) {
        # A program started with other credentials that may not use the session's desktop
        # typically ends at once with 0xC0000142 (STATUS_DLL_INIT_FAILED), before it runs a line.
        Fail "$stem left no exit code as ${Account}: cmd.exe may not have started (with other credentials: 0xC0000142 where the session's desktop is closed to the user)" 2
    }
    return [int](Get-Content -LiteralPath $exitCodeFile -TotalCount 1).Trim()
}

$check = Join-Path $kitCopy 'KestrelCheck.exe'
$report = Join-Path $out 'KestrelCheck-report.txt'
# make's files carry a development signature, which the kit passes only when told so.
$checkCode = Invoke-AsAccount $check @('--development-build', '--report', $report, $launcherCopy) 'KestrelCheck'
if ($checkCode -eq 2) {
    $line = Get-Content -LiteralPath (Join-Path $out 'KestrelCheck.err') -ErrorAction SilentlyContinue | Select-Object -First 1
    Fail "the check could not run as $Account (exit code 2): $line" 2
}
if (-not (Test-Path -LiteralPath $report)) { Fail "the check ended with exit code $checkCode but wrote no report" 2 }

$elevated = Select-String -LiteralPath $report -Pattern '^elevated: ' | Select-Object -First 1
$elevatedLine = if ($null -ne $elevated) { $elevated.Line } else { 'no "elevated:" line' }
Write-Host "the check ran as $Account; its report says: $elevatedLine"

# The benchmark runs after the check whatever its verdict, so that a leg with a failed case still
# gives its figure; its times fail nothing.
$benchReport = Join-Path $out 'KestrelBench-report.txt'
$benchCode = Invoke-AsAccount (Join-Path $kitCopy 'KestrelBench.exe') @('--report', $benchReport, $launcherCopy) 'KestrelBench'

if ($checkCode -ne 0) { Fail "the check failed as $Account (exit code $checkCode): see the failed lines above and the report" $checkCode }
if ($Account -eq 'standard' -and $elevatedLine -ne 'elevated: no') {
    Fail "the standard user's check did not run as a standard user: its report says $elevatedLine"
}
if ($benchCode -ne 0) { Fail "the benchmark could not time the launches as $Account (exit code $benchCode): see its lines above" }
exit 0
