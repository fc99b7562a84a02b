/*
 * Each getter below returns a static string, built once on its first call from the path macro
 * given to this file at compile time, so every call returns the same reference.
 */
#include "WinePaths.h"

namespace irdload::test {

// The static sits inside the function, so no getter depends on the start-up order of other files'
// globals.
#define IRDLOAD_PATH(name, value)          \
  const std::string& name() {              \
    static const std::string path = value; \
    return path;                           \
  }

IRDLOAD_PATH(WineProgramPath, IRDLOAD_WINE)
IRDLOAD_PATH(WinePrefix, IRDLOAD_WINEPREFIX)
IRDLOAD_PATH(WineDisplayFile, IRDLOAD_WINE_DISPLAY_FILE)
IRDLOAD_PATH(WindowsCli, IRDLOAD_WINDOWS_CLI)
IRDLOAD_PATH(WindowsSetup, IRDLOAD_WINDOWS_SETUP)
IRDLOAD_PATH(WindowsDialog, IRDLOAD_WINDOWS_DIALOG)
IRDLOAD_PATH(WindowsDialogAsWindows, IRDLOAD_WINDOWS_DIALOG_AS_WINDOWS)
IRDLOAD_PATH(DialogDriver, IRDLOAD_DIALOG_DRIVER)
IRDLOAD_PATH(Win32Check, IRDLOAD_WIN32_CHECK)

#undef IRDLOAD_PATH

}  // namespace irdload::test
