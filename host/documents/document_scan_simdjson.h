#pragma once
// The one-pass scan of a check's document through simdjson (see
// document_scan.h for what it fills and when it answers).
#include <string>

#include "documents/document_scan.h"

bool scan_document_simdjson(const std::string& text, DocumentScan& scan);
