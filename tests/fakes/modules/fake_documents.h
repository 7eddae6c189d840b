#pragma once
// The document of the fake GPU check, written by hand rather than by json-c:
// its blanks, escapes and number form would all change if a host parsed and
// printed it again, so a dependent check sees whether it got the bytes as
// they were. Its nodes carry verbosity levels 1 and 2.
#define FAKE_GPU_GROUP_TEXT                                                                         \
    "{ \"RetVal\" : \"INFO\",\n"                                                                    \
    " \"Value\": {\"Sl\\/ash \\u00e9\": {\"Message\":\"a } and \\\" quote\", \"RetVal\":\"INFO\","  \
    "\"Value\":1.50},\n"                                                                            \
    "  \"Hidden detail\": {\"Verbosity\": 1, \"RetVal\": \"WARNING\", \"Value\": \"level one\"},\n" \
    "  \"Deep detail\": {\"Verbosity\": 2, \"RetVal\": \"INFO\", \"Value\": \"level [two]\"}}}"

#define FAKE_GPU_DOCUMENT "{\n  \"Value\" :{\"GPU\":  " FAKE_GPU_GROUP_TEXT "  }\n}"
