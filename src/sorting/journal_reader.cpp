// Reads a journal back: its texts unescaped, its records gathered by file.
#include <unordered_map>

#include "sorting/journal.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The tab-separated fields of a line, unescaped; false when malformed.
bool SplitFields(std::string_view line, std::vector<std::string>& fields) {
  fields.clear();
  for (;;) {
    std::size_t tab = line.find('\t');
    fields.emplace_back();
    if (!UnescapeJournalText(line.substr(0, tab), fields.back())) return false;
    if (tab == std::string_view::npos) return true;
    line.remove_prefix(tab + 1);
  }
}

}  // namespace

bool UnescapeJournalText(std::string_view text, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      name += c;
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '\\': name += '\\'; break;
      case 't': name += '\t'; break;
      case 'n': name += '\n'; break;
      case 'x': {
        int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low < 0) return false;
        name += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

bool ParseJournal(std::string_view text, SortJournal& journal) {
  journal = SortJournal();
  std::vector<std::string> fields;
  // Where a move was tried under another name, the last name tried is where
  // the file went, if it went anywhere.
  std::unordered_map<std::string, std::size_t> moveOf;
  bool first = true;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
       text.remove_prefix(end + 1)) {
    std::string_view line = text.substr(0, end);
    if (first) {
      if (line != JournalMagic) return false;
      first = false;
      continue;
    }
    if (!SplitFields(line, fields)) continue;
    const std::string& kind = fields[0];
    if (kind == "undone" && fields.size() == 1)
      journal.Undone = true;
    else if (kind == "end" && fields.size() == 1)
      journal.Ended = true;
    else if (fields.size() == 2 && kind == "folder")
      journal.Folder = fields[1];
    else if (fields.size() == 2 && kind == "identity")
      journal.Identity = fields[1];
    else if (fields.size() == 2 && kind == "switch")
      journal.Switch = fields[1];
    else if (fields.size() == 2 && kind == "mask")
      journal.Mask = fields[1];
    else if (fields.size() == 2 && kind == "time")
      journal.Time = fields[1];
    else if (fields.size() == 2 && kind == "D")
      journal.Created.push_back(fields[1]);
    else if (fields.size() == 3 && kind == "M") {
      moveOf[fields[1] + '\0' + fields[2]] = journal.Moves.size();
      journal.Moves.push_back({fields[1], fields[2], fields[2]});
    } else if (fields.size() == 4 && kind == "K") {
      auto found = moveOf.find(fields[1] + '\0' + fields[2]);
      if (found != moveOf.end()) journal.Moves[found->second].NewName = fields[3];
    } else if (fields.size() == 3 && (kind == "F" || kind == "B")) {
      auto found = moveOf.find(fields[1] + '\0' + fields[2]);
      if (found == moveOf.end()) continue;
      JournalMove& move = journal.Moves[found->second];
      (kind == "F" ? move.Stayed : move.MovedBack) = true;
    }
  }
  return !first;
}
