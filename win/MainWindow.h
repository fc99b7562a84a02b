// The main dialog on the Win32 windowing calls, built from template 102: port list, file
// choice, start and stop, and the status fields, progress bar and elapsed clock that the engine
// writes. What it does as the engine's host is dialog/DialogHost's, for this dialog and the Qt one
// alike; here are its controls, its boxes, the file dialog and the window message that brings the
// worker's calls to the dialog's thread.
#pragma once

#include <windows.h>
// The engine's host names its question MessageBox, which windows.h makes a macro.
#undef MessageBox

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dialog/DialogHost.h"
#include "sim/InMemoryIrd.h"
#include "win/PortBox.h"

namespace irdload::win {

class MainWindow final : public DialogHost {
 public:
  /// The message that tells the dialog the worker's calls are waiting.
  static constexpr UINT kCallsMessage = WM_APP + 1;
  static constexpr UINT_PTR kElapsedTimerId = 2313;
  static constexpr UINT kElapsedTickMs = 1000;
  /// How long an ending waits for a download that is finishing before it asks.
  static constexpr std::chrono::milliseconds kEndingGrace{200};

  MainWindow();
  /// Ends the engine's worker before anything it calls into goes away.
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  /// Runs the dialog modally; returns when it has ended.
  void Run();

 protected:
  // DialogHost's controls and boxes.
  FieldWriter& Controls() override;
  /// A system message box; a port's open failure is shown as the detail words it.
  void ShowBox(const std::string& text, const std::string& detail,
               const std::optional<OpenFailureReason>& openFailure) override;
  /// The system's Open dialog, with the filter entry last used.
  std::optional<std::string> AskForFile(const std::string& title,
                                        const std::string& startAt) override;
  PortListView& Ports() override { return *ports_; }
  /// The in-memory IRD's line (VirtualIrdDevice).
  std::string VirtualIrdPortName() override { return sim::InMemoryIrd::kPortName; }
  void RestartVirtualIrd() override;

 private:
  class Widgets;

  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  // The number and time fields, wide enough for their widest text (win/FieldFit.h).
  void FitFields();
  // Template 102's labels "Пакеты" and the two "Байт", by their place in the template.
  static constexpr int kPacketsLabelIndex = 23;
  static constexpr int kBytesUnitIndex = 25;
  static constexpr int kTotalUnitIndex = 26;
  void OnCommand(int id, int code);
  void OnSysCommand(WPARAM command);
  void OnTimer(UINT_PTR timerId);
  bool OnPaint();
  // Every way of ending the dialog comes here: at once when idle; mid-download only when the
  // operator confirms.
  void OnEndAsked(int result);
  void EndEngine();
  std::unique_ptr<PortDevice> VirtualIrdDevice(const std::string& portName);

  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  HICON smallIcon_ = nullptr;
  std::unique_ptr<Widgets> widgets_;
  std::unique_ptr<PortBox> ports_;

  // The last progress shown, for the question on ending (dialog's thread).
  std::uint32_t packetsShown_ = 0;
  std::uint32_t packetsTotal_ = 0;
  DWORD lastFilterIndex_ = 1;

  // The IRD behind "Virtual IRD", made on first use and anew for every start, as a real receiver
  // is switched off and on; the engine's port opens its line by that name.
  std::mutex virtualIrdMu_;
  std::unique_ptr<sim::InMemoryIrd> virtualIrd_;
};

}  // namespace irdload::win
