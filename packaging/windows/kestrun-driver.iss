; The Windows installer of KESTRUN Driver (Inno Setup 6.3 or later).
;
;   iscc /DBuildDir=<CMake build folder> /DPayloadDir=<cmake --install prefix> [/DOutputDir=<folder>] kestrun-driver.iss
;
; The build folder gives the version, the build number and the icon (build-info.iss and the .ico
; written there by packaging/CMakeLists.txt); the payload is everything `cmake --install` put in the
; prefix: the program in bin\ beside the Qt libraries and the MSVC runtime DLLs, Qt's plugins in
; plugins\, its QML modules in qml\ and its translations in translations\.
;
; The application's own update downloads this installer and starts it with
;   /VERYSILENT /SUPPRESSMSGBOXES /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS
; so the installer closes the running copy through the Restart Manager, replaces the files and
; starts the program again (it registers itself for that restart). There is deliberately no
; AppMutex: its "close the program first" question would cancel a silent update.

#if VER < EncodeVer(6, 3, 0)
  #error Inno Setup 6.3 or later is needed (x64compatible)
#endif
#ifndef BuildDir
  #error Pass the CMake build folder: /DBuildDir=...
#endif
#ifndef PayloadDir
  #error Pass the folder cmake --install filled: /DPayloadDir=...
#endif
#ifndef OutputDir
  #define OutputDir AddBackslash(BuildDir) + "installer"
#endif

#include AddBackslash(BuildDir) + "packaging\build-info.iss"

#define AppName "KESTRUN Driver"
#define AppExe "bin\kestrun-driver.exe"

[Setup]
; Fixed for good: Windows knows an installed copy by it, so every version updates the same one.
AppId={{3F6A2E41-8C5B-4D1E-9A77-2B0C6D5E8F13}
AppName={#AppName}
AppVersion={#AppVersion}
AppVerName={#AppName} {#AppVersion}
AppPublisher=KESTRUN
VersionInfoVersion={#AppVersion}.{#AppBuildNumber}
VersionInfoProductName={#AppName}
VersionInfoProductVersion={#AppVersion}
VersionInfoDescription={#AppName} Setup
; For the current user, without administrator rights. Only an administrator's explicit /ALLUSERS
; on the command line installs for all users: offered in a dialog, that choice would make every
; later silent update ask for elevation.
PrivilegesRequired=lowest
PrivilegesRequiredOverridesAllowed=commandline
DefaultDirName={autopf}\{#AppName}
DisableProgramGroupPage=yes
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
CloseApplications=yes
RestartApplications=yes
SetupIconFile={#BuildDir}\packaging\icons\kestrun-driver.ico
UninstallDisplayIcon={app}\{#AppExe}
UninstallDisplayName={#AppName}
; The name the application's update saves a downloaded installer under.
OutputDir={#OutputDir}
OutputBaseFilename=KESTRUN_Driver_{#AppVersion}_Setup
Compression=lzma2
SolidCompression=yes
WizardStyle=modern

[Languages]
; Inno Setup ships no Uzbek translation; the application itself speaks Russian.
Name: "russian"; MessagesFile: "compiler:Languages\Russian.isl"

[Tasks]
Name: "desktopicon"; Description: "{cm:CreateDesktopIcon}"; GroupDescription: "{cm:AdditionalIcons}"; Flags: unchecked

[InstallDelete]
; Gathered anew from the Qt the release was built with: an update must not leave plugins or QML
; modules of an older Qt behind, where Qt would still find and load them.
Type: filesandordirs; Name: "{app}\plugins"
Type: filesandordirs; Name: "{app}\qml"
Type: filesandordirs; Name: "{app}\translations"

[Files]
; The MSVC runtime DLLs come in bin\; Microsoft's redistributable installer, which Qt's deployment
; step may put in the payload, would need administrator rights to run, so it is left out.
Source: "{#PayloadDir}\*"; DestDir: "{app}"; Excludes: "vc_redist*.exe"; Flags: ignoreversion recursesubdirs createallsubdirs

[Icons]
Name: "{autoprograms}\{#AppName}"; Filename: "{app}\{#AppExe}"
Name: "{autodesktop}\{#AppName}"; Filename: "{app}\{#AppExe}"; Tasks: desktopicon

[Run]
; Not in a silent installation: there the Restart Manager starts the program it closed.
Filename: "{app}\{#AppExe}"; Description: "{cm:LaunchProgram,{#AppName}}"; Flags: nowait postinstall skipifsilent

[Code]
const
  ProfileFile = 'driver_profile.json';
  FirstLaunchMarkerFile = 'first_launch_reported.json';
  OfflineCopyFile = 'live_cargoes_cache.json';
  // Files are written whole to a twin with this ending, then renamed over the original.
  TwinSuffix = '.tmp';

function WithoutTrailingBackslashes(Path: String): String;
begin
  Result := Path;
  while (Length(Result) > 3) and (Result[Length(Result)] = '\') do
    Delete(Result, Length(Result), 1);
end;

// The folder the application keeps the feed's offline copy in: the parent of the user's
// temporary folder (found as Windows finds it: TMP, then TEMP, then the user's profile), then
// "files". The application writes there whatever APPDATA holds.
function FallbackFolder: String;
var
  Temp: String;
begin
  Temp := GetEnv('TMP');
  if Temp = '' then
    Temp := GetEnv('TEMP');
  if Temp = '' then
    Temp := GetEnv('USERPROFILE');
  Result := AddBackslash(ExtractFileDir(WithoutTrailingBackslashes(Temp))) + 'files\';
end;

// The folder of the driver's profile: APPDATA joined with "KESTRUN Driver", as the application
// joins them, or the fallback folder when APPDATA is empty.
function ProfileFolder: String;
begin
  if GetEnv('APPDATA') <> '' then
    Result := GetEnv('APPDATA') + '\KESTRUN Driver\'
  else
    Result := FallbackFolder;
end;

procedure DeleteWithTwin(Path: String);
begin
  Log('Removing ' + Path + ' and its twin');
  DeleteFile(Path);
  DeleteFile(Path + TwinSuffix);
end;

procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Folder: String;
begin
  if CurUninstallStep <> usPostUninstall then
    exit;
  // The offline copy of the feed is only a cache: it goes, and nothing else of that shared folder.
  DeleteWithTwin(FallbackFolder + OfflineCopyFile);

  // The profile stays unless the user says otherwise; a silent uninstallation keeps it.
  Folder := ProfileFolder;
  if not (FileExists(Folder + ProfileFile) or FileExists(Folder + FirstLaunchMarkerFile)) then
    exit;
  if SuppressibleMsgBox('Удалить также профиль водителя, сохранённый на этом компьютере?' + #13#10 + #13#10 +
       Folder + #13#10 + #13#10 +
       'Нажмите «Нет», чтобы сохранить профиль для следующей установки.',
       mbConfirmation, MB_YESNO or MB_DEFBUTTON2, IDNO) <> IDYES then
    exit;
  DeleteWithTwin(Folder + ProfileFile);
  DeleteWithTwin(Folder + FirstLaunchMarkerFile);
  // The application's own folder goes too once it is empty; the fallback folder is shared.
  if GetEnv('APPDATA') <> '' then
    RemoveDir(Folder);
end;
