// The commit the program was built from ("ff82c88", "ff82c88-dirty"), taken at every build so
// that --version in a bug report names the build, not the commit the tree was configured at.
#pragma once

const char* BuildCommit();
