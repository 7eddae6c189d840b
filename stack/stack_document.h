#pragma once
// The stack check's document: the sentence that explains, then one group
// per layer from the PCI bus up.
#include <string>

// The group node "STACK" of this machine, as compact JSON text.
std::string stack_group_text();

// The whole document, pretty-printed, around a STACK group node given as
// JSON text (this machine's, or one kept in a capture).
std::string stack_document_around(const std::string& group);
