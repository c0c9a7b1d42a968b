#include "app/send/SendBoard.h"

#include "app/core/Startup.h"
#include "app/send/SendState.h"
#include "areas/AreaList.h"
#include "areas/AreaLookup.h"
#include "common/ExitCodes.h"
#include "files/Config.h"
#include "files/FileLayer.h"
#include "files/UserFile.h"
#include "msgbase/AreaFiles.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/ProcessEnv.h"

namespace {

// A directory as one spelling, ending in '/'.
std::string CanonicalDirectory(const std::string& name) {
  std::string dir = platform::CanonicalPath(name);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir == "/" ? dir : dir + "/";
}

// Where CONFIG.SL2 was looked for, and why it was not found there: a directory without
// one, or a name that is no directory at all.
std::string NoBoardLine(const SendOptions& o) {
  if (!o.Board.empty()) {
    const std::string why = platform::NoDirectoryText(o.Board);
    if (!why.empty()) return "board not found: '" + o.Board + "' " + why;
    return "board not found: no CONFIG.SL2 in '" + o.Board + "'";
  }
  std::optional<std::string> slbbs = platform::GetEnv("SLBBS");
  if (!slbbs || slbbs->empty()) return "board not found: no CONFIG.SL2 in the current directory, and SLBBS is not set";
  const std::string why = platform::NoDirectoryText(*slbbs);
  if (!why.empty())
    return "board not found: no CONFIG.SL2 in the current directory, and SLBBS ('" + *slbbs + "') " + why;
  return "board not found: no CONFIG.SL2 in the current directory or in SLBBS ('" + *slbbs + "')";
}

// A path that does not fit its field is refused, not cut: a cut one can name another
// board's directory.
void ConfigTooLong(SendState& st) {
  if (ConfigRefusal == ConfigPathRefusal::Slbbs)
    SendFail(st, ExitNoInput,
             "board not found: SLBBS ('" + platform::GetEnv("SLBBS").value_or("") + "') is longer than the " +
                 std::to_string(SlbbsMax) + " characters a board directory may have; it is not cut");
  if (ConfigRefusal == ConfigPathRefusal::DataPath)
    SendFail(st, ExitNoInput,
             "the board's configuration '" + platform::AbsolutePath(ConfigDirectory + "CONFIG.SL2") +
                 "' names a data path longer than the " + std::to_string(DataPathMax) +
                 " characters its field holds; it is not cut");
}

// A real run opens the board's files for writing, which a user who may only read them is
// refused: an "access denied" says so when the file can be read.
std::string WithWriteHint(const std::string& name, std::string why) {
  if (!DataFilesWritable || why != platform::ErrorText(platform::kErrAccessDenied)) return why;
  platform::FileHandle h = platform::kNoHandle;
  if (platform::Fs().Open(name, false, &h) != platform::kErrNone) return why;
  platform::Fs().Close(h);
  return why + " (a real run opens it for writing)";
}

// Why a board file's open failed, in words.
std::string BoardFileFailure(const SharedFile& f) { return WithWriteHint(f.File.Name, SharedOpenFailureText(f)); }

// Something stands at CONFIG.SL2 but could not be opened (a board the user may not write,
// for a real run; a directory; a loop of links): which file and why, rather than "board
// not found", which is for a name with nothing there.
void ConfigNotOpened(SendState& st) {
  const std::string name = ConfigDirectory + "CONFIG.SL2";
  const std::string line = "cannot open the board's configuration '" + platform::AbsolutePath(name) + "': ";
  platform::FoundFile found;
  if (const int code = platform::Fs().Find(name, &found); code != platform::kErrNone) {
    // The search sees plain files only.
    const std::string why = platform::NotAPlainFileText(name);
    if (!why.empty()) SendFail(st, ExitNoInput, line + why);
    // A directory that may not be searched.
    if (code == platform::kErrAccessDenied) SendFail(st, ExitNoPermission, line + platform::ErrorText(code));
    return;
  }
  platform::FileHandle h = platform::kNoHandle;
  const int code = platform::Fs().Open(name, DataFilesWritable, &h);
  if (code == platform::kErrNone) {
    platform::Fs().Close(h);
    return;
  }
  SendFail(st, OpenFailureExitCode(name, code), line + WithWriteHint(name, platform::OpenErrorText(name, code)));
}

// The directory of the MAIL area's files as the run found them, and a warning when it
// lies outside the board directory given with --board: a copied board still names the
// original's directories, and its letters would go there.
void NoteMailArea(SendState& st) {
  std::string dir = platform::AbsolutePath(TheArea.HeaderFile.File.Name);
  dir.resize(dir.rfind('/') + 1);
  st.MailDir = dir;
  st.Start.MailArea = JournalFileText(CanonicalDirectory(dir));
  const std::string& board = st.Options.Board;
  if (!board.empty() && !platform::PathIsWithin(dir, board))
    SendWarn(st, "the MAIL area's directory '" + dir + "' lies outside the board directory '" +
                     platform::AbsolutePath(board) + "' (a copied board still names the original's directories)");
}

// ALIAS.SL2 is optional: none at all is no news. One that is there but cannot be used
// leaves letters to aliases to the user file's names alone, so the run says why.
void WarnAliasFile(SendState& st) {
  const uint16_t code = AliasFile.OpenError;
  if (code == platform::kErrNone || code == platform::kErrFileNotFound || code == platform::kErrPathNotFound) return;
  const std::string path = platform::AbsolutePath(AliasFile.File.Name);
  const std::string why = BoardFileFailure(AliasFile);
  if (AliasFileDamaged)
    st.Rep.Line("warning: the alias file '" + path + "' is damaged (" + why + "): aliases are not looked up");
  else
    st.Rep.Line("warning: cannot open the alias file '" + path + "': " + why + "; aliases are not looked up");
}

// An area index that cannot be written costs every later start its rebuild (and its
// "Please wait"), on every node: worth a line, not a refusal.
void WarnAreaIndex(SendState& st) {
  const int code = AreaListOf(AreaListMessages)->IndexSaveError;
  if (code == platform::kErrNone) return;
  const std::string name = Config.DataPath() + AreaIndexFileName(AreaListMessages);
  SendWarn(st, "cannot write the area index '" + platform::AbsolutePath(name) + "': " + platform::OpenErrorText(name, code) +
                   "; it is rebuilt at every start until it can be written");
}

// A run as root on a board that belongs to another user changes files that user's nodes
// must go on writing; the files it creates are given to their neighbours' owner, but the
// sysop is told to run it as that user.
void WarnRootOnAnotherUsersBoard(SendState& st) {
  if (!platform::ProcessIsRoot()) return;
  for (const std::string& name : {ConfigDirectory + "CONFIG.SL2", Config.DataPath() + "USER.SL2",
                                  Config.DataPath() + AreaListFileName(AreaListMessages)}) {
    uint32_t owner = 0;
    if (!platform::FileOwner(name, &owner) || owner == 0) continue;
    SendWarn(st, "running as root on a board whose files belong to user '" + platform::UserNameOf(owner) + "' ('" +
                     platform::AbsolutePath(name) + "'): run letterdrop-send as that user");
    return;
  }
}

}  // namespace

