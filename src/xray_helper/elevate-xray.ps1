# elevate-xray.ps1: the elevated helper of the Xray engine on Windows. It lives in the protected
# runtime folder (%ProgramData%\OvrinVPN\privileged\xray) beside xray.exe and wintun.dll and is
# started with administrator rights as
#
#   powershell.exe -NoProfile -ExecutionPolicy Bypass -File <this script> -SessionDir <dir>
#
# It talks to the client only through files in the session directory:
#   start.json   read once: {"exe": <engine>, "config": <configuration file>}; the engine must be
#                the xray.exe beside this script, the configuration a file in the session
#                directory (the client's copy, which only administrators can change), both paths
#                absolute
#   status.json  written atomically: {"state":"running","pid":N} once the engine runs (N is the
#                pid of xray.exe, not of this script), {"state":"error","message":"..."} when it
#                fails, {"state":"stopped"} once the engine has ended
#   stop         when it appears, the engine is stopped and "stopped" reported
#   heartbeat    rewritten by the client every 5 s; not rewritten for 30 s means the client is
#                gone: the engine is stopped and "stopped" reported
# "running" or "error" is reported within 35 s of the start; the script then runs for the whole
# session. Nothing read from start.json is ever evaluated: the paths are compared, tested and
# passed to the engine as one quoted command-line argument each.
param(
    [Parameter(Mandatory = $true)][string]$SessionDir,
    [ValidateRange(100, 600000)][int]$HeartbeatTimeoutMs = 30000,
    [ValidateRange(0, 30000)][int]$SettleMs = 1000
)

Set-StrictMode -Version 3
$ErrorActionPreference = 'Stop'

$Utf8 = New-Object System.Text.UTF8Encoding($false)
$StartedUtc = [DateTime]::UtcNow
$Engine = $null

function Write-Note([string]$Text) {
    [Console]::Error.WriteLine('elevate-xray: ' + $Text)
}

# status.json through a fresh temporary file (never one that already exists, so never through a
# planted link) that then replaces the file in one step.
function Write-Status($Status) {
    $json = ConvertTo-Json -InputObject $Status -Compress
    $target = [System.IO.Path]::Combine($SessionDir, 'status.json')
    $temporary = [System.IO.Path]::Combine($SessionDir, '.status.json.' + $PID + '.tmp')
    try {
        if ([System.IO.File]::Exists($temporary)) { [System.IO.File]::Delete($temporary) }
        $bytes = $Utf8.GetBytes($json)
        $stream = New-Object System.IO.FileStream($temporary, [System.IO.FileMode]::CreateNew,
            [System.IO.FileAccess]::Write, [System.IO.FileShare]::None)
        try {
            $stream.Write($bytes, 0, $bytes.Length)
            $stream.Flush($true)
        } finally {
            $stream.Dispose()
        }
        if ([System.IO.File]::Exists($target)) {
            [System.IO.File]::Replace($temporary, $target, $null)
        } else {
            [System.IO.File]::Move($temporary, $target)
        }
    } catch {
        Write-Note ('cannot write status: ' + $_.Exception.Message)
    }
}

function Write-ErrorStatus([string]$Message) {
    Write-Note $Message
    $status = [ordered]@{ state = 'error'; message = $Message }
    Write-Status $status
}

