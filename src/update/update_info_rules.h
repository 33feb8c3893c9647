// The decision rules of the update-info reply, element by element: which
// increment and which full package it offers.
#pragma once

#include "update/update_info_parser.h"

class TiXmlElement;

namespace zemora {

// Fills `parse` from the document's root element.
void ReadUpdateInfoRoot(const TiXmlElement& root, bool updateInfoGiven, UpdateInfoParse& parse);

}  // namespace zemora
