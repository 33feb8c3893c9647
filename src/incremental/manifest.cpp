/*
 * Turns the parsed setup.xml tree into a SetupManifest. ReadSetupManifest takes the new version
 * and channel from root/setup/info, the payload prefixes from setup/ReplacePath, the base version
 * from root/update/base and the file operations from update/files. It stops at the first element
 * or attribute that is missing. Every path that will be appended to a folder is checked to stay
 * inside it, and a package whose version equals its base is refused.
 */
#include "incremental/manifest.h"

#include <tinyxml.h>

#include "base/relative_path.h"
#include "base/text.h"
#include "log/log.h"

namespace zemora {

namespace {

const char* const kTodNames[] = {"tod1", "tod2", "tod3", "tod4"};

std::wstring AttributeText(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  // A missing attribute yields an empty string rather than failing the read.
  return value ? ThreadAnsiToWide(value) : std::wstring();
}

// Reads tod1..tod4 into "a.b.c.d"; on a missing one logs `missingFormat` with
// its name and returns false.
bool ReadVersion(const TiXmlElement* element, const char* missingFormat, std::wstring& version) {
  int parts[4];
  for (int i = 0; i < 4; ++i) {
    parts[i] = 0;  // text that does not start with a number reads as 0
    // Fails only when the attribute is absent.
    if (!element->Attribute(kTodNames[i], &parts[i])) {
      Log(Error, missingFormat, kTodNames[i]);
      return false;
    }
  }
  // For example, tod1..tod4 of 5, 0, 12 and 3 give 5.0.12.3.
  version = FormatWide(L"%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
  return true;
}

bool ReadReplacePaths(const TiXmlElement* setup, SetupManifest& manifest) {
  const TiXmlElement* replacePath = setup->FirstChildElement("ReplacePath");
  if (!replacePath) return false;
  const TiXmlElement* entry = replacePath->FirstChildElement();
  // A ReplacePath with no entries fails the manifest, whereas entries that name no destination are
  // only skipped.
  if (!entry) return false;
  for (; entry; entry = entry->NextSiblingElement()) {
    const char* destination = entry->Attribute("DstPathPre");
    if (!destination) continue;  // names no folder: nothing to map
    std::wstring* target = nullptr;
    // Any destination that contains $INSTDIR maps to the install prefix, while $TEMP must match
    // whole, ignoring case; a later matching entry overwrites an earlier one.
    if (std::string(destination).find("$INSTDIR") != std::string::npos) {
      target = &manifest.installSourcePrefix;
    } else if (EqualsIgnoreCase(std::string(destination), std::string("$TEMP"))) {
      target = &manifest.tempSourcePrefix;
    } else {
      continue;
    }
    const char* source = entry->Attribute("SrcPathPre");
    // A mapped destination without a source fails the whole manifest.
    if (!source) return false;
    *target = ThreadAnsiToWide(source);
  }
  return true;
}

bool ParseFileOpType(const std::string& word, FileOpType& type) {
  static const struct {
    const char* word;
    FileOpType type;
  } kWords[] = {{"update", FileOpType::Update},
                {"new", FileOpType::New},
                {"delete", FileOpType::Delete},
                {"move", FileOpType::Move}};
  for (const auto& entry : kWords) {
    if (EqualsIgnoreCase(word, std::string(entry.word))) {
      type = entry.type;
      return true;
    }
  }
  return false;
}

bool CheckContained(const std::wstring& path) {
  if (IsContainedRelativePath(path)) return true;
  Log(Error, "path outside its folder in setup.xml: %S", path.c_str());
  return false;
}

bool ReadFileOps(const TiXmlElement* files, std::vector<FileOp>& fileOps) {
  fileOps.clear();
  for (const TiXmlElement* entry = files->FirstChildElement(); entry;
       entry = entry->NextSiblingElement()) {
    const char* typeText = entry->Attribute("type");
    FileOp op;
    // Entries with no type or an unknown type are skipped, not refused, so the list holds only the
    // four known operations.
    if (!typeText || !ParseFileOpType(typeText, op.type)) continue;
    op.path = AttributeText(entry, "path");
    op.oldChecksum = AttributeText(entry, "old_checksum");
    op.newChecksum = AttributeText(entry, "new_checksum");
    op.oldPath = AttributeText(entry, "old_path");
    // Every path is appended to the base, output or payload folder; one that
    // climbs out would read or write outside them.
    if (!CheckContained(op.path)) return false;
    if (!op.oldPath.empty() && !CheckContained(op.oldPath)) return false;
    fileOps.push_back(op);
  }
  return true;
}

}  // namespace

bool ReadSetupManifest(const TiXmlElement* root, SetupManifest& manifest) {
  if (!root) {
    Log(Error, "no root element found int setup.xml");
    return false;
  }
  const TiXmlElement* setup = root->FirstChildElement("setup");
  if (!setup) {
    Log(Error, "no <setup> element found int setup.xml");
    return false;
  }
  const TiXmlElement* info = setup->FirstChildElement("info");
  if (!info) {
    Log(Error, "no <info> element found int setup.xml");
    return false;
  }
  if (!ReadVersion(info, "attribute %s not found in setup.xml", manifest.version)) return false;
  manifest.channel = AttributeText(info, "channel");

  if (!ReadReplacePaths(setup, manifest)) return false;
  // Only a present prefix is checked, because it too is appended to the work folder.
  if (!manifest.installSourcePrefix.empty() && !CheckContained(manifest.installSourcePrefix)) {
    return false;
  }

  // update is looked for under the root, not under setup.
  const TiXmlElement* update = root->FirstChildElement("update");
  if (!update) {
    Log(Error, "no <update> element found int setup.xml");
    return false;
  }
  const TiXmlElement* base = update->FirstChildElement("base");
  if (!base) {
    Log(Error, "no <base> element found int setup.xml");
    return false;
  }
  if (!ReadVersion(base, "attribute %s not found in base element", manifest.baseVersion)) {
    return false;
  }
  const TiXmlElement* files = update->FirstChildElement("files");
  if (!files) {
    Log(Error, "no <files> element found int setup.xml");
    return false;
  }
  // A path that leaves its folder fails the manifest, with fileOps holding the operations read up
  // to that point.
  if (!ReadFileOps(files, manifest.fileOps)) return false;
  // The new version would be assembled in, and moved over, the base's own folder.
  if (manifest.version == manifest.baseVersion) {
    Log(Error, "version %S is the base version in setup.xml", manifest.version.c_str());
    return false;
  }
  return true;
}

}  // namespace zemora
