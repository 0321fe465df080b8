#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltorin {

// What the receiver needs of the windowing system: register a window as a drop target and hook
// its event handling (the platform side). The Qt implementation lives in dragdrop/qt.
class DropPlatform {
 public:
  virtual ~DropPlatform() = default;
  virtual void AcceptFiles(std::int32_t hwnd, bool accept) = 0;
  // Installs the module's drop hook on the window; returns the previous handler's token.
  virtual std::intptr_t Hook(std::int32_t hwnd) = 0;
  // Puts the previous handler back.
  virtual void Unhook(std::int32_t hwnd, std::intptr_t previous) = 0;
};

class CDrag_Drop;

// Module state shared by the hook and the newest receiver.
namespace CDrag_Drop_Module {
// The platform side in use; the program sets it once at start-up. None: the logic runs alone.
void SetPlatform(DropPlatform* platform);
[[nodiscard]] DropPlatform* Platform();
// The newest instance: the one every drop goes to.
[[nodiscard]] std::shared_ptr<CDrag_Drop> G_CurrentDragDrop();
[[nodiscard]] std::intptr_t G_PrevWndProc();
// A drop reached the hooked window: clears the list, adds each name with spaces (U+0020) removed
// from both ends, and raises FilesDroped once, also for zero names.
void DeliverDrop(const std::vector<std::string>& names);
// Drops the module's reference to the newest instance (the end of the program).
void Release();
}  // namespace CDrag_Drop_Module

class CDrag_Drop {
 public:
  // A new receiver; it becomes the module's current instance.
  [[nodiscard]] static std::shared_ptr<CDrag_Drop> Create();
  ~CDrag_Drop();
  CDrag_Drop(const CDrag_Drop&) = delete;
  CDrag_Drop& operator=(const CDrag_Drop&) = delete;

  [[nodiscard]] std::int32_t StartDrag();  // 0, 1 or 2
  [[nodiscard]] std::int32_t DragHwnd() const { return G_DragHwnd; }
  void DragHwnd(std::int32_t hwnd);       // ignored while started
  [[nodiscard]] std::int32_t StopDrag();  // 0 or 1
  [[nodiscard]] std::string FileName(std::int16_t index) const;
  [[nodiscard]] std::int16_t FileCount() const { return G_FileCount; }

  // The FilesDroped event: one handler without arguments, called synchronously once per drop.
  std::function<void()> FilesDroped;

 private:
  // The module's drop hook fills the list and raises the event.
  friend void CDrag_Drop_Module::DeliverDrop(const std::vector<std::string>& names);
  void ClearFiles();
  void AddFile(const std::string& name);
  void RaiseFilesDroped();

  CDrag_Drop() = default;

  std::int32_t G_DragHwnd = 0;
  std::int16_t G_FileCount = 0;
  std::vector<std::string> G_FileNames;
  bool G_Started = false;
};

}  // namespace veltorin
