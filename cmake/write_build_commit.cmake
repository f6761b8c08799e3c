# Writes OUTPUT, a source file naming the commit SOURCE_DIR is at, at every build; the file is
# rewritten only when the commit (or whether the tree is modified) changed, so that an unchanged
# build compiles nothing again.
execute_process(COMMAND git describe --always --dirty WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT commit)
  set(commit "unknown commit")
endif()
set(text "// Written by the build (cmake/write_build_commit.cmake).\n#include \"cli/build_commit.h\"\n\nconst char* BuildCommit() { return \"${commit}\"; }\n")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
