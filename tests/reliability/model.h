// An independent model of one sorting pass: the keys, the listing, and
// what each move does to a folder tree, so that a run can be compared
// with its prediction byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace reliability {

/// Why a file stays when a symbolic link stands at its key's name.
inline const std::string TakenByLink = "the subfolder's name is taken by a symbolic link";
/// Why a file stays when a file stands at its key's name.
inline const std::string TakenByFile = "the subfolder's name is taken by a file";

/// The three sort switches.
enum class Switch { FirstChar, Extension, Date };

/// All three, in the order the legs try them.
inline const std::vector<Switch> AllSwitches = {Switch::FirstChar, Switch::Extension, Switch::Date};

/// The switch as typed: "-a", "-t" or "-d".
std::string SwitchArgument(Switch sortSwitch);

/// The heading line of a pass, without its line end.
std::string HeadingLine(Switch sortSwitch, const std::string& mask);

/// Makes `zone` the time zone of this process, as the runs get it.
void UseTimeZone(const std::string& zone);

/// The first character of a name: a whole valid UTF-8 sequence (RFC 3629),
/// else one byte.
std::string FirstCharacterOf(const std::string& name);

/// The system's text for an error number in `locale`'s language.
std::string ErrorText(int error, const std::string& locale);

/// The text after the last dot of a name, or "noExt" when there is none.
std::string ExtensionOf(const std::string& name);

/// The creation second of an entry (birth time, else modification time),
/// links not followed; nothing when it cannot be read.
std::optional<std::int64_t> CreationSecond(const std::string& path);

/// True when the local day of `second` can be a date key: the program
/// packs dates in the two-second form that spans the years 1980 to 2107.
bool DateUsable(std::int64_t second);

/// The key of a file without a usable creation date; no name holds a NUL.
inline const std::string NoUsableDate{"\0no usable date", 16};

/// The local day of `second` in `locale`'s date format, "/" turned into ".".
std::string DateFolderOf(std::int64_t second, const std::string& locale);

/// The key of the entry `name` of folder `folder` under `sortSwitch`;
/// NoUsableDate for a date that cannot be a key.
std::string KeyOf(Switch sortSwitch, const std::string& folder, const std::string& name,
                  const std::string& locale);

/// True when the program's listing takes `name` under `mask` in `locale`.
bool MaskMatches(const std::string& mask, const std::string& name, const std::string& locale);

/// One file handled by a pass.
struct Step {
  std::string Name;
  std::string Source;  // tree path of the entry
  std::string Key;
  std::string CreatedFolder;  // tree path of the folder made for it, or empty
  std::string Target;         // tree path it moved to, or empty when it stayed
  std::string Reason;         // why it stayed, as the program says it
  bool NoDate = false;        // the date key failed here: the pass ends
};

/// What a pass is given.
struct PassInput {
  Switch Sort = Switch::FirstChar;
  std::string Mask;
  std::string FolderArgument;        // as typed, for the report lines
  std::string Folder;                // the sorted folder as a tree path
  std::vector<std::string> Listing;  // the folder's names when the pass starts
  std::function<std::string(const std::string&)> Key;
  std::string Locale = "C";
  bool PermissionsApply = false;  // false when the run has root's rights
  std::string Root;               // the tree's root on disk, for absolute links
};

/// The line on standard error that says why a pass lists nothing (a mask
/// with "/", a folder that cannot be read), line end included; empty when
/// the pass lists the folder.
std::string ListingNotice(const Tree& before, const PassInput& input);

/// The files a complete pass handles, in order, with what happens to each.
std::vector<Step> PredictPass(const Tree& before, const PassInput& input);

/// `before` with the first `count` steps done.
Tree ApplySteps(Tree before, const std::vector<Step>& steps, std::size_t count);

/// The report line of a step, line end included.
std::string ReportLine(const PassInput& input, const Step& step);

/// The folder as the program shows it: as typed, without the "/" that end it.
std::string ShownFolder(const PassInput& input);

/// The "not moved" lines of the steps among the first `count` that stayed,
/// and the line naming a file without a usable date.
std::string NotMovedLines(const std::vector<Step>& steps, std::size_t count);

/// True when the pass ends at a file without a usable date (the last step).
bool EndsInDateFailure(const std::vector<Step>& steps);

/// The last line on standard error of a pass in which files stayed; empty
/// when none stayed or the pass ends at a file without a usable date.
std::string StayedCountLine(const std::vector<Step>& steps);

/// Standard output of a complete pass (to the failure of a date pass).
std::string CompleteOutput(const PassInput& input, const std::vector<Step>& steps);

/// Standard error of a complete pass, without the failure report that
/// follows when EndsInDateFailure.
std::string CompleteError(const Tree& before, const PassInput& input,
                          const std::vector<Step>& steps);

/// A point where the program writes its buffered standard output out.
struct FlushPoint {
  std::size_t StepsDone = 0;      // steps whose move was attempted before it
  bool NextFolderMade = false;    // the next step's folder exists already
  std::size_t NotMovedShown = 0;  // steps whose "not moved" line came before it
  std::size_t BytesBefore = 0;    // bytes of standard output written before it
  std::size_t Bytes = 0;          // bytes this write-out carries
};

/// Every write-out of a pass whose standard output is a file or a pipe, in
/// order; the first run of the program that fails at one of them stops there.
std::vector<FlushPoint> FlushPoints(const PassInput& input, const std::vector<Step>& steps);

}  // namespace reliability
