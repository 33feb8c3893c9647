// The guarded parse: hostile sizes are refused before TinyXML sees them, and
// the parse gets the stack its depth needs.
#include "update/update_info_parser.h"

#include <tinyxml.h>
#include <windows.h>

#include <utility>

#include "base/big_stack.h"
#include "base/markup_counts.h"
#include "log/log.h"
#include "shared/global_api.h"
#include "update/update_info_rules.h"

namespace zemora {

namespace {

// Replies are a few levels deep; far deeper ones are hostile.
const size_t kNestingLimit = 256;
// A reply listing 12,000 installed files, each an element with two
// attributes, stays below both; more could only cost memory and time
// (TinyXML checks each attribute against the others of its element).
const size_t kMostTags = 24576;
const size_t kMostAttributes = 24576;

// The parse runs with the stack the deepest nesting the counts allow needs
// (on a thread of its own when the caller's has not that much left); the
// document is freed there too.
struct ParseJob {
  const std::string* text;
  bool updateInfoGiven;
  UpdateInfoParse parse;

  static void Run(void* self) { static_cast<ParseJob*>(self)->Parse(); }

  void Parse() {
    // TinyXML can step a few bytes past the end of a cut UTF-8 sequence;
    // let it find more terminators there.
    std::string padded;
    padded.reserve(text->size() + 4);
    padded.append(*text).append(4, '\0');
    TiXmlDocument document;
    document.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    const TiXmlElement* root = document.RootElement();
    if (root && ElementDepth(document) > kNestingLimit) {
      Log(Error, "update info nested deeper than %d levels", static_cast<int>(kNestingLimit));
      root = nullptr;
    }
    if (!root) {
      Log(Error, "no root element found in update info");
      return;
    }
    ReadUpdateInfoRoot(*root, updateInfoGiven, parse);
  }
};

}  // namespace

UpdateInfoParse ParseUpdateInfoText(const std::string& text, bool updateInfoGiven) {
  MarkupCounts counts = CountMarkup(text.data(), text.size());
  if (text.size() > kHttpLargestBody || counts.tags > kMostTags ||
      counts.attributes > kMostAttributes) {
    Log(Error, "update info refused: %u bytes, %u tags, %u attributes",
        static_cast<unsigned>(text.size()), static_cast<unsigned>(counts.tags),
        static_cast<unsigned>(counts.attributes));
    Log(Error, "no root element found in update info");
    return UpdateInfoParse();
  }
  ParseJob job{&text, updateInfoGiven, UpdateInfoParse()};
  BigStackResult ran = RunWithStack(ParseStackBytes(counts), &ParseJob::Run, &job);
  if (ran != kBigStackDone) {
    if (ran == kBigStackNoMemory) {
      Log(Error, "out of memory while parsing update info");
    } else {
      Log(Error, "cannot start the update info parse: %d", static_cast<int>(GetLastError()));
    }
    // Nothing half read may count as offered.
    return UpdateInfoParse();
  }
  return std::move(job.parse);
}

}  // namespace zemora
