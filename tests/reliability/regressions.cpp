// Fixed folders for the faults the random legs found, so that each stays
// fixed whatever seed a run draws. The keys are written out here, not
// taken from the model.
#include <sys/stat.h>

#include "legs.h"

namespace reliability {

namespace {

struct FixedCase {
  std::string What;
  Switch Sort;
  std::map<std::string, std::string> Keys;  // file name -> expected key
};

const std::vector<FixedCase> Cases = {
    // Under a UTF-8 locale the C library takes these for characters: the
    // first-character key took up to six bytes there, one byte under C.
    {"sequences that are no UTF-8 characters give a one-byte key in every locale",
     Switch::FirstChar,
     {{"\xF4\x90\x80\x80 above U+10FFFF", "\xF4"},
      {"\xF8\x88\x80\x80\x80 five bytes", "\xF8"},
      {"\xFC\x84\x80\x80\x80\x80 six bytes", "\xFC"},
      {"\xED\xA0\x80 surrogate", "\xED"},
      {"\xC0\xAF overlong", "\xC0"},
      {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80 four bytes", "\xF0\x9F\x98\x80"},
      {"\xE6\x97\xA5.jpg", "\xE6\x97\xA5"}}},
};

}  // namespace

void Regressions(Suite& suite) {
  for (const FixedCase& fixed : Cases) {
    for (const std::string& locale : Locales()) {
      std::string root = MakeScratchFolder("murv-regression");
      std::string base = root + "/folder";
      mkdir(base.c_str(), 0755);
      for (const auto& [name, key] : fixed.Keys) WriteFile(base + "/" + name, name);
      PassInput input;
      input.Sort = fixed.Sort;
      input.Mask = "*";
      input.FolderArgument = base;
      input.Folder = "folder";
      input.Listing = ListingOrder(base);
      input.Locale = locale;
      input.Key = [&](const std::string& name) { return fixed.Keys.at(name); };
      Launch launch;
      launch.Environment = RunEnvironment(locale, "UTC0");
      launch.Arguments = {base, "*", SwitchArgument(fixed.Sort)};
      std::vector<Step> steps;
      std::size_t lost = 0;
      std::string problems = RunAgainstModel(suite, root, input, launch, steps, lost);
      suite.Count("regression runs");
      if (!problems.empty())
        suite.Fail("regressions", fixed.What + ", locale " + locale + "\n" + problems);
      RemoveTree(root);
    }
  }
}

}  // namespace reliability