// The loads of the interactive start-up, each failure one line. A dry run opens every
// file for reading only and writes nothing, not even a rebuilt area index.
void LoadBoard(SendState& st) {
  const SendOptions& o = st.Options;
  if (!o.Board.empty()) ConfigDirectory = o.Board;
  if (!LoadConfig()) {
    LastFileError = 0;  // reported here, not again by the exit report
    ConfigTooLong(st);
    ConfigNotOpened(st);
    SendFail(st, ExitNoInput, NoBoardLine(o));
  }
  st.Start.Config = JournalFileText(platform::CanonicalPath(ConfigDirectory + "CONFIG.SL2"));
  st.Start.Board = JournalFileText(CanonicalDirectory(ConfigDirectory.empty() ? "." : ConfigDirectory));
  WarnRootOnAnotherUsersBoard(st);
  // A scripted run can always meet another one, or letterdrop, on the same board, so it
  // takes the region locks whatever NodeCount says.
  MultiNode = true;
  // Each board file keeps why its own open failed: a later read of another file (the area
  // lookup after a failed MAIL open) must not stand in for the cause.
  auto boardFail = [&st](const std::string& what, const SharedFile& f) {
    const std::string line =
        "cannot open " + what + " '" + platform::AbsolutePath(f.File.Name) + "': " + BoardFileFailure(f);
    LastFileError = 0;
    CloseBoardFiles();
    // A file shorter than its header, or of another layout, is bad data; 100 says either.
    const int code =
        f.OpenError == platform::kErrReadPastEnd ? ExitBadData : OpenFailureExitCode(f.File.Name, f.OpenError);
    SendFail(st, code, line);
  };
  if (!OpenUserFiles()) boardFail("the user file", UserFile);
  WarnAliasFile(st);
  if (!AreaListOpen(AreaListMessages)) boardFail("the area list", AreaListOf(AreaListMessages)->ListFile);
  st.Rep.FlushConsole();
  WarnAreaIndex(st);
  if (!OpenArea("MAIL", SelectAllFiles)) {
    if (AreaPathTooLong) {
      CloseBoardFiles();
      SendFail(st, ExitNoInput,
               "cannot open the MAIL message area: its path in the area list '" +
                   platform::AbsolutePath(Config.DataPath() + AreaListFileName(AreaListMessages)) +
                   "' is longer than the " + std::to_string(SubboardRecord::MessagePathMax) +
                   " characters its field holds; it is not cut");
    }
    if (!AreaFind(AreaListMessages, "MAIL")) {
      CloseBoardFiles();
      SendFail(st, ExitNoInput,
               "cannot open the MAIL message area: the area list '" +
                   platform::AbsolutePath(Config.DataPath() + AreaListFileName(AreaListMessages)) + "' has no area MAIL");
    }
    // After the first file that failed, the others are named but not opened.
    for (SharedFile* f : {&TheArea.HeaderFile, &TheArea.TextFile, &TheArea.MemberFile})
      if (!f->IsOpen) boardFail("the MAIL message area's file", *f);
  }
  NoteMailArea(st);
  // A board without the optional ALIAS.SL2 leaves the code of that open behind; it is
  // no error of this run.
  LastFileError = 0;
}
