/*
 * Turns the path macros this file is compiled with into strings built on first call and kept for
 * the program's life.
 */
#include "support/BuildPaths.h"

namespace irdload::test {

const std::string& CliProgram() {
  static const std::string path = IRDLOAD_CLI;
  return path;
}

const std::string& SourceDir() {
  static const std::string path = IRDLOAD_SOURCE_DIR;
  return path;
}

const std::string& TestOutputDir() {
  static const std::string path = IRDLOAD_TEST_OUTPUT;
  return path;
}

}  // namespace irdload::test
