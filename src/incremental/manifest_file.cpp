// The manifest file: read whole within bounds, then parsed where no text can
// overflow the stack.
#include <tinyxml.h>

#include <cstdio>
#include <memory>

#include "base/big_stack.h"
#include "base/long_path.h"
#include "base/markup_counts.h"
#include "base/text.h"
#include "incremental/manifest.h"
#include "log/log.h"

namespace zemora {

namespace {

// A release lists no more files than a reply may name (12,000), each one
// element of five attributes; anything larger is not a manifest of ours and
// could only cost memory, stack and time.
const long kLargestManifest = 8 * 1024 * 1024;
const size_t kMostTags = 32768;
const size_t kMostAttributes = 98304;

// The whole file, with four NULs after it: TinyXML can step a few bytes past
// a UTF-8 sequence cut by the end of its text. Opened by its wide name: the
// work folder may lie in a profile the ANSI code page cannot spell.
bool ReadManifestText(const std::wstring& path, std::string& text) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(ExtendedLengthPath(path).c_str(), L"rb"),
                                             &std::fclose);
  if (!file) return false;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  long size = std::ftell(file.get());
  if (size < 0 || size > kLargestManifest) {
    Log(Error, "setup.xml too large: %ld bytes", size);
    return false;
  }
  std::rewind(file.get());
  text.assign(static_cast<size_t>(size) + 4, '\0');
  return std::fread(&text[0], 1, static_cast<size_t>(size), file.get()) ==
         static_cast<size_t>(size);
}

struct ManifestParse {
  const std::string* text;
  const std::wstring* path;
  SetupManifest* manifest;
  bool ok;

  static void Run(void* self) {
    ManifestParse& parse = *static_cast<ManifestParse*>(self);
    TiXmlDocument document;
    document.Parse(parse.text->c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (document.Error()) {
      Log(Error, "cannot load xml file: %S", parse.path->c_str());
      return;
    }
    parse.ok = ReadSetupManifest(document.RootElement(), *parse.manifest);
  }
};

}  // namespace

bool ParseSetupManifest(SetupManifest& manifest, const std::wstring& path) {
  std::string text;
  if (!ReadManifestText(path, text)) {
    Log(Error, "cannot load xml file: %S", path.c_str());
    return false;
  }
  MarkupCounts counts = CountMarkup(text.data(), text.size());
  if (counts.tags > kMostTags || counts.attributes > kMostAttributes) {
    Log(Error, "setup.xml refused: %u tags, %u attributes", static_cast<unsigned>(counts.tags),
        static_cast<unsigned>(counts.attributes));
    return false;
  }
  ManifestParse parse{&text, &path, &manifest, false};
  BigStackResult ran = RunWithStack(ParseStackBytes(counts), &ManifestParse::Run, &parse);
  if (ran != kBigStackDone) {
    Log(Error, "cannot parse setup.xml: %s",
        ran == kBigStackNoMemory ? "out of memory" : "no thread for the parse");
    return false;
  }
  return parse.ok;
}

}  // namespace zemora
