#include "dragdrop/drag_drop.hpp"

#include <limits>
#include <string_view>
#include <utility>

namespace veltorin {
namespace {

// Module state: one set per program, touched only on the GUI thread.
DropPlatform* g_platform = nullptr;
std::shared_ptr<CDrag_Drop> g_currentDragDrop;
std::intptr_t g_prevWndProc = 0;

constexpr std::int16_t kMaxFiles = std::numeric_limits<std::int16_t>::max();

std::string TrimSpaces(std::string_view name) {
  std::size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = name.find_last_not_of(' ');
  return std::string(name.substr(first, last - first + 1));
}

}  // namespace

namespace CDrag_Drop_Module {

void SetPlatform(DropPlatform* platform) {
  g_platform = platform;
}

DropPlatform* Platform() {
  return g_platform;
}

std::shared_ptr<CDrag_Drop> G_CurrentDragDrop() {
  return g_currentDragDrop;
}

std::intptr_t G_PrevWndProc() {
  return g_prevWndProc;
}

void DeliverDrop(const std::vector<std::string>& names) {
  // Held here too, so a handler that creates a newer receiver does not end this one mid-drop.
  std::shared_ptr<CDrag_Drop> receiver = g_currentDragDrop;
  if (!receiver) return;
  receiver->ClearFiles();
  for (const std::string& name : names) receiver->AddFile(TrimSpaces(name));
  receiver->RaiseFilesDroped();
}

void Release() {
  // Taken out first, so the receiver's clean-up runs with the module already cleared.
  std::shared_ptr<CDrag_Drop> released = std::exchange(g_currentDragDrop, nullptr);
}

}  // namespace CDrag_Drop_Module

std::shared_ptr<CDrag_Drop> CDrag_Drop::Create() {
  std::shared_ptr<CDrag_Drop> created(new CDrag_Drop());
  // The earlier instance loses the module's reference; it ends here when nobody else holds it.
  std::shared_ptr<CDrag_Drop> earlier = std::exchange(g_currentDragDrop, created);
  earlier.reset();
  return created;
}

CDrag_Drop::~CDrag_Drop() {
  if (!G_Started) return;
  // The window may be gone already (the end of the program): each platform call is still
  // made, and its failure ignored.
  if (g_platform != nullptr) {
    try {
      g_platform->Unhook(G_DragHwnd, g_prevWndProc);
    } catch (...) {
    }
    try {
      g_platform->AcceptFiles(G_DragHwnd, false);
    } catch (...) {
    }
  }
  G_Started = false;
}

std::int32_t CDrag_Drop::StartDrag() {
  if (G_Started) return 2;
  if (G_DragHwnd <= 0) return 0;
  if (g_platform != nullptr) {
    // Registered as a drop target before the hook goes in.
    g_platform->AcceptFiles(G_DragHwnd, true);
    g_prevWndProc = g_platform->Hook(G_DragHwnd);
  }
  G_Started = true;
  return 1;
}

void CDrag_Drop::DragHwnd(std::int32_t hwnd) {
  if (!G_Started) G_DragHwnd = hwnd;
}

std::int32_t CDrag_Drop::StopDrag() {
  if (!G_Started) return 0;
  if (g_platform != nullptr) {
    // The hook comes out before the registration goes.
    g_platform->Unhook(G_DragHwnd, g_prevWndProc);
    g_platform->AcceptFiles(G_DragHwnd, false);
  }
  G_Started = false;
  return 1;
}

std::string CDrag_Drop::FileName(std::int16_t index) const {
  if (index < 0 || index > G_FileCount - 1) return {};
  return G_FileNames[static_cast<std::size_t>(index)];
}

void CDrag_Drop::ClearFiles() {
  G_FileNames.clear();
  G_FileCount = 0;
}

void CDrag_Drop::AddFile(const std::string& name) {
  // The count is 16 bits wide: a drop of more names keeps its first 32767.
  if (G_FileCount == kMaxFiles) return;
  G_FileNames.push_back(name);
  ++G_FileCount;
}

void CDrag_Drop::RaiseFilesDroped() {
  // A copy, so a handler may replace the event's handler while it runs.
  std::function<void()> handler = FilesDroped;
  if (handler) handler();
}

}  // namespace veltorin