# One argument of a Windows command line, quoted so that the engine's parser (the Microsoft C
# rules) reads back exactly the given text: backslashes are doubled before a quote and at the
# end, quotes are escaped.
function ConvertTo-Argument([string]$Text) {
    $builder = New-Object System.Text.StringBuilder
    [void]$builder.Append('"')
    $backslashes = 0
    foreach ($ch in $Text.ToCharArray()) {
        if ($ch -eq '\') {
            $backslashes++
            continue
        }
        if ($ch -eq '"') {
            [void]$builder.Append([char]'\', 2 * $backslashes + 1)
            [void]$builder.Append('"')
        } else {
            if ($backslashes -gt 0) { [void]$builder.Append([char]'\', $backslashes) }
            [void]$builder.Append($ch)
        }
        $backslashes = 0
    }
    if ($backslashes -gt 0) { [void]$builder.Append([char]'\', 2 * $backslashes) }
    [void]$builder.Append('"')
    return $builder.ToString()
}

function Test-SessionFile([string]$Name) {
    return [System.IO.File]::Exists([System.IO.Path]::Combine($SessionDir, $Name))
}

function Test-HeartbeatStale {
    $path = [System.IO.Path]::Combine($SessionDir, 'heartbeat')
    $last = $StartedUtc
    if ([System.IO.File]::Exists($path)) {
        $written = [System.IO.File]::GetLastWriteTimeUtc($path)
        if ($written -gt $last) { $last = $written }
    }
    return ([DateTime]::UtcNow - $last).TotalMilliseconds -gt $HeartbeatTimeoutMs
}

# Ends the engine: it has no console to receive Ctrl+C, so it is ended at once; the TUN adapter
# goes with the process.
function Stop-Engine {
    if ($null -eq $script:Engine) { return }
    try {
        if (-not $script:Engine.HasExited) {
            $script:Engine.Kill()
            [void]$script:Engine.WaitForExit(5000)
        }
    } catch {
        Write-Note ('cannot stop xray: ' + $_.Exception.Message)
    }
}

function Complete-Stopped([string]$Why) {
    Write-Note $Why
    Stop-Engine
    Write-Status ([ordered]@{ state = 'stopped' })
    exit 0
}

try {
    $SessionDir = [System.IO.Path]::GetFullPath($SessionDir)
    $startPath = [System.IO.Path]::Combine($SessionDir, 'start.json')
    if (-not [System.IO.File]::Exists($startPath)) { throw 'start.json is missing' }
    if ((New-Object System.IO.FileInfo($startPath)).Length -gt 65536) { throw 'start.json is too large' }
    $request = [System.IO.File]::ReadAllText($startPath, $Utf8) | ConvertFrom-Json
    if ($null -eq $request -or $request -isnot [System.Management.Automation.PSCustomObject]) {
        throw 'start.json is not a JSON object'
    }
    $names = @($request.PSObject.Properties | ForEach-Object { $_.Name })
    foreach ($key in @('exe', 'config')) {
        if ($names -notcontains $key -or $request.$key -isnot [string] -or $request.$key.Length -eq 0) {
            throw ('start.json has no text "' + $key + '"')
        }
        if ($request.$key.IndexOf([char]0) -ge 0 -or -not [System.IO.Path]::IsPathRooted($request.$key)) {
            throw ('start.json "' + $key + '" is not an absolute path')
        }
    }
    $exe = [System.IO.Path]::GetFullPath($request.exe)
    $config = [System.IO.Path]::GetFullPath($request.config)

    # Only the engine of this protected folder is ever started with these rights.
    $ownEngine = [System.IO.Path]::GetFullPath([System.IO.Path]::Combine($PSScriptRoot, 'xray.exe'))
    if (-not [string]::Equals($exe, $ownEngine, [System.StringComparison]::OrdinalIgnoreCase)) {
        throw ('refusing to start ' + $exe + ': it is not the engine of this runtime (' + $ownEngine + ')')
    }
    if (-not [System.IO.File]::Exists($exe)) { throw ('xray.exe not found: ' + $exe) }
    # The engine runs with these rights on the client's copy of the configuration in this session
    # folder and on nothing else (a folder every process of the user may change is no place for it).
    $configFolder = [System.IO.Path]::GetDirectoryName($config)
    if (-not [string]::Equals($configFolder, $SessionDir.TrimEnd('\'), [System.StringComparison]::OrdinalIgnoreCase)) {
        throw ('refusing to run ' + $config + ': the configuration is not in the session folder')
    }
    if (-not [System.IO.File]::Exists($config)) { throw ('configuration file not found: ' + $config) }
    $configAttributes = [System.IO.File]::GetAttributes($config)
    if (($configAttributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0) {
        throw ('refusing to run ' + $config + ': the configuration is a link')
    }

    $startInfo = New-Object System.Diagnostics.ProcessStartInfo
    $startInfo.FileName = $exe
    $startInfo.Arguments = 'run -c ' + (ConvertTo-Argument $config)
    $startInfo.WorkingDirectory = $PSScriptRoot
    $startInfo.UseShellExecute = $false
    $startInfo.CreateNoWindow = $true
    $script:Engine = [System.Diagnostics.Process]::Start($startInfo)
    Write-Note ('xray started, pid ' + $script:Engine.Id)
} catch {
    Write-ErrorStatus ([string]$_.Exception.Message)
    exit 1
}

# Readiness: the engine stayed up for the settle time (bounded well inside 35 s).
$readyAt = [DateTime]::UtcNow.AddMilliseconds($SettleMs)
$endReported = $false
while ([DateTime]::UtcNow -lt $readyAt) {
    if (Test-SessionFile 'stop') { Complete-Stopped 'stop requested before xray was ready' }
    if ($Engine.HasExited) {
        Write-ErrorStatus ('xray exited during startup (exit ' + $Engine.ExitCode + ')')
        $endReported = $true
        break
    }
    Start-Sleep -Milliseconds 20
}
if (-not $endReported) {
    Write-Status ([ordered]@{ state = 'running'; pid = $Engine.Id })
}

# The session: until the stop file appears or the client's heartbeat ends.
while ($true) {
    if (Test-SessionFile 'stop') { Complete-Stopped 'stop requested' }
    if (Test-HeartbeatStale) { Complete-Stopped "the client's heartbeat stopped; stopping xray" }
    if (-not $endReported -and $Engine.HasExited) {
        $endReported = $true
        if ($Engine.ExitCode -eq 0) {
            Write-Note 'xray ended by itself'
            Write-Status ([ordered]@{ state = 'stopped' })
        } else {
            Write-ErrorStatus ('xray exited unexpectedly (exit ' + $Engine.ExitCode + ')')
        }
    }
    Start-Sleep -Milliseconds 200
}
