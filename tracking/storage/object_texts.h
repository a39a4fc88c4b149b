// The texts of one stored object whose fields are all one text field: the form of the
// objects a project adds for what its format lacks ("FP2DCov", "GapLinks"), which earlier
// readers skip.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/project/project_format.h"

class DataBaseIn;

// Restores the object `in` stands at and returns its `key` fields' texts in order, each
// at most `limit` bytes long (a damaged file's longer text is cut there); other fields are
// skipped as any unknown field is.
std::vector<std::string> ReadObjectTexts(DataBaseIn& in, const ProjectKey& key, size_t limit);
