// Where wine, its prefix and the Windows build are: from one small file compiled with them
// (WinePaths.cpp), so that the tests' other files are the same in every checkout.
#pragma once

#include <string>

namespace irdload::test {

const std::string& WineProgramPath();         ///< wine
const std::string& WinePrefix();              ///< the run's prefix, made anew by every run
const std::string& WineDisplayFile();         ///< holds the number of the run's X display
const std::string& WindowsCli();              ///< irdload-cli.exe
const std::string& WindowsSetup();            ///< the installer
const std::string& WindowsDialog();           ///< irdload.exe
const std::string& WindowsDialogAsWindows();  ///< irdload.exe as Windows names it (Z:...)
const std::string& DialogDriver();            ///< the program that drives the dialog's controls
const std::string& Win32Check();              ///< the Win32 port layer's check program

}  // namespace irdload::test
