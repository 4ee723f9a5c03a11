#include "platform/stack_thread.h"

#include "platform/windows/system_error.h"

#include <windows.h>

namespace tarvo::platform {
namespace {

DWORD WINAPI trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  // The size is the stack's reserve, not just its first commit.
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, trampoline, &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return std::unexpected(windows::last_error_text());
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return {};
}

}  // namespace tarvo::platform
