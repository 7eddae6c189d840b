#pragma once
// Finds where a member's value stands in a JSON text, so that it can be
// passed on exactly as written, byte for byte.
#include <string>
#include <utility>
#include <vector>

// The members of the object at the start of text (after blanks): each
// decoded name with its value's text exactly as it stands. False when the
// text is not an object that this scanner can follow.
bool object_member_texts(const std::string& text, std::vector<std::pair<std::string, std::string>>& members);
