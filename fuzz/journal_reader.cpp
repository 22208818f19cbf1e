// ParseJournal over any text: whatever it takes is a journal an undo can
// act on safely, and a journal cut short by a crash stays readable.
#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "fuzz_support.h"
#include "sorting/journal.h"

namespace {

bool IsVersion1MoveKey(const std::string& key) { return key.empty() || key == "."; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  SortJournal journal;
  JournalProblem problem;
  bool good = ParseJournal(text, journal, &problem);
  if (!good) {
    Check(problem.Line >= 1 && !problem.What.empty(), "a refusal names its line and its fault");
    return 0;
  }
  bool version1 =
      text.substr(0, JournalMagicVersion1.size() + 1) == std::string(JournalMagicVersion1) + "\n";
  Check(journal.Size <= size && (journal.Size == 0 || text[journal.Size - 1] == '\n'),
        "the whole lines end at a line end");
  for (const std::string& key : journal.Created) Check(IsOneName(key), "a subfolder is one name");
  for (const auto& [key, id] : journal.CreatedIds)
    Check(IsOneName(key) && (id.Parts & EntryIdentity::Place) != 0,
          "a created subfolder's identity is recorded whole");
  std::unordered_set<std::string> names;
  for (const JournalMove& move : journal.Moves) {
    const std::string& key = KeyOf(journal, move);
    Check(IsOneName(key) || (version1 && IsVersion1MoveKey(key)), "a move goes into one subfolder");
    Check(IsOneName(NameOf(journal, move)) && IsOneName(NewNameOf(journal, move)),
          "a moved file's names are one name");
    Check(names.insert(std::string(NameOf(journal, move))).second, "each file moves once");
  }
  // The undo reads the identities of its moves again a part at a time:
  // every part of a journal that reads is read again whole.
  const JournalSource source = TextSource(text);
  Check(journal.Marks.size() == (journal.Moves.size() + MovesPerMark - 1) / MovesPerMark,
        "a mark for each part of the moves");
  std::vector<EntryIdentity> identities;
  std::string reason;
  for (std::size_t mark = 0; mark < journal.Marks.size(); ++mark)
    Check(ReadMoveIdentities(source, journal, mark, identities, reason),
          "every part of the moves is read again");
  // A crash may cut the journal at any byte after its header: the part
  // before still reads, as every rule looks back, never ahead.
  std::size_t header = 0;
  for (int lines = version1 ? 6 : 7; lines > 0 && header < size; --lines)
    header = text.find('\n', header) + 1;
  for (std::size_t cut = header; cut < size; ++cut) {
    SortJournal part;
    Check(ParseJournal(text.substr(0, cut), part), "a journal cut short still reads");
    Check(part.Moves.size() <= journal.Moves.size(), "a cut journal holds no more moves");
  }
  return 0;
}
