// Where this build put the programs the tests run, and where the sources are. The paths come
// from one small file compiled with them (BuildPaths.cpp); every other file of a test program is
// the same in every checkout, so a compiler cache filled by one checkout serves another.
#pragma once

#include <string>

namespace irdload::test {

/// The irdload-cli program of this build.
const std::string& CliProgram();
/// The root of the source tree.
const std::string& SourceDir();
/// Where a test leaves what a person should look at (the browser tests' screenshots).
const std::string& TestOutputDir();

}  // namespace irdload::test
